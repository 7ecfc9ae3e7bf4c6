// The render loop: block size, hand-out of a block across calls, block tick order, voice
// freeing, level readings and the floating-point environment.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <array>
#include <atomic>
#include <cfenv>
#include <cstring>
#include <thread>
#include <vector>

#include "synth/effects/level_meter.h"
#include "synth_test_support.h"

namespace kqx {
namespace {

using test::SynthHarness;
using test::TestPatch;

constexpr float kFall = 0.99989998f;

// Envelope 1 all zero: full level at the first tick, 0 at the second, off at the third.
std::vector<TestPatch> shortNotePatch() {
  TestPatch p;
  p.set(patch::kPolyphony, 16)
      .set(patch::kChorus + delay_field::kAmount, 64);  // chorus off: no extra delay
  return {p};
}

TEST(Render, BlockSizeFollowsTheSampleRate) {
  const struct {
    int rate, blockSize;
  } cases[] = {{44100, 128}, {48000, 140}, {22050, 64}, {96000, 279}, {8000, 24}};
  auto synth = SynthCreate();
  for (const auto& c : cases) {
    SynthInit(*synth, {}, c.rate);
    EXPECT_EQ(SynthGetBlockSize(*synth), c.blockSize) << c.rate;
    EXPECT_EQ(synth->core.rates.blockReciprocal, 1.0f / static_cast<float>(c.blockSize));
  }
}

// Fills the main mix of the block being handed out with its frame numbers, so that every frame
// shows where it came from; a block rendered afresh holds zeros instead.
void markBlock(SynthCore& core) {
  for (int i = 0; i < 2 * core.rates.blockSize; ++i) {
    core.work.mainMix[i] = static_cast<float>(i / 2) + (i % 2 ? 0.5f : 0.0f);
  }
}

// 1 + 99 frames, then events, then 28 frames: all 128 come from one block.
TEST(Render, ABlockIsHandedOutAcrossCallsUnchanged) {
  SynthHarness h{shortNotePatch()};
  h.render(1);
  markBlock(h.core());
  const std::vector<float> a = h.render(99);
  for (int k = 0; k < 99; ++k) {
    ASSERT_EQ(a[2 * k], static_cast<float>(k + 1));
    ASSERT_EQ(a[2 * k + 1], static_cast<float>(k + 1) + 0.5f);
  }
  h.send({0x90, 60, 100, 0xFD});  // events act from the next block on
  const std::vector<float> b = h.render(30);
  for (int k = 0; k < 28; ++k) ASSERT_EQ(b[2 * k], static_cast<float>(k + 100));
  EXPECT_EQ(b[56], 0.0f);  // frame 128 starts a new block, preceded by its block tick
  EXPECT_EQ(h.core().voices[0].envelopes[0].level, 128.0f);
  EXPECT_EQ(h.core().framesLeft, 126);
}

TEST(Render, ResetMessageDiscardsTheRestOfTheBlock) {
  SynthHarness h{shortNotePatch()};
  h.render(100);
  markBlock(h.core());
  h.send({0xFF, 0xFD});
  EXPECT_EQ(h.core().framesLeft, 0);
  const std::vector<float> out = h.render(28);
  for (const float s : out) ASSERT_EQ(s, 0.0f);
  EXPECT_EQ(h.core().framesLeft, 100);
}

TEST(Render, SplitOutputsAndTheAddFlag) {
  SynthHarness h{shortNotePatch()};
  h.render(1);
  markBlock(h.core());
  std::vector<float> left(10, 1000.0f), right(10, 2000.0f), inter(20, 3000.0f);
  SynthRender(h.synth(), left.data(), 5, right.data(), 0);
  SynthRender(h.synth(), left.data() + 5, 5, right.data() + 5, 1);
  SynthRender(h.synth(), inter.data(), 10, nullptr, 1);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(left[k], static_cast<float>(k + 1));
    EXPECT_EQ(right[k], static_cast<float>(k + 1) + 0.5f);
    EXPECT_EQ(left[k + 5], 1000.0f + static_cast<float>(k + 6));
    EXPECT_EQ(right[k + 5], 2000.0f + static_cast<float>(k + 6) + 0.5f);
  }
  for (int k = 0; k < 10; ++k) EXPECT_EQ(inter[2 * k], 3000.0f + static_cast<float>(k + 11));
}

TEST(Render, EndedVoiceIsFreedAndItsChannelReadsZeroFromThatBlock) {
  SynthHarness h{shortNotePatch()};
  h.send({0x92, 60, 100, 0x92, 64, 100, 0xFD});
  // Voices whose oscillators add nothing still leave their 2^-18 offsets in the channel buffer;
  // what the strip's DC filter lets through reads above 0 until the voices end.
  const int voicesPerBlock[] = {2, 2, 0, 0};
  for (const int voices : voicesPerBlock) {
    h.render(128);
    EXPECT_EQ(h.voicesOn(2), voices);
    float left = -1, right = -1;
    SynthGetChannelLevel(h.synth(), 2, &left, &right);
    if (voices > 0) {
      EXPECT_GT(left, 0.0f);
      EXPECT_GT(right, 0.0f);
      EXPECT_LE(left, 2 * kDenormalOffset);
    } else {
      EXPECT_EQ(left, 0.0f);
      EXPECT_EQ(right, 0.0f);
    }
  }
  EXPECT_EQ(h.core().voiceMap[0], -1);
  EXPECT_EQ(h.core().voices[0].envelopes[0].state, EnvelopeState::off);
}

TEST(Render, ModulationSourcesLagOneBlockForVoicesButNotForChannels) {
  // Envelope 1 rises by 2 per block at amount 64, so its output after tick b is b. It modulates
  // a voice parameter and a channel parameter with scale 63/64.
  TestPatch p;
  p.set(patch::kPolyphony, 8).env(0, env_field::kAttack, 64).env(0, env_field::kSustain, 127);
  p.env(0, env_field::kSustainSlope, 64).env(0, env_field::kAmount, 64);
  p.mod(8, 127, patch::kFilterBalance).mod(8, 127, patch::kChannelVolume);
  SynthHarness h{{p}};
  h.send({0x90, 60, 100, 0xFD});
  for (int b = 1; b <= 3; ++b) {
    h.render(128);
    EXPECT_EQ(h.core().voiceParams[0][patch::kFilterBalance], static_cast<float>(b - 1) * 63 / 64);
    EXPECT_EQ(h.core().channelParams[0][patch::inChannelSet(patch::kChannelVolume)],
              static_cast<float>(b) * 63 / 64);
  }
}

TEST(Render, ChannelSourcesComeFromItsLastVoiceWhereverItPlays) {
  TestPatch p;
  p.set(patch::kPolyphony, 8).mod(0, 127, patch::kChannelVolume);  // velocity
  TestPatch q = p;
  SynthHarness h{{p, q}};
  h.send({0x91, 50, 100, 0x90, 60, 64, 0xFD});  // voice 0 for channel 1, voice 1 for channel 0
  h.render(128);
  EXPECT_EQ(h.core().channelParams[0][patch::inChannelSet(patch::kChannelVolume)], 63.0f);
  h.send({0xC0, 1, 0x92, 60, 32, 0xFD});  // voice 1 is freed, then taken by channel 2
  h.render(128);
  EXPECT_EQ(h.core().lastVoice[0], 1);
  EXPECT_EQ(h.core().channelParams[0][patch::inChannelSet(patch::kChannelVolume)], 31.5f);
}

TEST(Render, ControllerSevenReads127UntilChanged) {
  TestPatch p;
  p.set(patch::kPolyphony, 8).mod(7, 96, patch::kPan);
  SynthHarness h{{p}};
  h.send({0x90, 60, 100, 0xFD});
  h.render(128);  // a note on builds only what it applies; the block builds the whole set
  EXPECT_EQ(h.core().voiceParams[0][patch::kPan], 63.5f);
  h.send({0xB0, 7, 20, 0xFD});
  h.render(128);
  EXPECT_EQ(h.core().voiceParams[0][patch::kPan], 10.0f);
}

TEST(LevelMeter, HoldsPeaksAndFallsPerSample) {
  LevelMeter m{};
  const float block[] = {0.5f, -0.25f, 0.0f, 0.0f, -0.125f, 0.0f};
  m.update(block, 3);
  EXPECT_EQ(m.left, 0.5f * kFall * kFall * kFall);
  EXPECT_EQ(m.right, 0.25f * kFall * kFall * kFall);
  const float louder[] = {0.0f, 0.0f, 0.0f, 1.0f};
  m.update(louder, 2);
  EXPECT_EQ(m.right, 1.0f * kFall);
}

// A patch whose per-block arithmetic rounds differently under another rounding mode.
std::vector<TestPatch> busyPatch() {
  TestPatch p;
  p.set(patch::kPolyphony, 8).env(0, env_field::kAttack, 37).env(0, env_field::kDecay, 51);
  p.env(0, env_field::kSustain, 33)
      .env(0, env_field::kSustainSlope, 70)
      .env(0, env_field::kAmount, 101);
  p.lfo(0, lfo_field::kMode, 3).lfo(0, lfo_field::kRate, 77).lfo(0, lfo_field::kAmount, 33);
  p.mod(10, 101, patch::envelope(0) + env_field::kDecay)
      .mod(8, 29, patch::lfo(0) + lfo_field::kRate)
      .mod(9, 77, patch::kBusASend);
  return {p};
}

void playBusy(SynthHarness& h) {
  h.send({0x90, 60, 99, 0x91, 67, 13, 0xFD});
  h.render(700);
  h.send({0x80, 60, 0, 0xFD});
  h.render(333);
}

// The synthesizer computes the same bits whatever environment the caller runs in, and hands that
// environment back as it found it: rounding mode, exception masks and raised flags.
TEST(Render, RestoresTheCallersFloatingPointEnvironment) {
  SynthHarness nearest{busyPatch()};
  playBusy(nearest);

  struct Case {
    const char* name;
    int round;     // for both units through fesetround, or -1
    int sseRound;  // MXCSR rounding bits only (the x87 unit keeps rounding to nearest), or -1
    bool flagRaised;
    bool sseFlag;  // the flag raised in MXCSR rather than by an x87 operation
  };
  const Case cases[] = {{"upward on both units", FE_UPWARD, -1, false, false},
                        {"toward zero on SSE only", -1, 0x6000, false, false},
                        {"downward on SSE only, an x87 flag raised", -1, 0x2000, true, false},
                        {"to nearest, an x87 flag raised", FE_TONEAREST, -1, true, false},
                        {"to nearest, an SSE flag raised", FE_TONEAREST, -1, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int savedRound = std::fegetround();
    const unsigned savedCsr = _mm_getcsr();
    if (c.round >= 0) std::fesetround(c.round);
    if (c.sseRound >= 0) _mm_setcsr((_mm_getcsr() & ~0x6000u) | unsigned(c.sseRound));
    std::feclearexcept(FE_ALL_EXCEPT);
    if (c.flagRaised && c.sseFlag) _mm_setcsr(_mm_getcsr() | 0x10u);  // underflow
    if (c.flagRaised && !c.sseFlag) std::feraiseexcept(FE_UNDERFLOW);
    const unsigned csrBefore = _mm_getcsr();
    const int roundBefore = std::fegetround();

    SynthHarness other{busyPatch()};
    playBusy(other);
    const int round = std::fegetround();
    const unsigned csr = _mm_getcsr();
    const int flags = std::fetestexcept(FE_ALL_EXCEPT);
    _mm_setcsr(savedCsr);
    std::fesetround(savedRound);
    std::feclearexcept(FE_ALL_EXCEPT);

    EXPECT_EQ(round, roundBefore);
    EXPECT_EQ(csr, csrBefore);
    EXPECT_EQ(flags, c.flagRaised ? FE_UNDERFLOW : 0);
    const SynthCore& a = nearest.core();
    const SynthCore& b = other.core();
    EXPECT_EQ(std::memcmp(&a.voiceParams, &b.voiceParams, sizeof a.voiceParams), 0);
    EXPECT_EQ(std::memcmp(&a.channelParams, &b.channelParams, sizeof a.channelParams), 0);
    for (int v = 0; v < 2; ++v) {
      EXPECT_EQ(std::memcmp(&a.voices[v], &b.voices[v], sizeof a.voices[v]), 0) << v;
    }
    EXPECT_EQ(std::memcmp(&a.channelMeters, &b.channelMeters, sizeof a.channelMeters), 0);
  }
}

TEST(Render, LevelsCanBeReadFromAnotherThread) {
  SynthHarness h{{TestPatch()
                      .set(patch::kPolyphony, 4)
                      .env(0, env_field::kSustain, 127)
                      .set(patch::kChorus + delay_field::kAmount, 64)}};
  h.send({0x90, 60, 100, 0xFD});
  std::atomic<bool> done{false};
  bool onlyKnownValues = true;
  std::thread reader([&] {
    while (!done.load()) {
      float left, right;
      SynthGetChannelLevel(h.synth(), 0, &left, &right);
      // The two sides may come from different blocks; each is a reading of one voice's offset.
      for (const float level : {left, right}) {
        onlyKnownValues &= level >= 0.0f && level <= kDenormalOffset;
      }
    }
  });
  for (int b = 0; b < 200; ++b) h.render(128);
  done = true;
  reader.join();
  EXPECT_TRUE(onlyKnownValues);
}

// Both ways of rendering the channels: together, and in order when a channel sends to a bus.
TEST(Render, MeteringOffReadsZeroAndLeavesTheOutputAlone) {
  for (const int busSend : {0, 127}) {
    SCOPED_TRACE(busSend);
    const int osc = patch::oscillator(0);
    const TestPatch patch = TestPatch()
                                .set(patch::kPolyphony, 4)
                                .set(patch::kTranspose, 64)
                                .set(osc + osc_field::kMode, 3)
                                .set(osc + osc_field::kTranspose, 64)
                                .set(osc + osc_field::kLevel, 127)
                                .env(0, env_field::kSustain, 127)
                                .env(0, env_field::kSustainSlope, 64)
                                .env(0, env_field::kAmount, 127)
                                .set(patch::kChorus + delay_field::kAmount, 64)
                                .set(patch::kPan, 64)
                                .set(patch::kChannelVolume, 100)
                                .set(patch::kBusASend, busSend);
    // Each synthesizer's meters are on for some blocks, then off, or the other way round.
    SynthHarness first{{patch}}, second{{patch}};
    SynthHarness* const h[2] = {&first, &second};
    const auto metering = [](int i, int block) { return i == 0 ? block < 8 : block >= 4; };
    for (SynthHarness* one : h) {
      SynthSetGlobals(one->synth(),
                      std::array<std::uint8_t, kGlobalParamsSize>{
                          0, 0, 0, 0, 64, 64, 0, 0, 0, 0, 64, 0, 127, 0, 0, 0, 0, 127, 0, 0, 0, 64}
                          .data());
      one->send({0x90, 60, 100, 0x91, 67, 100, 0xFD});
    }
    for (int block = 0; block < 12; ++block) {
      for (int i = 0; i < 2; ++i) SynthSetMetering(h[i]->synth(), metering(i, block));
      const std::vector<float> a = first.render(128), b = second.render(128);
      ASSERT_EQ(std::memcmp(a.data(), b.data(), sizeof(float) * a.size()), 0) << block;
      for (int i = 0; i < 2; ++i) {
        float readings[6];
        SynthGetChannelLevel(h[i]->synth(), 0, &readings[0], &readings[1]);
        SynthGetChannelLevel(h[i]->synth(), 1, &readings[2], &readings[3]);
        SynthGetMasterLevel(h[i]->synth(), &readings[4], &readings[5]);
        for (const float r : readings) {
          if (metering(i, block)) {
            EXPECT_GT(r, 0.01f) << block << " " << i;
          } else {
            EXPECT_EQ(r, 0.0f) << block << " " << i;
          }
        }
      }
    }
  }
}

TEST(Render, FixedSeedsAreDrawnAfreshAtEveryInit) {
  SynthHarness h{shortNotePatch()};
  for (int round = 0; round < 2; ++round) {
    for (int v = 0; v < kVoiceCount; v += 21) {
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(h.core().voices[v].lfos[k].randState, SynthHarness::kSeed + 2 * v + k);
      }
    }
    SynthInit(h.synth(), h.core().patchMap, kDefaultSampleRate);
  }
}

}  // namespace
}  // namespace kqx
