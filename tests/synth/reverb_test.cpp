// The reverb: its coefficients against the closed forms, the impulse paths through each comb and
// all-pass, the cancelling combs, frozen damping, the unfiltered output at low cut 0 and the
// reset of a tail that underflowed, and the underflow decided from the operands against the flag.
#include "synth/effects/reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "dsp/patch_layout.h"
#include "dsp/rate_constants.h"
#include "dsp/synth_constants.h"
#include "dsp/underflow.h"

namespace kqx {
namespace {

constexpr double kBases[6] = {0.9663846f,  0.9581864f, 0.9537839f,
                              0.95093316f, 0.9942601f, 0.9980447f};
constexpr int kBlockSizes[] = {1, 97, 128, 280};

std::unique_ptr<Reverb> makeReverb(float time, float highCut, float lowCut, float volume,
                                   int sampleRate = kDefaultSampleRate) {
  auto reverb = std::make_unique<Reverb>();
  reverb->reset();
  const float p[reverb_field::kSize] = {time, highCut, lowCut, volume};
  reverb->set(p, makeRateConstants(sampleRate));
  return reverb;
}

// Reproducible noise in [-1, 1).
std::vector<float> noise(int count, std::uint32_t seed) {
  std::vector<float> v(static_cast<std::size_t>(count));
  for (float& s : v) {
    seed = seed * 1664525u + 1013904223u;
    s = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
  }
  return v;
}

// Runs the whole send through the reverb in blocks of `block` frames; returns the stereo output
// added to `mix` (zero unless given).
std::vector<float> run(Reverb& reverb, const std::vector<float>& send, int block,
                       std::vector<float> mix = {}) {
  const int frames = static_cast<int>(send.size());
  if (mix.empty()) mix.assign(2 * send.size(), 0.0f);
  for (int at = 0; at < frames; at += block) {
    reverb.render(send.data() + at, mix.data() + 2 * at, std::min(block, frames - at));
  }
  return mix;
}

TEST(Reverb, SetFollowsTheClosedForms) {
  struct Case {
    int rate;
    float time, highCut, lowCut, volume;
    double e, damping, lowCutCoefficient, inputGain;
  };
  const Case cases[] = {
      {44100, 63, 64, 0, 32, 1.0, 0.5, 0.0, 0.25},
      {44100, 127, 127, 127, 127, 0.25, 127.0 / 128, std::pow(127.0 / 128, 4), 127.0 / 128},
      {44100, 0, 0, 1, 0, 4096.0, 0.0, std::pow(1.0 / 128, 4), 0.0},
      {22050, 63, 32, 64, 64, 2.0, 0.5, 0.125, 0.5},  // SRF 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, reverbTime " << c.time);
    const auto r = makeReverb(c.time, c.highCut, c.lowCut, c.volume, c.rate);
    for (int i = 0; i < 6; ++i) {
      const double expected = std::pow(kBases[i], c.e);
      if (c.e == 1.0) {
        EXPECT_EQ(r->gains[i], static_cast<float>(kBases[i])) << i;
      } else if (expected < 1e-45) {
        EXPECT_EQ(r->gains[i], 0.0f) << i;
      } else {  // log2(base) rounded to single precision, scaled by e up to 4096
        EXPECT_NEAR(r->gains[i], expected, expected * 2e-6) << i;
      }
    }
    EXPECT_EQ(r->damping, static_cast<float>(c.damping));
    EXPECT_EQ(r->lowCutCoefficient, static_cast<float>(c.lowCutCoefficient));
    EXPECT_EQ(r->inputGain, static_cast<float>(c.inputGain));
  }
  EXPECT_NEAR(makeReverb(127, 0, 0, 0)->gains[0], 0.991488, 1e-6);
}

// Comb gains 0 at reverbTime 0: combs 1 and 3 hold the same low-passed input, combs 2 and 4 its
// exact negation, so the reverb adds exactly nothing, not even its 2^-18 offset.
TEST(Reverb, CancellingCombsAddNothingAtReverbTimeZero) {
  const std::vector<float> send = noise(5000, 7);
  const std::vector<float> mix = noise(10000, 8);
  for (const float damping : {127.0f, 40.0f}) {
    for (const int block : kBlockSizes) {
      const auto r = makeReverb(0, damping, 30, 127);
      EXPECT_EQ(run(*r, send, block, mix), mix) << damping << " " << block;
    }
  }
}

// Hand-set gains make each path a pure delay or a single all-pass: an impulse then reaches the
// output first at the sum of the ring lengths it passes, with the sign of its comb.
TEST(Reverb, ImpulseTakesEachCombAndAllPassPath) {
  struct Case {
    int comb;                  // the one comb with gain 0.5
    float allPass1, allPass2;  // all-pass gains; 0 is a pure delay of the ring length
    float first;               // output at the first arrival
    float second;              // with an all-pass running: output at the comb plus both rings
  };
  const Case cases[] = {
      {0, 0, 0, 0.5f, 0},            // comb 1 adds the input
      {1, 0, 0, -0.5f, 0},           // comb 2 subtracts it
      {2, 0, 0, 0.5f, 0},            // comb 3 adds it
      {3, 0, 0, -0.5f, 0},           // comb 4 subtracts it
      {0, 0.5f, 0, -0.25f, 0.375f},  // all-pass 1: -g a at once, a (1 - g^2) one ring later
      {0, 0, 0.5f, -0.25f, 0.375f},  // all-pass 2: the same
  };
  const int frames = 2600;
  std::vector<float> send(frames, 0.0f);
  send[0] = 1.0f;
  for (const Case& c : cases) {
    for (const int block : {97, 128}) {
      SCOPED_TRACE(testing::Message() << "comb " << c.comb + 1 << ", all-passes " << c.allPass1
                                      << " " << c.allPass2 << ", block " << block);
      auto r = makeReverb(0, 128, 0, 128);  // damping and input gain 1, no low cut
      std::fill(r->gains, r->gains + 6, 0.0f);
      r->gains[c.comb] = 0.5f;
      r->gains[4] = c.allPass1;
      r->gains[5] = c.allPass2;
      const std::vector<float> out = run(*r, send, block);
      for (int side = 0; side < 2; ++side) {
        const int* len = side == 0 ? kReverbLeftLengths : kReverbRightLengths;
        // An all-pass at gain 0 only delays by its ring; the running one answers at once.
        const int first = len[c.comb] + (c.allPass1 != 0   ? len[5]
                                         : c.allPass2 != 0 ? len[4]
                                                           : len[4] + len[5]);
        int firstNonZero = -1;
        for (int k = 0; k < frames && firstNonZero < 0; ++k) {
          if (out[2 * std::size_t(k) + side] != 0.0f) firstNonZero = k;
        }
        EXPECT_EQ(firstNonZero, first) << "side " << side;
        EXPECT_NEAR(out[2 * std::size_t(first) + side], c.first, 1e-5) << "side " << side;
        if (c.allPass1 != 0 || c.allPass2 != 0) {
          const std::size_t second = 2 * std::size_t(len[c.comb] + len[4] + len[5]) + side;
          EXPECT_NEAR(out[second], c.second, 1e-5) << "side " << side;
        }
      }
    }
  }
}

TEST(Reverb, BlockSizesDoNotChangeTheResult) {
  const std::vector<float> send = noise(6000, 11);
  const auto whole = makeReverb(90, 70, 20, 100);
  const std::vector<float> expected = run(*whole, send, 6000);
  for (const int block : kBlockSizes) {
    const auto r = makeReverb(90, 70, 20, 100);
    EXPECT_EQ(run(*r, send, block), expected) << block;
    EXPECT_EQ(std::memcmp(r.get(), whole.get(), sizeof(Reverb)), 0) << block;
  }
}

// Damping 0: the combs keep their states whatever comes in, and their rings fill with them.
TEST(Reverb, HighCutZeroFreezesTheCombs) {
  const auto r = makeReverb(80, 100, 0, 127);
  run(*r, noise(3000, 3), 128);
  const float p[reverb_field::kSize] = {80, 0, 0, 127};
  r->set(p, makeRateConstants(kDefaultSampleRate));
  float frozen[8];
  std::memcpy(frozen, r->combStates, sizeof frozen);
  run(*r, noise(3000, 4), 131);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(r->combStates[k], frozen[k]) << k;
  const float* rings[8] = {r->leftComb1,  r->leftComb2,  r->leftComb3,  r->leftComb4,
                           r->rightComb1, r->rightComb2, r->rightComb3, r->rightComb4};
  const int lengths[8] = {1309, 1635, 1811, 1926, 1327, 1631, 1833, 1901};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(std::count(rings[k], rings[k] + lengths[k], frozen[k]), lengths[k]) << k;
  }
}

// With no send the combs settle on the 2^-18 offset, comb k at +-2^-18 / (1 - g k); the
// all-passes pass that level at unity. Low cut 0 keeps it, any other low cut removes it.
TEST(Reverb, LowCutZeroLeavesTheOutputUnfiltered) {
  const std::vector<float> silence(200000, 0.0f);
  const auto open = makeReverb(20, 64, 0, 0);
  const auto cut = makeReverb(20, 64, 32, 0);
  const std::vector<float> a = run(*open, silence, 128);
  const std::vector<float> b = run(*cut, silence, 128);
  const float* g = open->gains;
  const double level = double(kDenormalOffset) * (1 / (1 - double(g[0])) - 1 / (1 - double(g[1])) +
                                                  1 / (1 - double(g[2])) - 1 / (1 - double(g[3])));
  ASSERT_GT(std::fabs(level), 1e-6);
  for (int side = 0; side < 2; ++side) {
    EXPECT_NEAR(a[a.size() - 2 + side], level, std::fabs(level) * 1e-4) << side;
    EXPECT_LT(std::fabs(b[b.size() - 2 + side]), std::fabs(level) * 1e-3) << side;
    EXPECT_EQ(open->lowCutStates[side], 0.0f) << side;
  }
}

// A send of -2^-18 / inputGain cancels the offset, so after an impulse the tail decays freely,
// halving per sample through the damping, into the subnormal range; the block in which that
// happens ends with the tail cleared. Without the cancellation the tail rests on the offset and
// is kept, even when an underflow was flagged before the block.
TEST(Reverb, UnderflowingTailIsCleared) {
  for (const int block : {64, 128, 131}) {
    SCOPED_TRACE(block);
    for (const bool cancel : {true, false}) {
      auto r = makeReverb(1, 64, 0, 64);  // comb gains about 1e-15, damping and input gain 0.5
      unsigned char settings[offsetof(Reverb, positions)];
      std::memcpy(settings, r.get(), sizeof settings);
      std::vector<float> send(static_cast<std::size_t>(block),
                              cancel ? -2.0f * kDenormalOffset : 0.0f);
      std::vector<float> mix(2 * send.size(), 0.0f);
      send[0] = 1.0f;
      bool cleared = false;
      for (int b = 0; b < 4 && !cleared; ++b) {
        std::feraiseexcept(FE_UNDERFLOW);  // from earlier in the block render: must not count
        r->render(send.data(), mix.data(), block);
        send[0] = send[1];
        cleared = std::all_of(r->positions, r->positions + 12, [](int p) { return p == 0; });
      }
      std::feclearexcept(FE_ALL_EXCEPT);
      EXPECT_EQ(cleared, cancel);
      const auto* tail = reinterpret_cast<const unsigned char*>(r->positions);
      const auto* end = reinterpret_cast<const unsigned char*>(r.get() + 1);
      EXPECT_EQ(std::all_of(tail, end, [](unsigned char c) { return c == 0; }), cancel);
      EXPECT_EQ(std::memcmp(r.get(), settings, sizeof settings), 0);
    }
  }
}

#if KQX_FP_FLAGS
// The underflow flag a single product raises here.
bool flagOf(float a, float b) {
  volatile float x = a, y = b;
  std::feclearexcept(FE_ALL_EXCEPT);
  volatile float p = x * y;
  static_cast<void>(p);
  const bool raised = std::fetestexcept(FE_UNDERFLOW) != 0;
  std::feclearexcept(FE_ALL_EXCEPT);
  return raised;
}

// Tininess counts after rounding, and an exact tiny product raises nothing: the cases at those
// edges, with both signs, zeros, infinities and NaN.
TEST(Underflow, ProductDecisionMatchesTheFlag) {
  struct Case {
    float a, b;
    bool underflows;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {FLT_MIN, 0.5f, false},                      // exact subnormal
      {0x1p-149f, 1.0f, false},                    // exact, smallest subnormal
      {0x3p-149f, 0.75f, true},                    // 2.25 * 2^-149, rounded
      {0x1p-140f, 0x1p-20f, true},                 // rounds to zero
      {-0x1p-140f, 0x1p-20f, true},                // to -0
      {0x1p-75f, 0x1p-75f, true},                  // 2^-150: a tie, to zero
      {0x1.000002p-75f, 0x1.000002p-75f, true},    // just above the tie, up to 2^-149
      {0x1.fffffep-1f, FLT_MIN, true},             // tiny after rounding, rounds to FLT_MIN
      {0x1.000002p-126f, 0x1.fffffep-1f, false},   // exact product just above FLT_MIN
      {0x1.000002p+0f, 0x1.fffffcp-127f, false},   // (1 - 2^-46) FLT_MIN: rounds up to it
      {-0x1.000002p+0f, 0x1.fffffcp-127f, false},  // likewise negative
      {0x1.8p-1f, 0x1p-125f, false},               // 1.5 FLT_MIN, normal
      {0.0f, 0x1p-140f, false},                    // exact zero
      {-0.0f, 1.0f, false},
      {inf, 0.0f, false},  // invalid, not underflow
      {nan, 0x1p-140f, false},
      {inf, 0x1p-149f, false},
      {0x1.234566p-70f, 0x1.abcdeep-70f, true},  // deep below, rounds to zero
      {0x1.234566p-63f, 0x1.abcdeep-70f, true},  // subnormal, inexact
      {3.0f, 4.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << c.a << " * " << c.b);
    EXPECT_EQ(flagOf(c.a, c.b), c.underflows);
    EXPECT_EQ(productUnderflows(c.a, c.b), c.underflows);
    bool noted = false;
    const float p = multiplyNotingUnderflow(c.a, c.b, noted);
    EXPECT_EQ(noted, c.underflows);
    if (!std::isnan(p)) {
      EXPECT_EQ(p, c.a * c.b);
    }
  }
}

// Random operands whose products fall around the subnormal range, where the decision is made.
TEST(Underflow, RandomProductsMatchTheFlag) {
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  int raised = 0;
  for (int i = 0; i < 1000000; ++i) {
    const std::uint32_t r = next();
    // Exponents summing to -126 +- 32; significands random; one operand subnormal now and then.
    const int ea = static_cast<int>(next() % 120) - 100;
    const int eb = -126 + static_cast<int>(next() % 64) - 32 - ea;
    float a = std::ldexp(1.0f + static_cast<float>(next() >> 9) * 0x1p-23f, ea);
    float b = std::ldexp(1.0f + static_cast<float>(next() >> 9) * 0x1p-23f, eb);
    if ((r & 0xF) == 0) b = std::ldexp(static_cast<float>(next() >> 9), -149);  // subnormal
    if (r & 0x10) a = -a;
    const bool flag = flagOf(a, b);
    raised += flag;
    bool noted = false;
    const float p = multiplyNotingUnderflow(a, b, noted);
    ASSERT_EQ(noted, flag) << std::hexfloat << a << " * " << b;
    ASSERT_EQ(productUnderflows(a, b), flag) << std::hexfloat << a << " * " << b;
    ASSERT_EQ(p, a * b);
  }
  // Both ways occur often enough for the comparison to mean something.
  EXPECT_GT(raised, 100000);
  EXPECT_LT(raised, 900000);
}

// Reverbs under random settings, driven by noise and then left to decay freely into the
// subnormal range: the render reading the flag and the one computing the decision keep the same
// bits and clear their tails in the same blocks.
TEST(Reverb, ComputedUnderflowResetsAtTheFlaggedBlocks) {
  std::uint32_t seed = 777;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  int clears = 0;
  for (int trial = 0; trial < 24; ++trial) {
    const float time = static_cast<float>(next() % 128);
    const float highCut = static_cast<float>(1 + next() % 127);
    const float lowCut = static_cast<float>(next() % 128);
    const float volume = static_cast<float>(16 << (next() % 3));  // input gain 1/8, 1/4, 1/2
    const int block = 1 + static_cast<int>(next() % 300);
    SCOPED_TRACE(testing::Message() << "time " << time << " high " << highCut << " low " << lowCut
                                    << " volume " << volume << " block " << block);
    auto flagged = makeReverb(time, highCut, lowCut, volume);
    auto computed = makeReverb(time, highCut, lowCut, volume);
    // A burst of noise, then a send that cancels the denormal offset.
    std::vector<float> send = noise(2000, next());
    send.resize(60000, -kDenormalOffset * 128.0f / volume);
    std::vector<float> mixA(2 * static_cast<std::size_t>(block)), mixB(mixA.size());
    for (int at = 0; at < static_cast<int>(send.size()); at += block) {
      const int n = std::min(block, static_cast<int>(send.size()) - at);
      std::fill(mixA.begin(), mixA.end(), 0.0f);
      std::fill(mixB.begin(), mixB.end(), 0.0f);
      flagged->render(send.data() + at, mixA.data(), n);
      computed->renderComputingUnderflow(send.data() + at, mixB.data(), n);
      ASSERT_EQ(std::memcmp(mixA.data(), mixB.data(), mixA.size() * sizeof(float)), 0) << at;
      ASSERT_EQ(std::memcmp(flagged.get(), computed.get(), sizeof(Reverb)), 0) << at;
      clears += std::all_of(flagged->positions, flagged->positions + 12,
                            [](std::int32_t p) { return p == 0; });
    }
  }
  std::feclearexcept(FE_ALL_EXCEPT);
  EXPECT_GT(clears, 0);
}
#endif

}  // namespace
}  // namespace kqx
