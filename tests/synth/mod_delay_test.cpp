// ModDelay as channel chorus and as global delay: the ages its taps read, the triangle sweep of
// the read positions measured on a ramp, the wet, dry and feedback gains of its echoes, the
// switch-off at amount 64, indexing that stays inside the rings for any patch byte, and long
// blocks against one frame at a time.
#include "synth/effects/mod_delay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/numeric.h"
#include "dsp/patch_layout.h"
#include "dsp/synth_constants.h"

namespace kqx {
namespace {

constexpr float kEps = 3.814697265625e-06f;  // 2^-18, added to every input sample
constexpr int kBlockSizes[] = {1, 37, 128};

// chorusAmount, chorusFeedback, chorusDelayL, chorusDelayR, chorusModRate, chorusModDepth,
// chorusModPhase (or the global delay's seven, in the same order).
using Params = std::array<float, delay_field::kSize>;

enum class Use { kChorus, kGlobal };

// A ModDelay over rings of its own, each fenced by NaNs whose bits must survive every render.
class Rig {
 public:
  static constexpr int kGuard = 64;

  explicit Rig(Use use, const Params& p, int sampleRate = 44100)
      : use_(use),
        length_(use == Use::kChorus ? kChannelDelayLength : kGlobalDelayLength),
        left_(std::size_t(length_ + 2 * kGuard), guardValue()),
        right_(left_) {
    unit.assign(left_.data() + kGuard, right_.data() + kGuard, length_ - 1);
    unit.reset();
    unit.set(p.data(), makeRateConstants(sampleRate));
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // In blocks of `block` frames. Chorus: returns the stereo `frames` after the chorus. Global:
  // `frames` is the mono send; returns the stereo main mix it adds to, starting from silence.
  std::vector<float> render(std::vector<float> frames, int block) {
    if (use_ == Use::kChorus) {
      const int n = int(frames.size() / 2);
      for (int at = 0; at < n; at += block) {
        unit.renderChorus(frames.data() + 2 * at, std::min(block, n - at));
      }
      return frames;
    }
    std::vector<float> mix(2 * frames.size(), 0.0f);
    return renderGlobal(frames, mix, block);
  }

  std::vector<float> renderGlobal(const std::vector<float>& send, std::vector<float> mix,
                                  int block) {
    const int n = int(send.size());
    for (int at = 0; at < n; at += block) {
      unit.renderGlobal(send.data() + at, mix.data() + 2 * at, std::min(block, n - at));
    }
    return mix;
  }

  // The rings' contents, left then right.
  std::vector<float> rings() const {
    std::vector<float> v(left_.begin() + kGuard, left_.end() - kGuard);
    v.insert(v.end(), right_.begin() + kGuard, right_.end() - kGuard);
    return v;
  }

  bool guardsIntact() const {
    for (const auto* ring : {&left_, &right_}) {
      for (int i = 0; i < kGuard; ++i) {
        if (floatBits((*ring)[std::size_t(i)]) != floatBits(guardValue())) return false;
        if (floatBits((*ring)[ring->size() - 1 - std::size_t(i)]) != floatBits(guardValue())) {
          return false;
        }
      }
    }
    return true;
  }

  int length() const { return length_; }

  ModDelay unit{};

 private:
  static float guardValue() { return std::numeric_limits<float>::quiet_NaN(); }

  Use use_;
  int length_;
  std::vector<float> left_, right_;
};

// Stereo input for the chorus (both sides equal) or mono for the global delay's send.
std::vector<float> signalFor(Use use, const std::vector<float>& mono) {
  if (use == Use::kGlobal) return mono;
  std::vector<float> stereo(2 * mono.size());
  for (std::size_t k = 0; k < mono.size(); ++k) stereo[2 * k] = stereo[2 * k + 1] = mono[k];
  return stereo;
}

// Pseudo-random samples in -0.8..0.8, one sequence per seed.
std::vector<float> noise(int samples, std::uint32_t seed) {
  std::vector<float> v(static_cast<std::size_t>(samples));
  for (float& x : v) {
    seed = seed * 1664525u + 12345u;
    x = float(seed >> 8) * 5.9604645e-08f * 1.6f - 0.8f;
  }
  return v;
}

TEST(ModDelay, SetTurnsPatchValuesIntoGainsDelaysAndRates) {
  struct Case {
    Params p;
    Use use;
    float wet, dry, feedback;
    std::int32_t delayLeft, delayRight;
    std::uint32_t depth, phaseOffset;
  };
  // clang-format off
  const Case cases[] = {
      {{64, 64, 0, 0, 0, 0, 64}, Use::kChorus, 0, 1, 0, 0, 0, 0, 0},
      {{0, 0, 1, 127, 0, 128, 0}, Use::kChorus, -1, 0, -1, 8, 1016, 1023, 0x80000000u},
      {{96, 32, 2, 3, 0, 64, 96}, Use::kChorus, 0.5f, 0.5f, -0.5f, 16, 24, 512, 0x40000000u},
      {{127, 127, 1, 127, 0, 127, 32}, Use::kGlobal, 63 / 64.0f, 1 / 64.0f, 63 / 64.0f, 248,
       31496, 1015, 0xC0000000u},
      {{32, 96, 0, 255, 0, 255, 128}, Use::kGlobal, -0.5f, 0.5f, 0.5f, 0, 63240, 2038,
       0x80000000u},
      // An unmodulated byte of 255 offsets 191/128 of a cycle, which wraps to 63/128.
      {{255, 255, 255, 0, 0, 1, 255}, Use::kChorus, 191 / 64.0f, 1 - 191 / 64.0f, 191 / 64.0f,
       2040, 0, 8, 63u << 25},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.p[delay_field::kAmount] << " " << c.p[delay_field::kDelayLeft] << " "
                 << c.p[delay_field::kModPhase]);
    Rig rig(c.use, c.p);
    const ModDelay& d = rig.unit;
    EXPECT_EQ(d.wet, c.wet);
    EXPECT_EQ(d.dry, c.dry);
    EXPECT_EQ(d.feedback, c.feedback);
    EXPECT_EQ(d.delayLeft, c.delayLeft);
    EXPECT_EQ(d.delayRight, c.delayRight);
    EXPECT_EQ(d.depth, c.depth);
    EXPECT_EQ(d.phaseOffset, c.phaseOffset);
  }

  // lfoStep: 1973915.5 at rate 128 rounds to the even 1973916; 2^-5 of it at 64; and the
  // frequency 2^(10 (rate/128 - 1)) 1973915.5 44100 / 2^32 Hz does not depend on the sample rate
  // (0.0198 Hz at 0, 19.2 Hz at 127).
  Rig top(Use::kChorus, {64, 64, 0, 0, 128, 0, 64});
  EXPECT_EQ(top.unit.lfoStep, 1973916u);
  Rig middle(Use::kChorus, {64, 64, 0, 0, 64, 0, 64});
  EXPECT_EQ(middle.unit.lfoStep, 61685u);
  for (const int rate : {44100, 48000, 22050}) {
    for (const float p4 : {0.0f, 50.0f, 127.0f}) {
      SCOPED_TRACE(testing::Message() << p4 << " at " << rate);
      Rig rig(Use::kGlobal, {64, 64, 0, 0, p4, 0, 64}, rate);
      const double hz =
          std::exp2(10.0 * (double(p4) / 128.0 - 1.0)) * 1973915.5 * 44100.0 / 4294967296.0;
      EXPECT_NEAR(double(rig.unit.lfoStep) * rate / 4294967296.0, hz, 2.0 * rate / 4294967296.0);
    }
  }
}

TEST(ModDelay, UnmodulatedTapsReadTheirBaseDelays) {
  // Depth 0 leaves the fraction at 0, so a tap is one ring slot: the right one at the base delay,
  // the left one a slot nearer. A right base delay of 0 reads the slot about to be overwritten,
  // as old as the ring is long.
  struct Case {
    Use use;
    float delayLeft, delayRight;
    int ageLeft, ageRight;
  };
  const Case cases[] = {
      {Use::kChorus, 0, 0, 2047, 2048}, {Use::kChorus, 1, 1, 7, 8},
      {Use::kChorus, 3, 1, 23, 8},      {Use::kGlobal, 0, 0, 32767, 32768},
      {Use::kGlobal, 1, 1, 247, 248},   {Use::kGlobal, 0, 2, 32767, 496},
  };
  constexpr int kAt = 3;  // the impulse's frame
  int blockIndex = 0;
  for (const Case& c : cases) {
    const int block = kBlockSizes[blockIndex++ % 3];
    SCOPED_TRACE(testing::Message() << (c.use == Use::kChorus ? "chorus " : "global ")
                                    << c.delayLeft << " " << c.delayRight << ", block " << block);
    // Wet 1, dry 0, no feedback; the rate does not matter without depth.
    Rig rig(c.use, {128, 64, c.delayLeft, c.delayRight, 90, 0, 64});
    const int frames = std::max(c.ageLeft, c.ageRight) + kAt + 20;
    std::vector<float> impulse(std::size_t(frames), 0.0f);
    impulse[kAt] = 1.0f;
    const std::vector<float> out = rig.render(signalFor(c.use, impulse), block);
    for (int side = 0; side < 2; ++side) {
      const int age = side == 0 ? c.ageLeft : c.ageRight;
      for (int k = 0; k < frames; ++k) {
        // Slots not written since reset hold 0; written ones hold their input + eps.
        const float expected = k - age == kAt ? 1.0f + kEps : (k - age >= 0 ? kEps : 0.0f);
        ASSERT_EQ(out[2 * std::size_t(k) + std::size_t(side)], expected)
            << (side == 0 ? "left" : "right") << " frame " << k;
      }
    }
  }
}

TEST(ModDelay, ReadPositionsSweepATriangleOfTheDepth) {
  // Fed a ramp 1000 + k, the interpolated tap reads 1000 + k - age, so each output frame measures
  // the delay. Expected age: base + depth tri(phase) (right, LFO ahead by (p6 - 64)/128 cycle)
  // and one sample less on the left, with tri(x) = 1 - |1 - 2x| and phase = k lfoStep / 2^32.
  // The ramp's float spacing near 10000 bounds the reading error to 5e-4 samples. Base delays
  // of at least one step keep both slots of every read younger than the ring.
  struct Case {
    Use use;
    Params p;
  };
  const Case cases[] = {
      {Use::kChorus, {128, 64, 1, 1, 128, 128, 64}},  {Use::kChorus, {128, 64, 3, 7, 128, 128, 0}},
      {Use::kChorus, {128, 64, 10, 2, 127, 100, 96}}, {Use::kChorus, {128, 64, 5, 5, 100, 64, 32}},
      {Use::kGlobal, {128, 64, 1, 2, 128, 128, 40}},
  };
  constexpr int kFrames = 9000;
  constexpr int kFrom = 2200;  // past every age here, so no read finds an unwritten slot
  int blockIndex = 0;
  for (const Case& c : cases) {
    const int block = kBlockSizes[blockIndex++ % 3];
    SCOPED_TRACE(testing::Message()
                 << c.p[delay_field::kDelayLeft] << " " << c.p[delay_field::kDelayRight] << " "
                 << c.p[delay_field::kModRate] << " " << c.p[delay_field::kModDepth] << " "
                 << c.p[delay_field::kModPhase] << ", block " << block);
    Rig rig(c.use, c.p);
    const double step = rig.unit.lfoStep;
    const double span = rig.length() - 1024;
    const auto p = [&c](int i) { return double(c.p[std::size_t(i)]); };
    const double depth = std::nearbyint(p(delay_field::kModDepth) / 128.0 * 1023.0);
    const double offset = (p(delay_field::kModPhase) - 64.0) / 128.0;
    std::vector<float> ramp(kFrames);
    for (int k = 0; k < kFrames; ++k) ramp[std::size_t(k)] = 1000.0f + float(k);
    const std::vector<float> out = rig.render(signalFor(c.use, ramp), block);
    for (int k = kFrom; k < kFrames; ++k) {
      const double cycles = k * step / 4294967296.0;
      const auto tri = [](double x) { return 1.0 - std::abs(1.0 - 2.0 * (x - std::floor(x))); };
      const double ageLeft =
          std::nearbyint(p(delay_field::kDelayLeft) * span / 128.0) + depth * tri(cycles) - 1.0;
      const double ageRight =
          std::nearbyint(p(delay_field::kDelayRight) * span / 128.0) + depth * tri(cycles + offset);
      const double left = out[2 * std::size_t(k)], right = out[2 * std::size_t(k) + 1];
      ASSERT_NEAR(1000.0 + k - left, ageLeft, 2e-3) << "left frame " << k;
      ASSERT_NEAR(1000.0 + k - right, ageRight, 2e-3) << "right frame " << k;
    }
  }
}

TEST(ModDelay, EchoesScaleByWetAndFeedbackBesideTheDryInput) {
  // Base delays of 1 step with depth 0: the chorus recirculates every 8 samples on the right and
  // every 7 on the left, the global delay every 248 and 247. An impulse minus the same run on
  // silence leaves the response without the eps offset's share: dry at once (never for the
  // global delay, whatever its amount), then wet feedback^(j - 1) at the j-th pass. Some 40
  // passes of a few roundings below 1 each bound the error to 1e-5.
  struct Case {
    Use use;
    float amount, feedback;
    double wet, dry, gain;
  };
  const Case cases[] = {
      {Use::kChorus, 128, 96, 1.0, 0.0, 0.5},
      {Use::kChorus, 96, 32, 0.5, 0.5, -0.5},
      {Use::kChorus, 0, 127, -1.0, 0.0, 63 / 64.0},
      {Use::kChorus, 32, 0, -0.5, 0.5, -1.0},
      {Use::kChorus, 0, 64, -1.0, 0.0, 0.0},
      {Use::kGlobal, 96, 32, 0.5, 0.0, -0.5},
      {Use::kGlobal, 20, 120, -44 / 64.0, 0.0, 56 / 64.0},
  };
  constexpr int kAt = 5;
  int blockIndex = 0;
  for (const Case& c : cases) {
    const int block = kBlockSizes[blockIndex++ % 3];
    SCOPED_TRACE(testing::Message() << (c.use == Use::kChorus ? "chorus " : "global ") << c.amount
                                    << " " << c.feedback << ", block " << block);
    const int periods[2] = {c.use == Use::kChorus ? 7 : 247, c.use == Use::kChorus ? 8 : 248};
    const int frames = 40 * periods[0];
    const Params p{c.amount, c.feedback, 1, 1, 90, 0, 64};
    std::vector<float> impulse(std::size_t(frames), 0.0f);
    impulse[kAt] = 1.0f;
    Rig withImpulse(c.use, p), silent(c.use, p);
    const std::vector<float> out = withImpulse.render(signalFor(c.use, impulse), block);
    const std::vector<float> base =
        silent.render(signalFor(c.use, std::vector<float>(std::size_t(frames), 0.0f)), block);
    for (int side = 0; side < 2; ++side) {
      const int period = periods[side];
      for (int k = 0; k < frames; ++k) {
        double expected = 0.0;
        if (k == kAt) expected = c.dry;
        if (k > kAt && (k - kAt) % period == 0) {
          expected = c.wet * std::pow(c.gain, (k - kAt) / period - 1);
        }
        const auto i = 2 * std::size_t(k) + std::size_t(side);
        ASSERT_NEAR(out[i] - base[i], expected, 1e-5) << (side == 0 ? "left " : "right ") << k;
      }
    }
  }
}

TEST(ModDelay, AmountZeroGivesOnlyTheInvertedDelayedSignal) {
  // Wet -1 and dry 0: exactly the negation of the output at amount 128, which is the input of
  // 2047 (left) and 2048 (right) samples earlier plus eps, read as a + (b - a): two roundings
  // below 1. The global delay feeds both sides from its send and has the same taps.
  for (const Use use : {Use::kChorus, Use::kGlobal}) {
    SCOPED_TRACE(use == Use::kChorus ? "chorus" : "global");
    Rig inverted(use, {0, 64, 0, 0, 90, 0, 64}), plain(use, {128, 64, 0, 0, 90, 0, 64});
    const int frames = 2 * inverted.length() + 500;
    const std::vector<float> left = noise(frames, 1);
    const std::vector<float> right = use == Use::kChorus ? noise(frames, 2) : left;
    std::vector<float> in = left;
    if (use == Use::kChorus) {
      in.assign(2 * std::size_t(frames), 0.0f);
      for (std::size_t k = 0; k < left.size(); ++k) {
        in[2 * k] = left[k];
        in[2 * k + 1] = right[k];
      }
    }
    const std::vector<float> a = inverted.render(in, 37), b = plain.render(in, 37);
    const int ages[2] = {inverted.length() - 1, inverted.length()};
    for (int k = 0; k < frames; ++k) {
      for (int side = 0; side < 2; ++side) {
        const auto i = 2 * std::size_t(k) + std::size_t(side);
        ASSERT_EQ(a[i], -b[i]) << k;
        const int from = k - ages[side];
        const float source = from < 0 ? 0.0f : (side == 0 ? left : right)[std::size_t(from)];
        ASSERT_NEAR(b[i], from < 0 ? 0.0f : source + kEps, 2e-7f) << k;
      }
    }
  }
}

TEST(ModDelay, AmountSixtyFourLeavesSignalRingsAndPhaseAlone) {
  // A block at amount 64 between two running blocks: it passes the channel (adds nothing to the
  // main mix), and the block after it continues exactly as if it had not happened.
  const Params running{100, 90, 2, 3, 128, 128, 50};
  Params off = running;
  off[0] = 64;
  const RateConstants rates = makeRateConstants(44100);
  for (const Use use : {Use::kChorus, Use::kGlobal}) {
    for (const int block : kBlockSizes) {
      SCOPED_TRACE(testing::Message()
                   << (use == Use::kChorus ? "chorus" : "global") << ", block " << block);
      const int frames = use == Use::kChorus ? 300 : 150;
      const std::vector<float> first = signalFor(use, noise(frames, 3));
      const std::vector<float> second = signalFor(use, noise(frames, 4));
      const std::vector<float> third = signalFor(use, noise(frames, 5));

      Rig paused(use, running), straight(use, running);
      paused.render(first, block);
      straight.render(first, block);
      const std::vector<float> rings = paused.rings();
      const std::uint32_t phase = paused.unit.lfoPhase;
      const std::int32_t writePos = paused.unit.writePos;
      ASSERT_NE(phase, 0u);

      paused.unit.set(off.data(), rates);
      if (use == Use::kChorus) {
        EXPECT_EQ(paused.render(second, block), second);
      } else {
        const std::vector<float> mix = noise(2 * frames, 6);
        EXPECT_EQ(paused.renderGlobal(second, mix, block), mix);
      }
      EXPECT_EQ(paused.rings(), rings);
      EXPECT_EQ(paused.unit.lfoPhase, phase);
      EXPECT_EQ(paused.unit.writePos, writePos);

      paused.unit.set(running.data(), rates);
      EXPECT_EQ(paused.render(third, block), straight.render(third, block));
    }
  }
}

TEST(ModDelay, AnyPatchByteKeepsReadsAndWritesInsideTheRings) {
  // Every combination of 0 and 255 for the delays, rate, depth and phase (an unmodulated byte
  // may reach 255): the NaN fences around the rings must neither be read (the output would turn
  // NaN) nor written. Feedback stays within -1..0 so that the signal itself stays finite.
  for (const Use use : {Use::kChorus, Use::kGlobal}) {
    for (int bits = 0; bits < 128; ++bits) {
      const auto pick = [bits](int bit, float low, float high) {
        return (bits >> bit) & 1 ? high : low;
      };
      const Params p{pick(0, 0, 255), pick(1, 0, 64),  pick(2, 0, 255), pick(3, 0, 255),
                     pick(4, 0, 255), pick(5, 0, 255), pick(6, 0, 255)};
      testing::Message trace;
      for (const float v : p) trace << v << " ";
      SCOPED_TRACE(trace);
      Rig rig(use, p);
      const int frames = 2 * rig.length() + 77;
      const std::vector<float> out = rig.render(signalFor(use, noise(frames, 7)), 128);
      EXPECT_TRUE(rig.guardsIntact());
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return std::isfinite(x); }));
      EXPECT_EQ(rig.unit.writePos, frames % rig.length());
      EXPECT_EQ(rig.unit.lfoPhase, std::uint32_t(std::uint64_t(frames) * rig.unit.lfoStep));
    }
  }
}

TEST(ModDelay, BlocksOfManyFramesMatchFrameByFrame) {
  // Longer blocks run several frames side by side wherever no read of them lands on a slot they
  // write; a block of one frame never does. Both must give the same bits for the edges: base
  // delays around the lane width (a check off by one lets a read see a slot written in its own
  // chunk), reads of the slot being written and beyond the ring, the ring's wrap under the
  // writes, a triangle fold or a changing whole sample inside a chunk, depth 0 to the largest
  // a patch byte gives (and one too large for the side-by-side products), and feedback at -1
  // and 63/64. The rings start filled with noise, so every read is of a signal.
  struct Case {
    Use use;
    std::int32_t delayLeft, delayRight;
    std::uint32_t depth, step, phase, offset;
    float amount, feedback;
  };
  constexpr std::int32_t kTop = kChannelDelayLength - 1, kGlobalTop = kGlobalDelayLength - 1;
  std::vector<Case> cases = {
      {Use::kChorus, 24, 40, 320, 61685, 0, 0x40000000u, 100, 80},
      {Use::kChorus, 3, 5, 1023, 0x01000000u, 0x7FFFF000u, 0x80000000u, 128, 127},
      {Use::kChorus, 9, 8, 1023, 0x00100000u, 0xFFF00000u, 0x10000000u, 0, 0},
      // Falling by exactly one whole sample a frame from 1022: a chunk of eight or sixteen frames
      // whose last frame alone reads a slot its first writes.
      {Use::kChorus, 1, 0, 1024, 0x00200000u, 0x80200000u, 0, 128, 120},
      {Use::kChorus, kTop, kTop - 3, 1023, 0x00800000u, 0, 0x20000000u, 0, 0},
      {Use::kChorus, kTop + 1, kTop, 0, 0, 0, 0, 128, 127},
      {Use::kChorus, 2040, 0, 2038, 0x90000000u, 0x12345678u, 0xC0000000u, 100, 127},
      {Use::kChorus, 10, 12, 100000, 0x00400000u, 0, 0, 128, 96},
      {Use::kGlobal, 15872, 21328, 48, 30000, 0x7FFFFFF0u, 0x80000000u, 90, 96},
      {Use::kGlobal, 0, 0, 1023, 0x02000000u, 0, 0x40000000u, 128, 0},
      {Use::kGlobal, kGlobalTop, 9, 2038, 0x00020000u, 0xFFFF0000u, 0, 20, 127},
  };
  // Base delays 0 .. 20 on each side without modulation: every fallback edge of a lane width up
  // to 16.
  for (std::int32_t d = 0; d <= 20; ++d) {
    cases.push_back({d % 2 == 0 ? Use::kChorus : Use::kGlobal, d, 20 - d, 0, 0, 0, 0, 128, 127});
  }
  constexpr int kFrames = 1500;
  for (const Case& c : cases) {
    for (const int block : {3, 37, 128, 280}) {
      SCOPED_TRACE(testing::Message() << (c.use == Use::kChorus ? "chorus " : "global ")
                                      << c.delayLeft << " " << c.delayRight << " depth " << c.depth
                                      << " step " << c.step << ", block " << block);
      const Params p{c.amount, c.feedback, 0, 0, 0, 0, 64};
      Rig frameByFrame(c.use, p), blocks(c.use, p);
      for (Rig* rig : {&frameByFrame, &blocks}) {
        ModDelay& d = rig->unit;
        d.delayLeft = c.delayLeft;
        d.delayRight = c.delayRight;
        d.depth = c.depth;
        d.lfoStep = c.step;
        d.lfoPhase = c.phase;
        d.phaseOffset = c.offset;
        d.writePos = d.mask - 22;  // the writes wrap in the first chunks, one of them at mask - 6
        const std::vector<float> fill = noise(2 * rig->length(), 8);
        std::copy_n(fill.begin(), rig->length(), d.bufferLeft);
        std::copy_n(fill.begin() + rig->length(), rig->length(), d.bufferRight);
      }
      const std::vector<float> in =
          c.use == Use::kChorus ? noise(2 * kFrames, 9) : noise(kFrames, 9);
      std::vector<float> expected, actual;
      if (c.use == Use::kChorus) {
        expected = frameByFrame.render(in, 1);
        actual = blocks.render(in, block);
      } else {
        const std::vector<float> mix = noise(2 * kFrames, 10);
        expected = frameByFrame.renderGlobal(in, mix, 1);
        actual = blocks.renderGlobal(in, mix, block);
      }
      ASSERT_EQ(expected.size(), actual.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(floatBits(actual[i]), floatBits(expected[i])) << "sample " << i;
      }
      EXPECT_EQ(blocks.rings(), frameByFrame.rings());
      EXPECT_EQ(blocks.unit.writePos, frameByFrame.unit.writePos);
      EXPECT_EQ(blocks.unit.lfoPhase, frameByFrame.unit.lfoPhase);
    }
  }
}

}  // namespace
}  // namespace kqx
