// VoiceFilter against closed forms: its coefficients, the fixed points its offsets settle to, and
// the small-signal response of the oversampled state-variable and ladder recurrences, derived by
// z-transform. Then the buffer handling: strides, bypass, mode selection and state persistence.
#include "synth/effects/voice_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "dsp/synth_constants.h"

namespace kqx {
namespace {

using Complex = std::complex<double>;

constexpr double kEps = 3.814697265625e-06;  // 2^-18
const RateConstants kRates = makeRateConstants(44100);

VoiceFilter makeFilter(float mode, float cutoff, float resonance,
                       const RateConstants& rates = kRates) {
  VoiceFilter f{};
  f.reset();
  f.set(mode, cutoff, resonance, rates);
  return f;
}

// The patch-scale cutoff whose state-variable coefficient at 44100 Hz is freq.
float cutoffFor(double freq) {
  return static_cast<float>(128.0 * (1.0 + std::log2(freq) / 10.0));
}

// Renders in blocks of `block` samples, in place.
void renderBlocks(VoiceFilter& f, std::vector<float>& buffer, int block) {
  const int n = static_cast<int>(buffer.size());
  for (int at = 0; at < n; at += block) {
    f.render(buffer.data() + at, buffer.data() + at, std::min(block, n - at));
  }
}

TEST(VoiceFilter, CoefficientsFollowCutoffResonanceAndRate) {
  struct Case {
    float cutoff, resonance;
    int rate;
  };
  const Case cases[] = {{0, 0, 44100},     {64, 64, 44100},  {127, 127, 44100},
                        {128, 128, 44100}, {100, 30, 88200}, {7.5f, 90, 22050}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cutoff << " " << c.resonance << " " << c.rate);
    const RateConstants rates = makeRateConstants(c.rate);
    const double base = std::exp2(10.0 * (double(c.cutoff) / 128.0 - 1.0)) * 44100.0 / c.rate;
    const double r = double(c.resonance) / 128.0;
    const double f = base / 4.0, q1 = 1.0 - f;
    const double p = f + 0.8 * f * q1;
    const double k = 4.0 * r * (1.0 + 0.5 * q1 * (1.0 - q1 + 5.6 * q1 * q1));

    // Each family's set leaves the other family's coefficients alone.
    VoiceFilter svf{};
    svf.ladderGain = svf.ladderDecay = svf.ladderFeedback = -7.0f;
    svf.set(1, c.cutoff, c.resonance, rates);
    EXPECT_NEAR(svf.svfFreq, base, 2e-6 * base);
    EXPECT_NEAR(svf.svfDamp, 1.0 - r, 1e-7);
    EXPECT_EQ(svf.ladderGain, -7.0f);
    EXPECT_EQ(svf.ladderDecay, -7.0f);
    EXPECT_EQ(svf.ladderFeedback, -7.0f);

    VoiceFilter ladder{};
    ladder.svfFreq = ladder.svfDamp = -7.0f;
    ladder.set(6, c.cutoff, c.resonance, rates);
    EXPECT_NEAR(ladder.ladderGain, p, 2e-6 * p);
    EXPECT_NEAR(ladder.ladderDecay, 1.0 - 2.0 * p, 1e-6);
    EXPECT_NEAR(ladder.ladderFeedback, k, 4e-6 * k + 1e-7);
    EXPECT_EQ(ladder.svfFreq, -7.0f);
    EXPECT_EQ(ladder.svfDamp, -7.0f);
  }
  // The end points of the cutoff scale at 44100 Hz.
  EXPECT_EQ(makeFilter(1, 0, 0).svfFreq, 0x1p-10f);
  const VoiceFilter top = makeFilter(5, 128, 128);
  EXPECT_EQ(top.svfFreq, 1.0f);
  EXPECT_EQ(top.svfDamp, 0.0f);
  const VoiceFilter ladderTop = makeFilter(7, 128, 128);
  EXPECT_NEAR(ladderTop.ladderGain, 0.4f, 1e-7);
  EXPECT_NEAR(ladderTop.ladderDecay, 0.2f, 1e-7);
  EXPECT_NEAR(ladderTop.ladderFeedback, 4.0 * (1.0 + 0.375 * (0.25 + 5.6 * 0.5625)), 4e-6);
}

// Steady state of the state-variable filter under a constant input x, with the offset entering
// the input of both half-steps and leaving the low state in the first only. Solving the two
// half-steps for a state that maps onto itself gives the band state independent of x.
struct SvfFixedPoint {
  double low, band, high;
};

SvfFixedPoint svfFixedPoint(double x, double f, double q) {
  const double xe = x + kEps;
  const double band =
      (kEps / 2.0 + q * kEps / (2.0 * f) - kEps / (f * f)) / (q + f / 2.0 - 2.0 / f);
  const double low = xe + kEps / 2.0 - q * kEps / (2.0 * f) - f * band / 2.0;
  const double bandHalf = kEps / f - band;  // band after the first half-step
  return {low, band, xe - q * bandHalf - low};
}

// Steady ladder output y under a constant input x: every stage settles to (drive + x)/2 with
// drive = x + eps - K y, because the first stage sees the raw input as its previous value; the
// last stage then solves y = t - t^3/6 - eps with t = 2P (drive + x)/2 + (1 - 2P) y.
double ladderFixedPoint(double x, double p, double d, double k) {
  double y = 0.0;
  for (int i = 0; i < 100; ++i) {  // Newton on h(y) = t - t^3/6 - eps - y
    const double t = p * (2.0 * x + kEps - k * y) + d * y;
    const double h = t - t * t * t / 6.0 - kEps - y;
    const double dh = (d - p * k) * (1.0 - t * t / 2.0) - 1.0;
    y -= h / dh;
  }
  return y;
}

TEST(VoiceFilter, ConstantInputSettlesOnTheOffsetFixedPoint) {
  struct Case {
    const char* name;
    float cutoff, resonance, x;
    int samples;
    double tolerance;
  };
  const Case cases[] = {
      {"silence, F 0.001, Q 0.5", cutoffFor(0.001), 64, 0.0f, 60000, 1e-7},
      {"silence, F 0.5, Q 0.5", cutoffFor(0.5), 64, 0.0f, 2000, 1e-9},
      // Under a DC signal the states carry its rounding, a few units of 2^-24 of full scale.
      {"DC, F 0.5, Q 0.25", cutoffFor(0.5), 96, 0.75f, 2000, 4e-7},
      {"DC, F 0.05, Q 0.9", cutoffFor(0.05), 12.8f, -0.3f, 20000, 4e-7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SvfFixedPoint expected{};
    for (int mode = 1; mode <= 5; ++mode) {
      VoiceFilter f = makeFilter(static_cast<float>(mode), c.cutoff, c.resonance);
      expected = svfFixedPoint(c.x, f.svfFreq, f.svfDamp);
      const double outputs[] = {expected.low, expected.band, expected.high,
                                expected.high + expected.low,
                                expected.high + expected.band + expected.low};
      std::vector<float> buffer(static_cast<std::size_t>(c.samples), c.x);
      renderBlocks(f, buffer, 128);
      EXPECT_NEAR(buffer.back(), outputs[mode - 1], c.tolerance) << "mode " << mode;
      EXPECT_NEAR(f.svfLow, expected.low, c.tolerance);
      EXPECT_NEAR(f.svfBand, expected.band, c.tolerance);
    }
    if (c.x == 0.0f && c.cutoff < 10.0f) {
      EXPECT_NEAR(expected.low, -0.00095, 0.00001);
      EXPECT_NEAR(expected.band, 0.0019, 0.00001);
    }
    if (c.x == 0.0f && c.cutoff > 100.0f) {
      EXPECT_LT(std::abs(expected.low) + std::abs(expected.band) + std::abs(expected.high),
                4.0 * kEps);
    }
  }

  const struct {
    float cutoff, resonance, x;
  } ladderCases[] = {{64, 0, 0.0f}, {64, 16, 0.25f}, {128, 32, -0.5f}, {100, 24, 0.8f}};
  for (const auto& c : ladderCases) {
    SCOPED_TRACE(testing::Message() << "ladder " << c.cutoff << " " << c.resonance << " " << c.x);
    VoiceFilter low = makeFilter(6, c.cutoff, c.resonance);
    VoiceFilter high = makeFilter(7, c.cutoff, c.resonance);
    const double y = ladderFixedPoint(c.x, low.ladderGain, low.ladderDecay, low.ladderFeedback);
    std::vector<float> a(20000, c.x), b(20000, c.x);
    renderBlocks(low, a, 128);
    renderBlocks(high, b, 128);
    EXPECT_NEAR(a.back(), y, 1e-6);
    EXPECT_NEAR(b.back(), double(c.x) - y, 1e-6);
    EXPECT_EQ(low.ladder[0], c.x);  // the raw input, without feedback or offset
  }
}

// Response at a sample-rate frequency w of a recurrence run twice per sample on the held input
// and read after the second run: the held input splits into the run-rate tones w/2 and w/2 + pi,
// and reading every second run folds them back onto w. runResponse(z) is the per-run transfer
// function.
template <typename RunResponse>
Complex heldTwiceResponse(double w, RunResponse runResponse) {
  const Complex half = std::polar(1.0, w / 2.0);
  const Complex c0 = (1.0 + 1.0 / half) / 2.0, c1 = (1.0 - 1.0 / half) / 2.0;
  return half * (c0 * runResponse(half) - c1 * runResponse(-half));
}

Complex svfRunResponse(int mode, double f, double q, Complex z) {
  const Complex w = 1.0 / z, d = 1.0 - w;
  const Complex high = d * d / (d * d + f * w * (q * d + f));
  const Complex band = f * high / d;
  const Complex low = f * w * band / d;
  const Complex outputs[] = {low, band, high, high + low, high + band + low};
  return outputs[mode - 1];
}

Complex ladderRunResponse(double p, double decay, double k, Complex z) {
  const Complex w = 1.0 / z;
  const Complex pole = p / (1.0 - decay * w);  // one stage without its input's previous value
  const Complex stage = pole * (1.0 + w);
  return std::pow(stage, 4) / (1.0 + k * w * std::pow(stage, 3) * pole);
}

TEST(VoiceFilter, SineResponseMatchesTheTransferFunction) {
  struct Case {
    int firstMode, lastMode;
    float cutoff, resonance;
    int period;  // samples
  };
  // The ladder self-oscillates at high resonance, so its cases stay below that.
  const Case cases[] = {{1, 5, 60, 120, 40},  {1, 5, 90, 40, 8},  {1, 5, 110, 127, 5},
                        {1, 5, 48, 100, 256}, {6, 7, 60, 30, 40}, {6, 7, 90, 40, 8},
                        {6, 7, 110, 50, 5},   {6, 7, 48, 20, 256}};
  constexpr int kSettle = 16384;
  for (const Case& c : cases) {
    for (int mode = c.firstMode; mode <= c.lastMode; ++mode) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " cutoff " << c.cutoff << " resonance "
                                      << c.resonance << " period " << c.period);
      VoiceFilter f = makeFilter(static_cast<float>(mode), c.cutoff, c.resonance);
      const double w = 2.0 * std::numbers::pi / c.period;
      // Small enough for the ladder's cubic term to stay below 1e-4 of the output.
      const double amplitude = mode <= 5 ? 1.0 : 1e-3;
      const int periods = 4096 / c.period;
      const int total = kSettle + periods * c.period;
      std::vector<float> buffer(static_cast<std::size_t>(total));
      for (int n = 0; n < total; ++n) {
        buffer[static_cast<std::size_t>(n)] = static_cast<float>(amplitude * std::sin(w * n));
      }
      renderBlocks(f, buffer, 37);

      // Over whole periods the correlation removes the offset's DC and the negative tone.
      Complex sum = 0.0;
      for (int n = kSettle; n < total; ++n) {
        sum += static_cast<double>(buffer[static_cast<std::size_t>(n)]) * std::polar(1.0, -w * n);
      }
      const Complex measured = Complex(0.0, 2.0) * sum / double(periods * c.period) / amplitude;
      Complex expected;
      if (mode <= 5) {
        expected = heldTwiceResponse(
            w, [&](Complex z) { return svfRunResponse(mode, f.svfFreq, f.svfDamp, z); });
      } else {
        expected = heldTwiceResponse(w, [&](Complex z) {
          return ladderRunResponse(f.ladderGain, f.ladderDecay, f.ladderFeedback, z);
        });
        if (mode == 7) expected = 1.0 - expected;
      }
      EXPECT_LT(std::abs(measured - expected), 2e-5 * std::abs(expected) + 2e-6)
          << measured << " vs " << expected;
    }
  }
}

// Stride 8 runs the filter over one side of an interleaved buffer exactly as over a mono buffer
// and leaves the other side alone, at any split into blocks.
TEST(VoiceFilter, StereoStrideAndBlockSplitsMatchOneMonoRun) {
  constexpr int kFrames = 1000;
  std::vector<float> mono(kFrames);
  std::vector<float> stereo(2 * kFrames);
  for (int k = 0; k < kFrames; ++k) {
    mono[std::size_t(k)] = 0.7f * std::sin(0.05f * float(k)) + (k % 17 == 0 ? 0.5f : 0.0f);
    stereo[2 * std::size_t(k)] = mono[std::size_t(k)];
    stereo[2 * std::size_t(k) + 1] = float(k);
  }
  for (int mode = 1; mode <= 7; ++mode) {
    VoiceFilter reference = makeFilter(static_cast<float>(mode), 80, 100);
    std::vector<float> expected(kFrames);
    reference.render(mono.data(), expected.data(), kFrames);
    for (const int block : {1, 37, 128}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " block " << block);
      VoiceFilter f = makeFilter(static_cast<float>(mode), 80, 100);
      f.stride = 8;
      std::vector<float> buffer = stereo;
      for (int at = 0; at < kFrames; at += block) {
        float* side = buffer.data() + 2 * at;
        f.render(side, side, std::min(block, kFrames - at));
      }
      for (int k = 0; k < kFrames; ++k) {
        ASSERT_EQ(buffer[2 * std::size_t(k)], expected[std::size_t(k)]) << "frame " << k;
        ASSERT_EQ(buffer[2 * std::size_t(k) + 1], float(k)) << "frame " << k;
      }
    }
  }
}

TEST(VoiceFilter, OffCopiesOnlyBetweenDifferentBuffers) {
  for (const int count : {0, 1, 37, 128}) {
    SCOPED_TRACE(count);
    VoiceFilter f = makeFilter(0, 64, 64);
    std::vector<float> in(130), out(130, -9.0f);
    for (std::size_t k = 0; k < in.size(); ++k) in[k] = float(k) * 0.25f - 3.0f;
    f.render(in.data(), out.data(), count);
    for (int k = 0; k < 130; ++k) {
      EXPECT_EQ(out[std::size_t(k)], k < count ? in[std::size_t(k)] : -9.0f) << k;
    }
    const std::vector<float> before = in;
    f.render(in.data(), in.data(), count);
    EXPECT_EQ(in, before);
    EXPECT_EQ(f.svfLow, 0.0f);
    EXPECT_EQ(f.ladder[4], 0.0f);
  }
}

// The mode is rounded to nearest with ties to even; a value outside 0..7 bypasses the signal
// and leaves every state where it was.
TEST(VoiceFilter, ModeRoundsToEvenAndOutOfRangeIsOff) {
  const struct {
    float value;
    int mode;
  } cases[] = {{0.49f, 0}, {0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {5.5f, 6}, {6.5f, 6}, {7.49f, 7},
               {7.5f, 0},  {8, 0},    {127, 0},  {128, 0},  {255, 0},  {-1, 0}};
  std::vector<float> input(300);
  for (std::size_t k = 0; k < input.size(); ++k) input[k] = std::sin(0.3f * float(k));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    VoiceFilter f = makeFilter(2, 70, 90);
    std::vector<float> warm(64, 0.5f);
    f.render(warm.data(), warm.data(), 64);
    VoiceFilter expected = f;
    f.set(c.value, 70, 90, kRates);
    expected.set(static_cast<float>(c.mode), 70, 90, kRates);
    EXPECT_EQ(f.mode, c.mode);
    std::vector<float> a = input, b = input;
    f.render(a.data(), a.data(), 300);
    expected.render(b.data(), b.data(), 300);
    EXPECT_EQ(a, b);
    if (c.mode == 0) {
      EXPECT_EQ(a, input);
      EXPECT_EQ(f.svfLow, expected.svfLow);
      EXPECT_EQ(f.svfBand, expected.svfBand);
    }
  }
}

// The two families keep separate states: a detour through the ladder (or off) and back resumes
// the state-variable filter where it stopped, and the other way round.
TEST(VoiceFilter, ModeChangesResumeEachFamilysState) {
  std::vector<float> input(600);
  for (std::size_t k = 0; k < input.size(); ++k) input[k] = std::sin(0.11f * float(k));
  const struct { float mode, detour; } cases[] = {{1, 6}, {4, 7}, {6, 3}, {7, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " via " << c.detour);
    VoiceFilter straight = makeFilter(c.mode, 75, 110);
    std::vector<float> expected = input;
    straight.render(expected.data(), expected.data(), 400);

    VoiceFilter f = makeFilter(c.mode, 75, 110);
    std::vector<float> got = input;
    f.render(got.data(), got.data(), 200);
    f.set(c.detour, 75, 110, kRates);
    std::vector<float> other = input;
    f.render(other.data(), other.data(), 77);
    f.set(c.mode, 75, 110, kRates);
    f.render(got.data() + 200, got.data() + 200, 200);
    EXPECT_EQ(std::vector<float>(got.begin(), got.begin() + 400),
              std::vector<float>(expected.begin(), expected.begin() + 400));
  }
}

// Patch bytes reach set unclamped when no modulation entry touches them: every byte value, with
// a full-scale input, keeps the output finite.
TEST(VoiceFilter, EveryPatchByteKeepsTheOutputFinite) {
  std::vector<float> input(128);
  for (std::size_t k = 0; k < input.size(); ++k) input[k] = (float(k % 50) / 25.0f) - 1.0f;
  for (int mode = 0; mode < 256; mode += (mode < 10 ? 1 : 41)) {
    for (int cutoff = 0; cutoff < 256; cutoff += 15) {
      for (int resonance = 0; resonance < 256; resonance += 15) {
        VoiceFilter f = makeFilter(float(mode), float(cutoff), float(resonance));
        std::vector<float> out(128);
        for (int block = 0; block < 40; ++block) {
          f.render(input.data(), out.data(), 128);
        }
        for (const float y : out) {
          ASSERT_TRUE(std::isfinite(y)) << mode << " " << cutoff << " " << resonance;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kqx
