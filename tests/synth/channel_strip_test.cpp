// The channel strip's mixing: bus returns before the effects, sends and the main mix after them,
// with the gains each one is scaled by.
#include "synth/effects/channel_strip.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "dsp/rate_constants.h"
#include "dsp/synth_constants.h"
#include "simd_paths.h"
#include "synth/block_render.h"
#include "synth/effects/dc_filter.h"
#include "synth_test_support.h"

namespace kqx {
namespace {

constexpr int kFrames = 37;

struct StripRun {
  std::vector<float> channel, mainMix, reverb, delay, busA, busB, scratch;
  std::vector<float> processed;  // the channel after the strip's two DC filters (units are off)
};

// Renders one block of a ramp through a strip set from `params` (29 ChannelParams), with bus A
// holding `busAValue` on entry.
StripRun runStrip(const std::array<float, kChannelParamCount>& params, float busAValue) {
  const RateConstants rates = makeRateConstants(44100);
  ChannelStrip strip{};
  strip.set(params.data(), rates);
  StripRun run;
  run.channel.resize(2 * kFrames);
  for (int i = 0; i < 2 * kFrames; ++i) run.channel[std::size_t(i)] = 0.01f * float(i % 23) - 0.1f;
  run.mainMix.assign(2 * kFrames, 0.0f);
  run.reverb.assign(kFrames, 0.0f);
  run.delay.assign(kFrames, 0.0f);
  run.busA.assign(2 * kFrames, busAValue);
  run.busB.assign(2 * kFrames, 0.0f);
  run.scratch.assign(4 * kMaxBlockSize, 0.0f);

  run.processed = run.channel;
  const float returnGain = params[patch::inChannelSet(patch::kBusAReturn)] / 128.0f;
  if (returnGain != 0.0f)
    for (float& s : run.processed) s = s + busAValue * returnGain;
  DcFilter input{}, post{};
  input.renderStereo(run.processed.data(), run.processed.data(), kFrames, rates.dcCoefficient);
  post.renderStereo(run.processed.data(), run.processed.data(), kFrames, rates.dcCoefficient);

  strip.render(run.channel.data(), kFrames,
               {run.mainMix.data(), run.reverb.data(), run.delay.data(), run.busA.data(),
                run.busB.data(), run.scratch.data()},
               rates);
  return run;
}

TEST(ChannelStrip, SendsAndMainMixUseTheirGains) {
  struct Case {
    float volume, reverbSend, delaySend, busASend, busAReturn;
  };
  const Case cases[] = {
      {100, 64, 32, 0, 0},
      {0, 127, 127, 64, 0},  // volume 0 silences the main mix and both sends, not the bus sends
      {128, 0, 0, 127, 96},
  };
  for (const Case& c : cases) {
    std::array<float, kChannelParamCount> params{};
    const auto at = [&params](int byte) -> float& { return params[patch::inChannelSet(byte)]; };
    at(patch::kChorus + delay_field::kAmount) = 64;  // chorus off; the other units are off at 0
    at(patch::kChannelVolume) = c.volume;
    at(patch::kBusAReturn) = c.busAReturn;
    at(patch::kBusASend) = c.busASend;
    at(patch::kReverbSend) = c.reverbSend;
    at(patch::kDelaySend) = c.delaySend;
    const float busAValue = 0.25f;
    const StripRun run = runStrip(params, busAValue);
    const float v = c.volume / 128.0f * 0.6f;
    const float reverbGain = c.reverbSend / 128.0f * 0.6f * v;
    const float delayGain = c.delaySend / 128.0f * 0.6f * v;
    const float busGain = c.busASend / 128.0f * 0.6f;
    for (int k = 0; k < kFrames; ++k) {
      const float left = run.processed[2 * std::size_t(k)];
      const float right = run.processed[2 * std::size_t(k) + 1];
      EXPECT_EQ(run.channel[2 * std::size_t(k)], left);
      EXPECT_EQ(run.mainMix[2 * std::size_t(k)], 0.0f + left * v);
      EXPECT_EQ(run.mainMix[2 * std::size_t(k) + 1], 0.0f + right * v);
      EXPECT_EQ(run.reverb[std::size_t(k)], 0.0f + (left + right) * reverbGain);
      EXPECT_EQ(run.delay[std::size_t(k)], 0.0f + (left + right) * delayGain);
      const float busOut = c.busASend == 0 ? busAValue : busAValue + left * busGain;
      EXPECT_EQ(run.busA[2 * std::size_t(k)], busOut);
      EXPECT_EQ(run.busB[2 * std::size_t(k)], 0.0f);
    }
  }
}

}  // namespace
}  // namespace kqx

namespace kqx::test {
namespace {

// Channels render in index order and the buses are cleared at every block: what channel 5 sends
// into bus A reaches channel 7's return in the same block, never channel 3's.
TEST(ChannelStrip, BusSendsReachOnlyHigherChannels) {
  TestPatch sender;  // a loud sine, heard only through bus A
  const int osc = patch::oscillator(0);
  sender.set(patch::kPolyphony, 4)
      .set(patch::kTranspose, 64)
      .set(osc + osc_field::kMode, 3)
      .set(osc + osc_field::kTranspose, 64)
      .set(osc + osc_field::kLevel, 127)
      .env(0, env_field::kSustain, 127);
  sender.set(patch::kChorus + delay_field::kAmount, 64)
      .env(0, env_field::kSustainSlope, 64)
      .env(0, env_field::kAmount, 127)
      .set(patch::kChannelVolume, 0)
      .set(patch::kBusASend, 127);
  TestPatch receiver;  // silent voices that return bus A
  receiver.set(patch::kPolyphony, 4)
      .env(0, env_field::kSustain, 127)
      .env(0, env_field::kSustainSlope, 64);
  receiver.set(patch::kChorus + delay_field::kAmount, 64)
      .env(0, env_field::kAmount, 127)
      .set(patch::kChannelVolume, 100)
      .set(patch::kBusAReturn, 127);
  SynthHarness h{{sender, receiver}};
  SynthSetGlobals(h.synth(),
                  std::array<std::uint8_t, kGlobalParamsSize>{
                      0, 0, 0, 0, 64, 64, 0, 0, 0, 0, 64, 0, 127, 0, 0, 0, 0, 127, 0, 0, 0, 64}
                      .data());
  h.send({0xC3, 1, 0xC7, 1, 0x95, 69, 100, 0x93, 60, 100, 0x97, 60, 100, 0xFD});
  float low = 0, high = 0, right = 0;
  for (int block = 0; block < 20; ++block) {
    h.render(128);
    SynthGetChannelLevel(h.synth(), 3, &low, &right);
    SynthGetChannelLevel(h.synth(), 7, &high, &right);
  }
  EXPECT_GT(high, 0.1f);
  EXPECT_LT(low, 1e-4f);
}

// Strips rendered together (their DC filters side by side, both in one pass where the middle
// passes the signal through) and one after the other, with a channel for each kind of middle in
// the same blocks: none of its units on, at either effect order, and each unit on.
TEST(ChannelStrip, TogetherMatchesOneByOneWithEveryKindOfMiddle) {
  TestPatch base;
  base.set(patch::kPolyphony, 4)
      .set(patch::kPan, 64)
      .set(patch::kChannelVolume, 100)
      .osc(0, osc_field::kMode, 1)
      .osc(0, osc_field::kTranspose, 64)
      .osc(0, osc_field::kLevel, 100)
      .env(0, env_field::kSustain, 127)
      .env(0, env_field::kAmount, 127);
  const int dist = patch::kChannelDistortion;
  std::vector<TestPatch> patches(7, base);
  patches[1].set(patch::kEffectOrder, 1).set(patch::kChorus + delay_field::kAmount, 64);
  patches[2].set(patch::kEffectOrder, 1).set(patch::kChorus + delay_field::kAmount, 20);
  patches[3].set(patch::kCompressor + comp_field::kMode, 1);
  patches[4].set(patch::kBoost, 80);
  patches[5].set(dist + dist_field::kMode, 1).set(dist + dist_field::kInGain, 60);
  patches[6].set(dist + dist_field::kMode, 14);  // out of range: off
  for (const SimdPath path : test::availableSimdPaths()) {
    SCOPED_TRACE(simdPathName(path));
    const test::ScopedSimdPath scoped(path);
    SynthHarness together{patches}, oneByOne{patches};
    for (SynthHarness* h : {&together, &oneByOne}) {
      for (int c = 0; c < 7; ++c) {
        h->send({0xC0 + c, c, 0x90 + c, 50 + 3 * c, 100, 0xFD});
      }
    }
    const std::size_t mixBytes = 2 * std::size_t(together.core().rates.blockSize) * sizeof(float);
    for (int b = 0; b < 24; ++b) {
      blockTick(together.synth());
      renderBlock(together.synth(), VoiceRendering::lanes);
      blockTick(oneByOne.synth());
      renderBlock(oneByOne.synth(), VoiceRendering::oneByOne);
      ASSERT_EQ(std::memcmp(together.core().work.mainMix.data(),
                            oneByOne.core().work.mainMix.data(), mixBytes),
                0)
          << "block " << b;
      for (int c = 0; c < 7; ++c) {
        const ChannelStrip& x = together.core().channels[c];
        const ChannelStrip& y = oneByOne.core().channels[c];
        ASSERT_EQ(std::memcmp(&x.inputDc, &y.inputDc, sizeof x.inputDc), 0) << b << " " << c;
        ASSERT_EQ(std::memcmp(&x.postDc, &y.postDc, sizeof x.postDc), 0) << b << " " << c;
      }
    }
  }
}

}  // namespace
}  // namespace kqx::test
