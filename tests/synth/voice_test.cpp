// The voice on its own: parameter application, note on under the restart modes, and the
// output stage (amplitude ramp, pan, the 2^-18 offset).
#include "synth/voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kqx {
namespace {

class Voice : public ::testing::Test {
 protected:
  SeedCounter seeds;
  RateConstants rates = makeRateConstants(44100);
  SynthVoice voice{};
  VoiceParams params{};

  void SetUp() override {
    seeds.setFixed(7);
    voice.reset(seeds);
    params[0] = 64;
    params[27] = 64;
  }
};

TEST_F(Voice, PanGains) {
  const struct {
    float pan, left, right;
  } cases[] = {
      {0, 1, 0},
      {64, std::sqrt(0.5f), std::sqrt(0.5f)},
      {127, std::sqrt(1.0f / 128), std::sqrt(127.0f / 128)},
      {128, 0, 1},
      {200, 0, std::sqrt(200.0f / 128)},  // an unmodulated byte past the scale: no NaN
  };
  for (const auto& c : cases) {
    params[0] = c.pan;
    voice.set(params, rates);
    EXPECT_EQ(voice.panLeft, c.left) << c.pan;
    EXPECT_EQ(voice.panRight, c.right) << c.pan;
  }
}

TEST_F(Voice, FilterBalance) {
  const struct {
    float balance, gain1, gain2;
  } cases[] = {
      {64, 1, 1},
      {0, 1, 0},
      {127, 1.0f / 64, 1},
      {32, 1, 0.5f},
      {63.75f, 1.00390625f, 1},  // rounds to 0: the first branch, gain 1 slightly above 1
      {63.25f, 1, 1 - 0.01171875f},
  };
  for (const auto& c : cases) {
    params[27] = c.balance;
    voice.set(params, rates);
    EXPECT_EQ(voice.filterGain1, c.gain1) << c.balance;
    EXPECT_EQ(voice.filterGain2, c.gain2) << c.balance;
  }
}

TEST_F(Voice, NoteOnUnderEachRestartMode) {
  const struct {
    float mode;
    bool phasesZero, levelsZero;
  } cases[] = {{0, false, false}, {1, true, false}, {3, true, false}, {2, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    params[58] = c.mode;
    params[1] = 70;  // transpose +6
    voice.set(params, rates);
    for (Oscillator& o : voice.oscillators) o.phase = 12345;
    voice.oscillators[1].noiseSeed = 99;
    for (Envelope& e : voice.envelopes) e.level = 50, e.state = EnvelopeState::release;
    voice.amp = 0.75f;
    voice.gate = 0;

    voice.noteOn(60, 90);
    EXPECT_EQ(voice.note, 60);
    EXPECT_EQ(voice.velocity, 90.0f);
    EXPECT_EQ(voice.gate, 1);
    EXPECT_EQ(voice.oscillators[2].basePitch, 66.0f);
    EXPECT_EQ(voice.oscillators[0].phase, c.phasesZero ? 0u : 12345u);
    EXPECT_EQ(voice.oscillators[1].noiseSeed, c.levelsZero ? 0xBAADF00Du : 99u);
    for (const Envelope& e : voice.envelopes) {
      EXPECT_EQ(e.state, EnvelopeState::attack);
      EXPECT_EQ(e.level, c.levelsZero ? 0.0f : 50.0f);
    }
    EXPECT_EQ(voice.amp, c.levelsZero ? 0.0f : 0.75f);
  }
}

TEST_F(Voice, AmplitudeRampsLinearlyToEnvelopeOneAcrossTheBlock) {
  params[32] = 0;    // attack 0: full level at the first tick
  params[37] = 127;  // amount 127/128
  voice.set(params, rates);
  voice.noteOn(60, 100);
  voice.tick(rates.blockReciprocal);
  const int n = rates.blockSize;
  const float target = 127.0f / 128;
  const float step = target / 128;  // exact: 127 * 2^-14

  std::vector<float> ones(n, 1.0f), channel(2 * n, 0.0f);
  voice.addToChannel(ones.data(), channel.data(), n);
  for (int k = 0; k < n; ++k) {
    // k * step is exact, so the accumulated ramp must hit it exactly.
    ASSERT_EQ(channel[2 * k], static_cast<float>(k) * step * voice.panLeft + kDenormalOffset);
    ASSERT_EQ(channel[2 * k + 1], static_cast<float>(k) * step * voice.panRight + kDenormalOffset);
  }
  EXPECT_EQ(voice.amp, target);

  std::vector<float> silence(n, 0.0f);
  voice.addToChannel(silence.data(), channel.data(), n);
  EXPECT_EQ(channel[2 * (n - 1)],
            (static_cast<float>(n - 1) * step * voice.panLeft + kDenormalOffset) + kDenormalOffset);
}

TEST_F(Voice, SourcesAreTheVoicesOwn) {
  voice.noteOn(72, 33);
  voice.envelopes[1].out = 5;
  voice.lfos[0].out = -6;
  const ModSources s = voice.sources();
  EXPECT_EQ(s.velocity, 33.0f);
  EXPECT_EQ(s.note, 72);
  EXPECT_EQ(s.envelope2, 5.0f);
  EXPECT_EQ(s.lfo1, -6.0f);
}

}  // namespace
}  // namespace kqx
