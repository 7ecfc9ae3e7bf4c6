// Compressor: bit-exact bypass, the look-ahead delay, threshold and gain-law figures, linked and
// independent detection, the peak decay and the RMS window fill, the smoother's coefficients, the
// re-arm on a mode change and the state before the first set, against closed forms.
#include "synth/effects/compressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "dsp/patch_layout.h"
#include "dsp/synth_constants.h"

namespace kqx {
namespace {

// Patch-scale values in set order. The defaults are peak detection, threshold 0.25, no
// compression, no look-ahead, instant attack and release, unity output gain.
struct Settings {
  float mode = 1, stereo = 0, autoGain = 0, lookAhead = 0, threshold = 64, ratio = 0, attack = 0,
        release = 0, outGain = 64;
};

void apply(Compressor& c, const Settings& s) {
  const float p[comp_field::kSize] = {s.mode,  s.stereo, s.autoGain, s.lookAhead, s.threshold,
                                      s.ratio, s.attack, s.release,  s.outGain};
  c.set(p);
}

// The record is 111 KB: kept off the stack.
std::unique_ptr<Compressor> makeCompressor(const Settings& s) {
  auto c = std::make_unique<Compressor>();
  c->reset();
  apply(*c, s);
  return c;
}

// Renders stereo frames in place in calls of blockSize frames (the last one shorter). The scratch
// starts as NaN so that a detector reading a level it has not written shows in the output.
void run(Compressor& c, std::vector<float>& frames, int blockSize) {
  std::vector<float> scratch(2 * kMaxBlockSize, std::numeric_limits<float>::quiet_NaN());
  const int total = static_cast<int>(frames.size() / 2);
  for (int at = 0; at < total; at += blockSize) {
    c.render(frames.data() + 2 * at, std::min(blockSize, total - at), scratch.data());
  }
}

std::vector<float> constant(int frames, float left, float right) {
  std::vector<float> v(2 * static_cast<std::size_t>(frames));
  for (int k = 0; k < frames; ++k) {
    v[2 * std::size_t(k)] = left;
    v[2 * std::size_t(k) + 1] = right;
  }
  return v;
}

std::vector<float> noise(int frames, float amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<float> v(2 * static_cast<std::size_t>(frames));
  for (float& x : v) x = amplitude * (static_cast<float>(rng() >> 8) * 0x1p-23f - 1.0f);
  return v;
}

void append(std::vector<float>& to, const std::vector<float>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

float at(const std::vector<float>& v, int frame, int side) {
  return v[2 * std::size_t(frame) + std::size_t(side)];
}

struct Detector {
  const char* name;
  float mode, stereo;
};
constexpr Detector kDetectors[] = {
    {"peak linked", 1, 0},
    {"RMS linked", 2, 0},
    {"peak independent", 1, 1},
    {"RMS independent", 2, 1},
};

constexpr int kBlockSizes[] = {1, 37, 128, kMaxBlockSize};

TEST(Compressor, OffModesLeaveTheBlockBitIdentical) {
  // compMode 0 sets the off bit; compStereo 2 and 3 set it through the doubled stereo term.
  const Settings cases[] = {
      {.mode = 0, .stereo = 0, .lookAhead = 127, .threshold = 0, .ratio = 128},
      {.mode = 0, .stereo = 1, .autoGain = 1, .outGain = 127},
      {.mode = 1, .stereo = 2, .threshold = 0, .ratio = 128},
      {.mode = 2, .stereo = 3, .threshold = 0, .ratio = 128},
  };
  std::vector<float> in = noise(300, 4.0f, 1);
  in[0] = -0.0f;
  in[3] = 1e-40f;  // subnormal
  in[8] = std::numeric_limits<float>::quiet_NaN();
  in[11] = -std::numeric_limits<float>::infinity();
  for (const Settings& s : cases) {
    for (const int blockSize : {37, 128}) {
      SCOPED_TRACE(testing::Message() << s.mode << " " << s.stereo << " block " << blockSize);
      auto c = makeCompressor(s);
      std::vector<float> out = in;
      run(*c, out, blockSize);
      EXPECT_EQ(std::memcmp(out.data(), in.data(), in.size() * sizeof(float)), 0);
    }
  }
}

// With threshold 2^-7 every product on the way is exact, so the output must be the input moved by
// lookAhead + 1 frames bit for bit, although the levels reach 500 times the threshold: ratio 0
// never compresses.
TEST(Compressor, RatioZeroOutputIsTheInputLookAheadPlusOneFramesLater) {
  struct Case {
    float lookAhead;
    int delay;
  };
  // 44.1 frames per unit: 127 gives 5601, 128 gives 5645; 255 (a GlobalParams byte) is held to
  // the line's 5700 frames.
  const Case cases[] = {{0, 1}, {1, 45}, {127, 5602}, {128, 5646}, {255, 5700}};
  const std::vector<float> in = noise(7000, 4.0f, 2);
  for (const Case& d : cases) {
    for (const Detector& det : kDetectors) {
      for (const int blockSize : {1, 37, 128, 1000}) {  // 1000: more than one scratch block
        SCOPED_TRACE(testing::Message()
                     << det.name << " lookAhead " << d.lookAhead << " block " << blockSize);
        auto c = makeCompressor({.mode = det.mode,
                                 .stereo = det.stereo,
                                 .lookAhead = d.lookAhead,
                                 .threshold = 0,
                                 .ratio = 0});
        std::vector<float> out = in;
        run(*c, out, blockSize);
        for (int k = 0; k < 7000; ++k) {
          for (int side = 0; side < 2; ++side) {
            const float expected = k < d.delay ? 0.0f : at(in, k - d.delay, side);
            ASSERT_EQ(at(out, k, side), expected) << "frame " << k << " side " << side;
          }
        }
        EXPECT_EQ(c->gainLeft, 1.0f);
        EXPECT_EQ(c->gainRight, 1.0f);
      }
    }
  }
}

// The gain follows the level of the undelayed input: a step is already turned down when it
// leaves the line.
TEST(Compressor, GainActsOnTheSampleLookAheadPlusOneFramesLater) {
  for (const float lookAhead : {0.0f, 127.0f}) {
    const int delay = lookAhead == 0.0f ? 1 : 5602;
    for (const int blockSize : {37, 128}) {
      SCOPED_TRACE(testing::Message() << "lookAhead " << lookAhead << " block " << blockSize);
      // Peak independent, threshold 0.25, limiting: 0.1 passes, 1.0 is turned down to 0.25.
      auto c = makeCompressor({.stereo = 1, .lookAhead = lookAhead, .ratio = 128});
      constexpr int kStep = 8000;
      std::vector<float> out = constant(kStep, 0.1f, 0.1f);
      append(out, constant(8000, 1.0f, 1.0f));
      run(*c, out, blockSize);
      for (int k = 0; k < 16000; ++k) {
        const float expected = k < delay           ? 0.0f
                               : k < kStep         ? 0.1f
                               : k < kStep + delay ? 0.025f
                                                   : 0.25f;
        ASSERT_NEAR(at(out, k, 0), expected, 1e-7f) << "frame " << k;
        ASSERT_NEAR(at(out, k, 1), expected, 1e-7f) << "frame " << k;
      }
    }
  }
}

// Constant input on both sides after a few frames (peak independent, no look-ahead, instant
// attack and release): the output is input/threshold * base * 2^((outGain - 64)/16) * gain with
// gain = 1/(1 + (level - 1) ratio) above the threshold.
TEST(Compressor, ThresholdAndGainLawFigures) {
  struct Case {
    const char* name;
    Settings s;
    float input;
    double expected;
  };
  // clang-format off
  const Case cases[] = {
      {"threshold 127 is 7.5783, auto gain normalises to it",
       {.autoGain = 1, .threshold = 127}, 1.0f, 1.0 / 7.578303926347862},
      {"threshold 0 is 8/1024",
       {.autoGain = 1, .threshold = 0}, 0.001f, 0.128},
      {"threshold 96 is sqrt 2",
       {.autoGain = 1, .threshold = 96}, 1.0f, 0.7071067811865476},
      {"without auto gain the threshold cancels", {.threshold = 127}, 0.3f, 0.3},
      {"outGain 80 doubles", {.outGain = 80}, 0.3f, 0.6},
      {"outGain 0 is 1/16", {.threshold = 127, .outGain = 0}, 0.5f, 0.03125},
      {"outGain 127 is 2^(63/16)", {.outGain = 127}, 0.01f, 0.1532165249117718},
      {"ratio 1/2 at level 4 gives 1/2.5", {.ratio = 64}, 1.0f, 0.4},
      {"ratio 1 limits to the threshold", {.ratio = 128}, 1.0f, 0.25},
      {"ratio 1 limits level 400 to the threshold", {.ratio = 128}, 100.0f, 0.25},
      {"ratio 1/2 tends to twice the threshold", {.ratio = 64}, 100.0f, 100.0 / 200.5},
      {"ratio 1/4 at level 2 gives 0.8", {.threshold = 96, .ratio = 32}, 2.8284271f,
       2.8284271 * 0.8},
      {"ratio 127/128 at level 128", {.threshold = 0, .ratio = 127}, 1.0f,
       1.0 / (1.0 + 127.0 * 127.0 / 128.0)},
      {"at the threshold the gain is 1", {.ratio = 128}, 0.25f, 0.25},
      {"below the threshold the gain is 1", {.ratio = 128}, 0.2f, 0.2},
      {"auto gain: limiting puts the threshold at full scale",
       {.autoGain = 1, .ratio = 128}, 1.0f, 1.0},
  };
  // clang-format on
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    Settings s = t.s;
    s.stereo = 1;
    auto c = makeCompressor(s);
    std::vector<float> out = constant(64, t.input, -t.input);
    run(*c, out, 37);
    EXPECT_NEAR(at(out, 63, 0), t.expected, 1e-6 * t.expected);
    EXPECT_NEAR(at(out, 63, 1), -t.expected, 1e-6 * t.expected);
  }
}

// Linked detection compresses both sides by the level of the mid signal (left + right)/2, with
// its sign; independent detection each side by its own level. Threshold 0.25, limiting, and long
// enough for the RMS window to fill.
TEST(Compressor, LinkedDetectionUsesTheMidSignalIndependentEachSide) {
  struct Case {
    float left, right;
    float linkedLeft, linkedRight;            // gain min(1, threshold / |mid|)
    float independentLeft, independentRight;  // each min(|x|, threshold) with the sign of x
  };
  const Case cases[] = {
      {1.0f, 0.5f, 1.0f / 3.0f, 0.5f / 3.0f, 0.25f, 0.25f},
      {1.0f, -0.5f, 1.0f, -0.5f, 0.25f, -0.25f},  // mid 0.25: at the threshold
      {0.1f, 2.0f, 0.1f / 4.2f, 2.0f / 4.2f, 0.1f, 0.25f},
  };
  for (const Case& t : cases) {
    for (const Detector& det : kDetectors) {
      SCOPED_TRACE(testing::Message() << det.name << " " << t.left << " " << t.right);
      auto c = makeCompressor({.mode = det.mode, .stereo = det.stereo, .ratio = 128});
      std::vector<float> out = constant(9000, t.left, t.right);
      run(*c, out, 128);
      const bool linked = det.stereo == 0;
      const float left = linked ? t.linkedLeft : t.independentLeft;
      const float right = linked ? t.linkedRight : t.independentRight;
      EXPECT_NEAR(at(out, 8999, 0), left, 1e-4f * std::abs(left));
      EXPECT_NEAR(at(out, 8999, 1), right, 1e-4f * std::abs(right));
    }
  }
}

// After a drop from 1.0 to 0.001 the peak falls as p(j) = d^j + e (1 - d^j)/(1 - d) with
// d = 0.99980003 and e = 2^-18: the offset alone holds it near 0.019. With threshold 2^-7 and
// limiting the output is 0.001 * threshold / p.
TEST(Compressor, PeakFallsBy0_9998PerFrameWithTheOffset) {
  const double d = 0.9998000264167786, e = 0x1p-18;
  for (const float stereo : {0.0f, 1.0f}) {
    SCOPED_TRACE(stereo == 0.0f ? "linked" : "independent");
    auto c = makeCompressor({.stereo = stereo, .threshold = 0, .ratio = 128});
    std::vector<float> out = constant(100, 1.0f, 1.0f);
    append(out, constant(20001, 0.001f, 0.001f));
    run(*c, out, 37);
    for (const int j : {2, 1000, 5000, 20000}) {
      const double peak = std::pow(d, j) + e * (1.0 - std::pow(d, j)) / (1.0 - d);
      const double expected = 0.001 / 128.0 / peak;
      EXPECT_NEAR(at(out, 99 + j, 0), expected, 1e-3 * expected) << "frame " << j;
      EXPECT_NEAR(at(out, 99 + j, 1), expected, 1e-3 * expected) << "frame " << j;
    }
  }
}

// Full scale from silence: after k frames the level is sqrt(k/8192) * 4 threshold units, so with
// limiting the output is min(1, 0.25 sqrt(8192/k)), and stays 0.25 once the window is full.
TEST(Compressor, RmsWindowFillsOver8192Frames) {
  for (const float stereo : {0.0f, 1.0f}) {
    for (const int blockSize : {37, 128, kMaxBlockSize}) {
      SCOPED_TRACE(testing::Message() << "stereo " << stereo << " block " << blockSize);
      auto c = makeCompressor({.mode = 2, .stereo = stereo, .ratio = 128});
      std::vector<float> out = constant(20000, 1.0f, 1.0f);
      run(*c, out, blockSize);
      for (const int k : {256, 512, 2048, 4608, 8000, 8192, 20000}) {
        const double expected = std::min(1.0, 0.25 * std::sqrt(8192.0 / std::min(k, 8192)));
        EXPECT_NEAR(at(out, k - 1, 0), expected, 2e-4 * expected) << k << " frames";
        EXPECT_NEAR(at(out, k - 1, 1), expected, 2e-4 * expected) << k << " frames";
      }
    }
  }
}

// Peak independent at threshold 0.25 on constant 1.0 (left) and 0.5 (right): the ratio moves the
// targets between 1 and 0.25 / 0.5, and the gain g approaches each target t as
// t + (g0 - t)(1 - c)^j with c = 2^(-12 compAttack/128) falling, 2^(-16 compRelease/128) rising.
TEST(Compressor, GainApproachesItsTargetWithTheAttackAndReleaseCoefficients) {
  struct Case {
    float attack, release;
    double a, r;
  };
  const Case cases[] = {
      {0, 0, 1.0, 1.0},  // jumps to the target in one frame both ways
      {64, 64, 0x1p-6, 0x1p-8},
      {32, 96, 0x1p-3, 0x1p-12},
  };
  constexpr int kFrames = 300;
  for (const Case& t : cases) {
    for (const int blockSize : {1, 37, 128}) {
      SCOPED_TRACE(testing::Message() << t.attack << " " << t.release << " block " << blockSize);
      Settings s{.stereo = 1, .attack = t.attack, .release = t.release};
      auto c = makeCompressor(s);
      std::vector<float> out = constant(kFrames, 1.0f, 0.5f);
      run(*c, out, blockSize);  // ratio 0: the gains stay 1
      s.ratio = 128;
      apply(*c, s);
      std::vector<float> falling = constant(kFrames, 1.0f, 0.5f);
      run(*c, falling, blockSize);
      s.ratio = 0;
      apply(*c, s);
      std::vector<float> rising = constant(kFrames, 1.0f, 0.5f);
      run(*c, rising, blockSize);

      const double input[2] = {1.0, 0.5}, target[2] = {0.25, 0.5};
      for (int side = 0; side < 2; ++side) {
        const double low = target[side] + (1.0 - target[side]) * std::pow(1.0 - t.a, kFrames);
        for (int j = 1; j <= kFrames; ++j) {
          const double down = target[side] + (1.0 - target[side]) * std::pow(1.0 - t.a, j);
          const double up = 1.0 - (1.0 - low) * std::pow(1.0 - t.r, j);
          ASSERT_NEAR(double(at(falling, j - 1, side)) / input[side], down, 2e-5)
              << "falling " << j;
          ASSERT_NEAR(double(at(rising, j - 1, side)) / input[side], up, 2e-5) << "rising " << j;
        }
      }
    }
  }
}

// previousMode starts at 0, so a first set in peak linked mode (0) keeps the zero gains of reset,
// which then rise with the release coefficient; any other first mode starts at gain 1.
TEST(Compressor, FirstSetInPeakLinkedModeRisesFromGainZero) {
  const double r = 0x1p-8;  // compRelease 64
  for (const float stereo : {0.0f, 1.0f}) {
    SCOPED_TRACE(stereo == 0.0f ? "peak linked" : "peak independent");
    auto c = makeCompressor({.stereo = stereo, .release = 64});
    std::vector<float> out = constant(500, 0.2f, 0.2f);  // below the threshold: target 1
    run(*c, out, 37);
    EXPECT_EQ(at(out, 0, 0), 0.0f);  // the line starts empty
    for (const int k : {1, 2, 100, 499}) {
      const double gain = stereo == 0.0f ? 1.0 - std::pow(1.0 - r, k + 1) : 1.0;
      EXPECT_NEAR(at(out, k, 0), 0.2 * gain, 1e-6) << "frame " << k;
      EXPECT_NEAR(at(out, k, 1), 0.2 * gain, 1e-6) << "frame " << k;
    }
  }
}

TEST(Compressor, ModeChangeRearmsDetectorAndGainsButKeepsTheLine) {
  struct Case {
    const char* name;
    Settings next;
    bool rearms;
  };
  const Settings running{.mode = 2, .stereo = 1, .lookAhead = 1, .threshold = 0, .ratio = 64};
  Settings sameMode = running;
  sameMode.threshold = 100;
  sameMode.ratio = 10;
  sameMode.lookAhead = 2;
  Settings peak = running;
  peak.mode = 1;
  Settings linked = running;
  linked.stereo = 0;
  Settings off = running;
  off.mode = 0;
  const Case cases[] = {
      {"same mode, other values", sameMode, false},
      {"RMS to peak", peak, true},
      {"independent to linked", linked, true},
      {"on to off", off, true},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    auto c = makeCompressor(running);
    std::vector<float> in = noise(1000, 1.0f, 3);
    run(*c, in, 128);
    ASSERT_LT(c->gainLeft, 0.5f);
    ASSERT_GT(c->rmsSumRight, 1.0f);
    const auto before = std::make_unique<Compressor>(*c);
    apply(*c, t.next);

    const std::size_t windowBytes = sizeof c->rmsWindow;
    if (t.rearms) {
      EXPECT_EQ(c->gainLeft, 1.0f);
      EXPECT_EQ(c->gainRight, 1.0f);
      EXPECT_EQ(c->peakLeft, 0.0f);
      EXPECT_EQ(c->peakRight, 0.0f);
      EXPECT_EQ(c->rmsSumLeft, 0.0f);
      EXPECT_EQ(c->rmsSumRight, 0.0f);
      const std::vector<float> zeros(std::size(c->rmsWindow), 0.0f);
      EXPECT_EQ(std::memcmp(c->rmsWindow, zeros.data(), windowBytes), 0);
    } else {
      EXPECT_EQ(c->gainLeft, before->gainLeft);
      EXPECT_EQ(c->gainRight, before->gainRight);
      EXPECT_EQ(c->rmsSumLeft, before->rmsSumLeft);
      EXPECT_EQ(c->rmsSumRight, before->rmsSumRight);
      EXPECT_EQ(std::memcmp(c->rmsWindow, before->rmsWindow, windowBytes), 0);
    }
    EXPECT_EQ(c->delayPos, before->delayPos);
    EXPECT_EQ(c->rmsPos, before->rmsPos);
    EXPECT_EQ(std::memcmp(c->delayLine, before->delayLine, sizeof c->delayLine), 0);
  }
}

// Before the first set the master output is silent: mode 2 runs with zero output gain.
TEST(Compressor, InitialStateOutputsSilence) {
  for (const int blockSize : kBlockSizes) {
    SCOPED_TRACE(blockSize);
    auto c = std::make_unique<Compressor>();
    std::memset(static_cast<void*>(c.get()), 0xff, sizeof *c);  // reset must clear all of it
    c->reset();
    EXPECT_EQ(c->mode, 2);
    std::vector<float> out = noise(1000, 2.0f, 6);
    run(*c, out, blockSize);
    for (const float x : out) ASSERT_EQ(x, 0.0f);
  }
}

// A running sum of squares that rounds below zero after a loud passage is read as silence: the
// gain comes back to 1 and nothing turns into NaN.
TEST(Compressor, RmsSumRoundedBelowZeroReadsAsSilence) {
  for (const float stereo : {0.0f, 1.0f}) {
    SCOPED_TRACE(stereo == 0.0f ? "linked" : "independent");
    auto c = makeCompressor({.mode = 2, .stereo = stereo, .threshold = 0, .ratio = 64});
    std::vector<float> loud = noise(20000, 1.0f, 9);  // a seed whose sums end below zero
    run(*c, loud, 128);
    EXPECT_LT(c->gainLeft, 0.1f);
    float lowest = 1.0f;
    for (int block = 0; block < 100; ++block) {
      std::vector<float> silence = constant(128, 0.0f, 0.0f);
      run(*c, silence, 128);
      lowest = std::min(lowest, c->rmsSumLeft);
      for (const float x : silence) ASSERT_TRUE(std::isfinite(x));
    }
    EXPECT_LT(lowest, 0.0f);  // the case this is about did happen
    EXPECT_EQ(c->gainLeft, 1.0f);
    EXPECT_EQ(c->gainRight, 1.0f);
  }
}

// Shortening the line while its position lies beyond the new end sends the position back to 0;
// from the next frame on the output lags by the new length.
TEST(Compressor, ShorterLookAheadTakesOverWithinTheLine) {
  auto c = makeCompressor({.stereo = 1, .lookAhead = 127, .threshold = 0});
  std::vector<float> first = noise(3000, 1.0f, 8);
  run(*c, first, 128);
  apply(*c, {.stereo = 1, .lookAhead = 0, .threshold = 0});
  const std::vector<float> in = noise(500, 1.0f, 9);
  std::vector<float> out = in;
  run(*c, out, 37);
  EXPECT_EQ(c->delayPos, 0);
  for (int k = 2; k < 500; ++k) {
    ASSERT_EQ(at(out, k, 0), at(in, k - 1, 0)) << k;
    ASSERT_EQ(at(out, k, 1), at(in, k - 1, 1)) << k;
  }
}

// Any byte value 0..255 in any of the nine places (GlobalParams are not clamped to 128): finite
// output, positions inside the line and the window.
TEST(Compressor, EveryByteValueKeepsOutputFiniteAndPositionsInRange) {
  const float values[] = {0, 0.5f, 1, 2, 3, 4, 63.5f, 127, 128, 200, 255};
  for (int place = 0; place < 9; ++place) {
    for (const float v : values) {
      SCOPED_TRACE(testing::Message() << "place " << place << " value " << v);
      auto c = std::make_unique<Compressor>();
      c->reset();
      float p[comp_field::kSize] = {1, 1, 0, 40, 64, 96, 30, 60, 64};
      c->set(p);
      p[place] = v;
      c->set(p);
      std::vector<float> out = noise(2 * kMaxBlockSize + 5, 2.0f, 10);
      run(*c, out, kMaxBlockSize);
      for (const float x : out) ASSERT_TRUE(std::isfinite(x));
      EXPECT_GE(c->lookAhead, 0);
      EXPECT_LT(c->lookAhead, kCompressorDelayFrames);
      EXPECT_GE(c->delayPos, 0);
      EXPECT_LE(c->delayPos, c->lookAhead);
      EXPECT_GE(c->rmsPos, 0);
      EXPECT_LT(c->rmsPos, kCompressorRmsWindow);
    }
  }
}

}  // namespace
}  // namespace kqx
