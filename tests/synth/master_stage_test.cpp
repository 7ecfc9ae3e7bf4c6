// The master stage: the master cut against its closed forms and its bit-exact bypass, the order
// of the stage's units, and SynthSetGlobals before and after a reset message.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "synth/effects/global_effects.h"
#include "synth/effects/master_cut.h"
#include "synth_test_support.h"

namespace kqx::test {
namespace {

using Globals = std::array<std::uint8_t, kGlobalParamsSize>;

// Reverb on, delay on, low cut 20, high cut 90, compressor in peak mode without look-ahead.
constexpr Globals kBusyGlobals = {70, 80, 10, 100, 90, 80, 20,  30, 40, 50, 64,
                                  20, 90, 1,  0,   0,  0,  100, 64, 60, 60, 64};

void setGlobals(SynthHarness& h, const Globals& g) {
  SynthSetGlobals(h.synth(), g.data());
}

TEST(MasterCut, CoefficientsFollowTheBytes) {
  struct Case {
    std::uint8_t lowCut, highCut;
    float low, high;
  };
  const Case cases[] = {
      {0, 127, 1.0f / 16384, 1.0f},
      {127, 126, 1.0f, 16129.0f / 16384},  // (127/128)^2
      {63, 0, 0.25f, 1.0f / 16384},
      {255, 255, 1.0f, 1.0f},  // bytes above 127 read as 127
  };
  SynthHarness h{{}};
  for (const Case& c : cases) {
    // Every other byte at the top of its range too: the whole stage must take it (the sanitizer
    // build checks the conversions to integers).
    Globals g;
    g.fill(c.lowCut == 255 ? 255 : 0);
    g[globals::kLowCut] = c.lowCut;
    g[globals::kHighCut] = c.highCut;
    setGlobals(h, g);
    EXPECT_EQ(h.core().globals.cut.lowCut, c.low) << int(c.lowCut);
    EXPECT_EQ(h.core().globals.cut.highCut, c.high) << int(c.highCut);
    h.render(300);
  }
}

// Step 1 on the left and -0.5 on the right from cleared states, in blocks of several sizes.
TEST(MasterCut, StepResponsesFollowTheClosedForms) {
  struct Case {
    float lowCut, highCut;
    std::function<double(int)> expected;  // left output at frame k
  };
  const double high = 16129.0 / 16384;
  const Case cases[] = {
      {1.0f / 16384, 1.0f, [](int k) { return std::pow(1 - 1.0 / 16384, k); }},
      {0.0f, 16129.0f / 16384, [high](int k) { return 1 - std::pow(1 - high, k + 1); }},
      // Both running: the high cut smooths the low cut's output (1 - low)^k.
      {1.0f / 16384, 0.25f,
       [](int k) {
         const double a = 0.75, b = 1 - 1.0 / 16384;
         return 0.25 * (std::pow(b, k + 1) - std::pow(a, k + 1)) / (b - a);
       }},
      // At 1.0 the low cut outputs the difference of successive samples.
      {1.0f, 1.0f, [](int k) { return k == 0 ? 1.0 : 0.0; }},
  };
  const int frames = 600;
  for (const Case& c : cases) {
    for (const int block : {1, 37, 128}) {
      MasterCut cut{};
      cut.lowCut = c.lowCut;
      cut.highCut = c.highCut;
      std::vector<float> x(2 * frames);
      for (int k = 0; k < frames; ++k) {
        x[2 * std::size_t(k)] = 1.0f;
        x[2 * std::size_t(k) + 1] = -0.5f;
      }
      for (int at = 0; at < frames; at += block) {
        cut.render(x.data() + 2 * at, std::min(block, frames - at));
      }
      for (int k = 0; k < frames; ++k) {
        const double e = c.expected(k);
        ASSERT_NEAR(x[2 * std::size_t(k)], e, 1e-6) << c.lowCut << " " << c.highCut << " " << k;
        ASSERT_NEAR(x[2 * std::size_t(k) + 1], -0.5 * e, 1e-6) << k;
      }
    }
  }
}

// highCut 127 skips the high cut: the output is exactly the low cut's difference signal and the
// high-cut states do not move. Running it at 1.0 instead would round through the state.
TEST(MasterCut, HighCut127BypassesBitExactly) {
  MasterCut cut{};
  cut.set(0.0f, 127.0f);
  cut.highLeft = 0.3f;
  cut.highRight = -0.7f;
  std::vector<float> x(2 * 500);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.37f * float(i)) + 0.25f;
  std::vector<float> y = x;
  for (int at = 0; at < 500; at += 37) cut.render(y.data() + 2 * at, std::min(37, 500 - at));
  float low[2] = {0.0f, 0.0f};
  for (std::size_t i = 0; i < x.size(); ++i) {
    const float t = x[i] - low[i % 2];
    low[i % 2] = low[i % 2] + t * (1.0f / 16384);
    ASSERT_EQ(y[i], t) << i;
  }
  EXPECT_EQ(cut.highLeft, 0.3f);
  EXPECT_EQ(cut.highRight, -0.7f);
}

// The whole stage against its units run by hand in the stated order, bit-exactly, on a step.
// The same units with the DC filter and the cut swapped give a different result, so the check
// sees that order.
TEST(MasterStage, RunsReverbDelayDcCutCompressorInOrder) {
  const RateConstants rates = makeRateConstants(kDefaultSampleRate);
  std::vector<float> rings(2 * kGlobalDelayLength, 0.0f);
  auto stage = std::make_unique<GlobalEffects>();
  stage->reset(rings.data(), rings.data() + kGlobalDelayLength);
  stage->set(kBusyGlobals.data(), rates);

  for (const bool swap : {false, true}) {
    std::vector<float> refRings = rings;
    auto stageCopy = std::make_unique<GlobalEffects>(*stage);
    auto ref = std::make_unique<GlobalEffects>(*stage);
    std::vector<float> copyRings = rings;
    stageCopy->delay.assign(copyRings.data(), copyRings.data() + kGlobalDelayLength,
                            kGlobalDelayLength - 1);
    ref->delay.assign(refRings.data(), refRings.data() + kGlobalDelayLength,
                      kGlobalDelayLength - 1);
    std::vector<float> scratch(2 * kMaxBlockSize);
    for (const int n : {128, 97, 128}) {
      std::vector<float> mix(2 * std::size_t(n)), reverbSend(n, 0.3f), delaySend(n, 0.2f);
      for (int k = 0; k < n; ++k) {
        mix[2 * std::size_t(k)] = 0.5f;
        mix[2 * std::size_t(k) + 1] = -0.25f;
      }
      std::vector<float> expected = mix;
      stageCopy->render(mix.data(), reverbSend.data(), delaySend.data(), scratch.data(), n, rates);

      float* e = expected.data();
      ref->reverb.render(reverbSend.data(), e, n);
      ref->delay.renderGlobal(delaySend.data(), e, n);
      if (swap) ref->cut.render(e, n);
      ref->dcFilter.renderStereo(e, e, n, rates.dcCoefficient);
      if (!swap) ref->cut.render(e, n);
      ref->compressor.render(e, n, scratch.data());
      if (swap) {
        EXPECT_NE(mix, expected) << n;
      } else {
        EXPECT_EQ(mix, expected) << n;
      }
    }
  }
}

// A loud sine on channel 0 with some reverb send.
std::vector<TestPatch> sinePatch() {
  TestPatch p;
  const int osc = patch::oscillator(0);
  p.set(patch::kPolyphony, 4).set(osc + osc_field::kMode, 3).set(osc + osc_field::kTranspose, 64);
  p.set(osc + osc_field::kLevel, 127).env(0, env_field::kSustain, 127);
  p.env(0, env_field::kSustainSlope, 64)
      .env(0, env_field::kAmount, 127)
      .set(patch::kChannelVolume, 100)
      .set(patch::kReverbSend, 90);
  p.set(patch::kChorus + delay_field::kAmount, 64);
  return {p};
}

float peakOf(const std::vector<float>& block) {
  float peak = 0.0f;
  for (const float s : block) peak = std::max(peak, std::fabs(s));
  return peak;
}

// Until SynthSetGlobals the reverb's gains are zero, the master compressor is in mode 2 with
// output gain 0 and the master cut is all zero, so the master output is silent; a reset message
// brings that state back.
TEST(SynthSetGlobals, MasterIsSilentUntilSetAndAgainAfterAReset) {
  SynthHarness h{sinePatch()};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "after SynthInit" : "after the reset message");
    const GlobalEffects& g = h.core().globals;
    EXPECT_TRUE(std::all_of(g.params.begin(), g.params.end(), [](float p) { return p == 0; }));
    const auto* reverb = reinterpret_cast<const unsigned char*>(&g.reverb);
    EXPECT_TRUE(std::all_of(reverb, reverb + sizeof g.reverb, [](unsigned char c) { return !c; }));
    EXPECT_EQ(g.compressor.mode, 2);
    EXPECT_EQ(g.compressor.outGain, 0.0f);
    const MasterCut zero{};
    EXPECT_EQ(std::memcmp(&g.cut, &zero, sizeof zero), 0);

    h.send({0x90, 60, 100, 0xFD});
    EXPECT_EQ(peakOf(h.render(1000)), 0.0f);
    float left = 0, right = 0;
    SynthGetChannelLevel(h.synth(), 0, &left, &right);
    EXPECT_GT(left, 0.01f);  // the channel plays; only the master stage holds it back

    setGlobals(h, kBusyGlobals);
    EXPECT_GT(peakOf(h.render(1000)), 1e-4f);  // far above the 2^-18 offsets
    for (int i = 0; i < kGlobalParamsSize; ++i) EXPECT_EQ(g.params[i], float(kBusyGlobals[i]));
    h.send({0xFF, 0xFD});
  }
}

// A new GlobalParams block changes coefficients only: the reverb's tail, the filter states and
// the delay's rings are kept.
TEST(SynthSetGlobals, NewParametersKeepTheTails) {
  SynthHarness h{sinePatch()};
  setGlobals(h, kBusyGlobals);
  h.send({0x90, 60, 100, 0xFD});
  h.render(3000);
  const auto before = std::make_unique<GlobalEffects>(h.core().globals);
  const std::vector<float> rings(&h.core().globalDelayRings[0][0],
                                 &h.core().globalDelayRings[0][0] + 2 * kGlobalDelayLength);
  Globals other = kBusyGlobals;
  other[globals::kReverbTime] = 30;
  other[globals::kLowCut] = 50;
  other[globals::kHighCut] = 110;
  setGlobals(h, other);
  const GlobalEffects& g = h.core().globals;
  EXPECT_NE(g.reverb.gains[0], before->reverb.gains[0]);
  EXPECT_EQ(g.cut.lowCut, (51.0f / 128) * (51.0f / 128));
  EXPECT_EQ(g.cut.highCut, (111.0f / 128) * (111.0f / 128));
  const std::size_t tail = offsetof(Reverb, positions);
  EXPECT_EQ(
      std::memcmp(reinterpret_cast<const char*>(&g.reverb) + tail,
                  reinterpret_cast<const char*>(&before->reverb) + tail, sizeof(Reverb) - tail),
      0);
  EXPECT_EQ(std::memcmp(&g.dcFilter, &before->dcFilter, sizeof(DcFilter)), 0);
  EXPECT_EQ(g.cut.lowLeft, before->cut.lowLeft);
  EXPECT_EQ(g.cut.highRight, before->cut.highRight);
  EXPECT_EQ(std::memcmp(rings.data(), h.core().globalDelayRings, rings.size() * sizeof(float)), 0);
}

// Global bytes are seven-bit: a damaged file's 255 reads as 127 and renders exactly as 127 does,
// where the raw value would push the reverb damping and the master filters past 1 and diverge.
TEST(SynthSetGlobals, BytesAbove127ReadAs127) {
  Globals high = kBusyGlobals;
  Globals clamped = kBusyGlobals;
  for (const int i : {globals::kReverbTime, globals::kReverbHighCut, globals::kReverbLowCut,
                      globals::kReverbVolume, globals::kLowCut, globals::kHighCut}) {
    high[i] = 255;
    clamped[i] = 127;
  }
  SynthHarness a{sinePatch()};
  SynthHarness b{sinePatch()};
  setGlobals(a, high);
  setGlobals(b, clamped);
  for (int i = 0; i < kGlobalParamsSize; ++i) {
    EXPECT_EQ(a.core().globals.params[i], float(clamped[i]));
  }
  a.send({0x90, 60, 127, 0xFD});
  b.send({0x90, 60, 127, 0xFD});
  const std::vector<float> out = a.render(44100);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return std::isfinite(x); }));
  EXPECT_EQ(out, b.render(44100));
}

}  // namespace
}  // namespace kqx::test
