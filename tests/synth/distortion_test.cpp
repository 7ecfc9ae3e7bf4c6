// Distortion, FastAtan and DcFilter: each mode's defining figures from its closed form, the
// decimator's phase arithmetic, the filter modes against VoiceFilter, mono against stereo, and
// the DC blocker's step response and offset quantisation.
#include "synth/effects/distortion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

#include "dsp/rate_constants.h"
#include "synth/effects/dc_filter.h"
#include "synth/effects/fast_atan.h"

namespace kqx {
namespace {

const RateConstants kRates = makeRateConstants(44100);

Distortion makeDistortion(float mode, float inGain, float p1, float p2) {
  Distortion d{};
  d.reset();
  d.set(mode, inGain, p1, p2, kRates);
  return d;
}

// Two sines within +-1, not zero at sample 0 so that a fault on the first sample shows.
std::vector<float> testSignal(int count, float rate) {
  std::vector<float> v(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    v[std::size_t(k)] =
        0.8f * std::sin(rate * float(k) + 1.0f) + 0.15f * std::sin(0.37f * float(k));
  }
  return v;
}

// The two forms written out in double precision.
double smallForm(double a) {
  const double a2 = a * a;
  return a * (0.43157974 * a2 + 1.0) / (a2 * (0.05831938 * a2 + 0.76443945) + 1.0);
}
double largeForm(double a) {
  const double a2 = a * a;
  return a * (-a2 - 0.431597974) / (a2 * (a2 + 0.76443945) + 0.05831938) + std::numbers::pi / 2;
}

TEST(FastAtan, FollowsItsTwoRationalForms) {
  const float below = std::nextafter(1.0f, 0.0f);
  const float points[] = {0.0f, 1e-20f, 0.125f, 0.5f, below, 1.0f, 1.5f, 7.0f, 60.0f, 1e4f};
  for (const float x : points) {
    for (const float signedX : {x, -x}) {
      SCOPED_TRACE(signedX);
      const double a = std::abs(double(x));
      const double expected = std::copysign(a < 1.0 ? smallForm(a) : largeForm(a), signedX);
      const float got = fastAtan(signedX);
      EXPECT_NEAR(got, expected, 2e-7 * std::abs(expected));
      EXPECT_EQ(std::signbit(got), std::signbit(signedX));
      EXPECT_NEAR(got, std::atan(double(signedX)), 2e-5);
    }
  }
  // Both forms meet near pi/4 at 1, and 60 lands close to atan(60).
  EXPECT_NEAR(fastAtan(below), 0.785398, 1e-5);
  EXPECT_NEAR(fastAtan(1.0f), 0.785398, 1e-5);
  EXPECT_LT(std::abs(fastAtan(1.0f) - fastAtan(below)), 5e-6f);
  EXPECT_NEAR(fastAtan(60.0f), 1.5541, 1e-4);
  EXPECT_NEAR(fastAtan(1e9f), std::numbers::pi / 2, 1e-6);
}

// The overdrive runs its samples side by side in lanes, both forms computed and one kept: the
// same bits as the scalar form, across the switch at 1, the signs of zero, subnormals, huge
// values, infinities and a sweep, through the render with a tail past the lanes. NaN stays NaN;
// which NaN comes out is the compiler's choice of operand order in either form.
TEST(FastAtan, LanesGiveTheScalarBits) {
  std::vector<float> x = {0.0f,
                          -0.0f,
                          1e-45f,
                          -1e-40f,
                          std::nextafter(1.0f, 0.0f),
                          1.0f,
                          -1.0f,
                          std::nextafter(1.0f, 2.0f),
                          1e19f,
                          -3e38f,
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN(),
                          -std::numeric_limits<float>::quiet_NaN()};
  for (int i = 0; i < 4000; ++i) x.push_back(std::ldexp(float(i % 200) - 100.0f, i % 13 - 8));
  x.push_back(0.3f);  // a tail past whole registers
  const auto bits = [](float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  const auto same = [&](float got, float expected, float at) {
    if (std::isnan(expected)) {
      ASSERT_TRUE(std::isnan(got)) << "x " << at;
    } else {
      ASSERT_EQ(bits(got), bits(expected)) << "x " << at;
    }
  };
#if defined(__SSE2__)
  constexpr int kWidth = lanes::Lanes<1>::kWidth;
  for (std::size_t i = 0; i + kWidth <= x.size(); i += kWidth) {
    float y[kWidth];
    lanes::toArray(fastAtan(lanes::fromArray<1>(&x[i])), y);
    for (int j = 0; j < kWidth; ++j)
      same(y[j], fastAtan(x[i + std::size_t(j)]), x[i + std::size_t(j)]);
  }
#endif
  Distortion d{};
  d.reset();
  d.set(1, 100, 80, 64, makeRateConstants(44100));  // overdrive
  std::vector<float> out(x.size());
  d.renderMono(x.data(), out.data(), int(x.size()));
  for (std::size_t i = 0; i < x.size(); ++i) {
    same(out[i], fastAtan(x[i] * d.inGain + d.bias) * d.outScale, x[i]);
  }
}

constexpr float kStep = 1.0f / 32768.0f;  // one 16-bit step

TEST(Distortion, EachModeHitsItsDefiningFigures) {
  struct Case {
    const char* name;
    float mode, inGain, p1, p2, x;
    double expected, tolerance;
  };
  const double atan1 = std::atan(1.0), atan2 = std::atan(2.0);
  // clang-format off
  const Case cases[] = {
      {"off passes the input", 0, 127, 127, 127, 0.3f, 0.3f, 0},
      {"overdrive maps 1 to p1/128", 1, 32, 100, 64, 1.0f, 100.0 / 128, 1e-5},
      {"overdrive gain 2 on 0.5 reads atan 1 of atan 2", 1, 48, 128, 64, 0.5f, atan1 / atan2, 1e-5},
      {"overdrive bias +0.5 cancels -0.5", 1, 32, 128, 96, -0.5f, 0.0, 0},
      {"overdrive gain 1/4 and bias -1/4", 1, 0, 64, 0, 2.0f, 0.5, 1e-5},
      {"clip is linear inside", 2, 48, 128, 64, 0.3f, 0.6f, 0},
      {"clip stops at +1", 2, 48, 128, 64, 0.7f, 1.0, 0},
      {"clip stops at -1", 2, 48, 128, 64, -0.7f, -1.0, 0},
      {"clip scales by p1/128", 2, 48, 64, 64, 0.7f, 0.5, 0},
      {"clip bias -2 at p2 0", 2, 48, 128, 0, 0.5f, -1.0, 0},
      {"clip bias +1 at p2 96", 2, 48, 128, 96, -0.25f, 0.5, 0},
      {"crush p1 0 is 16-bit quantisation", 3, 32, 0, 0, 0.3f, 9830 * kStep, 0},
      {"crush saturates at +32767", 3, 32, 0, 0, 1.0f, 32767 * kStep, 0},
      {"crush saturates at -32767", 3, 32, 0, 0, -2.0f, -32767 * kStep, 0},
      {"crush rounds half a step to even 0", 3, 32, 0, 0, 0.5f * kStep, 0.0, 0},
      {"crush rounds 1.5 steps to even 2", 3, 32, 0, 0, 1.5f * kStep, 2 * kStep, 0},
      {"crush takes the input gain", 3, 48, 0, 0, 0.25f, 0.5, 0},
      {"crush p2 1 flips bit 9 on silence", 3, 32, 0, 1, 0.0f, 0.015625, 0},
      {"crush p2 1 flips bit 9 of 16384", 3, 32, 0, 1, 0.5f, 16896 * kStep, 0},
      {"crush p2 1 flips bit 9 of -16384", 3, 32, 0, 1, -0.5f, -15872 * kStep, 0},
      {"crush p2 127 sets bits 9..15", 3, 32, 0, 127, 0.0f, 65024 * kStep, 0},
      {"crush p1 1: 257 levels per step", 3, 32, 1, 0, 0.5f, 64 * 257 * kStep, 0},
      {"crush p1 127: 0.5 is one coarse step", 3, 32, 127, 0, 0.5f, 32513 * kStep, 0},
      {"crush p1 127: two coarse steps clamp", 3, 32, 127, 0, 1.6f, 32767 * kStep, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Distortion d = makeDistortion(c.mode, c.inGain, c.p1, c.p2);
    float y = 0.0f;
    d.renderMono(&c.x, &y, 1);
    EXPECT_NEAR(y, c.expected, c.tolerance);
    float stereo[2] = {c.x, c.x};
    d.renderStereo(stereo, stereo, 1);
    EXPECT_EQ(stereo[0], y);
    EXPECT_EQ(stereo[1], y);
  }
}

// Input k + 1 at sample k, so that a held value names the sample it was taken from.
TEST(Distortion, DecimateTakesASampleAtEachPhaseWrap) {
  constexpr int kCount = 5000;
  std::vector<float> ramp(kCount);
  for (int k = 0; k < kCount; ++k) ramp[std::size_t(k)] = float(k + 1);
  for (const float p1 : {0.0f, 64.0f, 96.0f, 127.0f, 128.0f}) {
    SCOPED_TRACE(p1);
    // holdStep = 2 round(2^(10 (p1/128 - 1)) 2^31), modulo 2^32: 2^22 at 0, 2^27 at 64, and
    // 2^32 = 0 at 128, which never wraps.
    const double rate = std::exp2(10.0 * (double(p1) / 128.0 - 1.0));
    const auto step = static_cast<std::uint64_t>(2.0 * std::nearbyint(rate * 2147483648.0)) %
                      (std::uint64_t{1} << 32);
    Distortion d = makeDistortion(4, 127, p1, 0);
    std::vector<float> out(kCount);
    for (int at = 0; at < kCount; at += 37) {
      d.renderMono(ramp.data() + at, out.data() + at, std::min(37, kCount - at));
    }
    for (int k = 0; k < kCount; ++k) {
      // The j-th addition wraps when floor(j step / 2^32) grows; the held value is the input at
      // the last such j <= k + 1.
      const std::uint64_t wraps = (std::uint64_t(k) + 1) * step >> 32;
      const std::uint64_t j = wraps == 0 ? 0 : ((wraps << 32) + step - 1) / step;
      const float expected = float(j);  // input j - 1 is j
      ASSERT_EQ(out[std::size_t(k)], expected) << "sample " << k;
    }
  }
  // About 95 new samples per 100 at p1 = 127, one per 1024 at p1 = 0.
  for (const auto& [p1, per100] : {std::pair{127.0f, 94.7}, std::pair{0.0f, 100.0 / 1024.0}}) {
    Distortion d = makeDistortion(4, 32, p1, 0);
    std::vector<float> out(102400);
    std::vector<float> in(out.size());
    for (std::size_t k = 0; k < in.size(); ++k) in[k] = float(k + 1);
    d.renderMono(in.data(), out.data(), int(out.size()));
    int changes = 0;
    for (std::size_t k = 1; k < out.size(); ++k) changes += out[k] != out[k - 1];
    EXPECT_NEAR(changes / 1024.0, per100, 0.05) << p1;
  }
}

// Stateless modes treat an interleaved buffer as one run of values; decimate holds both sides at
// the same wraps; the filter modes run VoiceFilter mode - 4 on each side with its own state.
TEST(Distortion, StereoAgreesWithMonoAndFiltersKeepTheSidesApart) {
  constexpr int kFrames = 700;
  const std::vector<float> left = testSignal(kFrames, 0.05f);
  const std::vector<float> right = testSignal(kFrames, 0.021f);
  std::vector<float> interleaved(2 * kFrames);
  for (int k = 0; k < kFrames; ++k) {
    interleaved[2 * std::size_t(k)] = left[std::size_t(k)];
    interleaved[2 * std::size_t(k) + 1] = right[std::size_t(k)];
  }
  const float p1 = 90, p2 = 100;
  for (int mode = 0; mode < Distortion::kModeCount; ++mode) {
    std::vector<float> expected(2 * kFrames);
    if (mode < 4) {
      Distortion mono = makeDistortion(float(mode), 40, p1, p2);
      mono.renderMono(interleaved.data(), expected.data(), 2 * kFrames);
    } else {
      std::vector<float> l = left, r = right;
      if (mode == 4) {
        Distortion a = makeDistortion(4, 40, p1, p2), b = a;
        a.renderMono(l.data(), l.data(), kFrames);
        b.renderMono(r.data(), r.data(), kFrames);
      } else {
        VoiceFilter a{};
        a.reset();
        a.set(float(mode - 4), p1, p2, kRates);
        VoiceFilter b = a;
        a.render(l.data(), l.data(), kFrames);
        b.render(r.data(), r.data(), kFrames);
        // Mono distortion runs the same filter.
        Distortion mono = makeDistortion(float(mode), 40, p1, p2);
        std::vector<float> m = left;
        mono.renderMono(m.data(), m.data(), kFrames);
        EXPECT_EQ(m, l) << "mode " << mode;
      }
      for (int k = 0; k < kFrames; ++k) {
        expected[2 * std::size_t(k)] = l[std::size_t(k)];
        expected[2 * std::size_t(k) + 1] = r[std::size_t(k)];
      }
    }
    for (const int block : {1, 37, 128}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " block " << block);
      Distortion d = makeDistortion(float(mode), 40, p1, p2);
      std::vector<float> buffer = interleaved;
      for (int at = 0; at < kFrames; at += block) {
        float* frame = buffer.data() + 2 * at;
        d.renderStereo(frame, frame, std::min(block, kFrames - at));
      }
      EXPECT_EQ(buffer, expected);
    }
  }
}

// A mode outside 0..11 passes the signal and touches no state; coming back from any detour,
// decimate and the filters resume where they stopped.
TEST(Distortion, OutOfRangeModesAreOffAndDetoursKeepState) {
  const std::vector<float> input = testSignal(300, 0.07f);
  for (const float mode : {11.5f, 12.0f, 100.0f, 255.0f, -1.0f}) {
    SCOPED_TRACE(mode);
    Distortion d = makeDistortion(mode, 64, 64, 64);
    EXPECT_EQ(d.mode, 0);
    std::vector<float> mono(300), stereo(300);
    d.renderMono(input.data(), mono.data(), 300);
    d.renderStereo(input.data(), stereo.data(), 150);
    EXPECT_EQ(mono, input);
    EXPECT_EQ(stereo, input);
  }
  EXPECT_EQ(makeDistortion(10.5f, 64, 64, 64).mode, 10);  // ties to even

  // Families sharing state: decimate, the state-variable filter modes, the ladder modes.
  const auto family = [](float m) {
    return m == 4 ? 4 : (m >= 5 && m <= 9 ? 5 : (m >= 10 ? 10 : 0));
  };
  for (const float mode : {4.0f, 5.0f, 10.0f}) {
    for (const float detour : {0.0f, 2.0f, 4.0f, 9.0f, 10.0f, 200.0f}) {
      if (family(detour) == family(mode)) continue;
      SCOPED_TRACE(testing::Message() << mode << " via " << detour);
      Distortion straight = makeDistortion(mode, 32, 100, 60);
      std::vector<float> expected = input;
      straight.renderMono(expected.data(), expected.data(), 300);

      Distortion d = makeDistortion(mode, 32, 100, 60);
      std::vector<float> got = input, scratch = input;
      d.renderMono(got.data(), got.data(), 111);
      d.set(detour, 32, 100, 60, kRates);
      d.renderMono(scratch.data(), scratch.data(), 50);
      d.set(mode, 32, 100, 60, kRates);
      d.renderMono(got.data() + 111, got.data() + 111, 189);
      EXPECT_EQ(got, expected);
    }
  }
}

// Patch bytes reach set unclamped when no modulation entry touches them: no byte value may give
// a non-finite output or an undefined conversion (the sanitizer build checks the latter).
TEST(Distortion, EveryPatchByteKeepsTheOutputFinite) {
  const std::vector<float> input = testSignal(256, 0.3f);
  const float values[] = {0, 1, 32, 63.5f, 127, 128, 200, 255};
  for (int mode = 0; mode < 16; ++mode) {
    for (const float inGain : values) {
      for (const float p1 : values) {
        for (const float p2 : values) {
          Distortion d = makeDistortion(float(mode == 15 ? 255 : mode), inGain, p1, p2);
          std::vector<float> mono(256), stereo(256);
          for (int block = 0; block < 4; ++block) {
            d.renderMono(input.data(), mono.data(), 256);
            d.renderStereo(input.data(), stereo.data(), 128);
          }
          for (std::size_t k = 0; k < mono.size(); ++k) {
            ASSERT_TRUE(std::isfinite(mono[k]) && std::isfinite(stereo[k]))
                << mode << " " << inGain << " " << p1 << " " << p2;
          }
        }
      }
    }
  }
}

TEST(DcFilter, StepDecaysByTheCoefficientPerSample) {
  const float r = kRates.dcCoefficient;
  EXPECT_NEAR(r, 0.99714286, 1e-8);
  for (const int block : {1, 37, 128}) {
    SCOPED_TRACE(block);
    DcFilter f{};
    f.reset();
    std::vector<float> buffer(2000, 1.0f);
    for (int at = 0; at < 2000; at += block) {
      f.renderMono(buffer.data() + at, buffer.data() + at, std::min(block, 2000 - at), r);
    }
    EXPECT_EQ(buffer[0], 1.0f);
    double power = 1.0;
    for (std::size_t k = 0; k < buffer.size(); ++k, power *= double(r)) {
      // Each sample adds at most a few roundings of 2^-24, which then decay with R.
      ASSERT_NEAR(buffer[k], power, 3e-7 * double(std::min<std::size_t>(k, 300)) + 1e-9) << k;
    }
  }
}

// The offset is added and removed, so every output near zero is a multiple of 2^-41 above zero
// and 2^-42 below (the spacing of floats just above and just below 2^-18).
TEST(DcFilter, OffsetQuantisesTinyValues) {
  const float r = kRates.dcCoefficient;
  const struct {
    float x, expected;
  } cases[] = {{1e-13f, 0.0f},     {-1e-13f, 0.0f},      {3e-13f, 0x1p-41f},
               {1e-12f, 0x1p-40f}, {-2e-13f, -0x1p-42f}, {-1e-12f, -0x1p-40f}};
  for (const auto& c : cases) {
    DcFilter f{};
    f.reset();
    float y = 0.0f;
    f.renderMono(&c.x, &y, 1, r);
    EXPECT_EQ(y, c.expected) << c.x;
  }
  // A decaying tail stalls where one step of R moves it by less than half that spacing (below
  // 2^-42 / (1 - R), about 8e-11) and never reaches the subnormal range.
  DcFilter f{};
  f.reset();
  std::vector<float> tail(20000, 0.0f);
  tail[0] = 1.0f;
  f.renderMono(tail.data(), tail.data(), 20000, r);
  EXPECT_LT(std::abs(tail.back()), 8e-11f);
  for (const float y : tail) ASSERT_TRUE(y == 0.0f || std::abs(y) >= 0x1p-42f) << y;
}

TEST(DcFilter, StereoSidesMatchMono) {
  const float r = kRates.dcCoefficient;
  constexpr int kFrames = 500;
  const std::vector<float> left = testSignal(kFrames, 0.01f);
  std::vector<float> right = testSignal(kFrames, 0.2f);
  for (float& v : right) v += 0.5f;
  std::vector<float> stereo(2 * kFrames);
  for (int k = 0; k < kFrames; ++k) {
    stereo[2 * std::size_t(k)] = left[std::size_t(k)];
    stereo[2 * std::size_t(k) + 1] = right[std::size_t(k)];
  }
  DcFilter s{}, a{}, b{};
  std::vector<float> l = left, rr = right;
  a.renderMono(l.data(), l.data(), kFrames, r);
  b.renderMono(rr.data(), rr.data(), kFrames, r);
  for (int at = 0; at < kFrames; at += 37) {
    s.renderStereo(stereo.data() + 2 * at, stereo.data() + 2 * at, std::min(37, kFrames - at), r);
  }
  for (int k = 0; k < kFrames; ++k) {
    ASSERT_EQ(stereo[2 * std::size_t(k)], l[std::size_t(k)]) << k;
    ASSERT_EQ(stereo[2 * std::size_t(k) + 1], rr[std::size_t(k)]) << k;
  }
}

}  // namespace
}  // namespace kqx
