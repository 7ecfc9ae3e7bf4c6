// EventBuffer intake: message framing, running status, voice allocation and stealing, program
// changes and controllers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "synth_test_support.h"

namespace kqx {
namespace {

using test::SynthHarness;
using test::TestPatch;

// Program 0 takes up to 64 voices per channel, program 1 two, program 2 none.
std::vector<TestPatch> polyphonyPatches() {
  TestPatch wide, narrow, none;
  wide.set(patch::kPolyphony, 64);
  narrow.set(patch::kPolyphony, 2);
  return {wide, narrow, none};
}

class EventIntake : public ::testing::Test {
 protected:
  SynthHarness h{polyphonyPatches()};

  void noteOn(int channel, int note) { h.send({0x90 | channel, note, 100, 0xFD}); }
  void noteOff(int channel, int note) { h.send({0x80 | channel, note, 0, 0xFD}); }
  // The voice holding `note` on `channel` with its gate on, or -1.
  int voiceOf(int channel, int note) {
    for (int v = 0; v < kVoiceCount; ++v) {
      const SynthVoice& voice = h.core().voices[v];
      if (h.core().voiceMap[v] == channel && voice.note == note && voice.gate) return v;
    }
    return -1;
  }
};

TEST_F(EventIntake, WithAllVoicesGatedTheOldestIsStolenWhateverItsChannel) {
  for (int v = 0; v < kVoiceCount; ++v) noteOn(v % kChannelCount, 20 + v);
  for (int v = 0; v < kVoiceCount; ++v) ASSERT_EQ(h.core().stamps[v], static_cast<unsigned>(v));

  noteOn(3, 100);  // voice 0 (stamp 0, channel 0) goes to channel 3
  EXPECT_EQ(voiceOf(3, 100), 0);
  EXPECT_EQ(h.core().stamps[0], 64u);
  EXPECT_EQ(h.core().lastVoice[3], 0);
  noteOn(5, 101);  // now voice 1 holds the smallest stamp
  EXPECT_EQ(voiceOf(5, 101), 1);

  noteOff(40 % kChannelCount, 20 + 40);  // a released voice goes before any gated one
  noteOn(7, 102);
  EXPECT_EQ(voiceOf(7, 102), 40);
  EXPECT_EQ(h.core().stamps[40], 66u);
  EXPECT_EQ(h.core().allocationCounter, 67u);
  EXPECT_EQ(h.voicesOn(-1), kVoiceCount);
}

TEST_F(EventIntake, ChannelAtItsLimitStealsFromItselfWhileFreeVoicesExist) {
  h.send({0xC1, 1, 0xFD});  // channel 1: polyphony 2
  noteOn(0, 50);            // voice 0
  noteOn(1, 60);            // voice 1, stamp 1
  noteOn(0, 51);            // voice 2
  noteOn(1, 61);            // voice 3, stamp 3
  noteOff(1, 61);
  noteOn(1, 62);  // its own released voice, although voice 1 is older and voice 4 is free
  EXPECT_EQ(voiceOf(1, 62), 3);
  noteOn(1, 63);  // all its voices gated: its own oldest (voice 1, stamp 1)
  EXPECT_EQ(voiceOf(1, 63), 1);
  EXPECT_EQ(h.voicesOn(1), 2);
  EXPECT_EQ(h.voicesOn(-1), 4);
  EXPECT_EQ(h.core().voiceMap[4], -1);
}

TEST_F(EventIntake, PolyphonyZeroDropsTheNoteAndChangesNothing) {
  h.send({0xC2, 2, 0x92, 60, 100, 0xFD});
  EXPECT_EQ(h.voicesOn(-1), 0);
  EXPECT_EQ(h.core().allocationCounter, 0u);
  EXPECT_EQ(h.core().lastVoice[2], 0);
}

TEST_F(EventIntake, NoteOffReleasesOneVoiceWithTheLowestIndex) {
  noteOn(0, 60);
  noteOn(0, 60);
  h.send({0x90, 60, 0, 0xFD});  // velocity 0 is a note off
  EXPECT_EQ(h.core().voices[0].gate, 0);
  EXPECT_EQ(h.core().voices[1].gate, 1);
  noteOff(0, 60);
  EXPECT_EQ(h.core().voices[1].gate, 0);
  EXPECT_EQ(h.voicesOn(0), 2);  // released voices stay assigned while they sound
}

TEST_F(EventIntake, RunningStatusCarriesAcrossBuffers) {
  h.send({60, 100, 0xFD});  // no status since init: ignored
  EXPECT_EQ(h.voicesOn(-1), 0);
  h.send({0x91, 60, 100, 0xFD});
  h.send({61, 100, 62, 100, 0xFD});
  EXPECT_EQ(h.voicesOn(1), 3);
  EXPECT_EQ(h.core().voices[2].note, 62);
}

TEST_F(EventIntake, ResetMessageReinitialisesAndEndsAtTheNextDataByte) {
  h.send({0x93, 60, 100, 0xB3, 7, 20, 0xC4, 1, 0xFD});
  const std::uint32_t lfoSeed = h.core().voices[0].lfos[0].randState;
  h.send({0xFF, 0x40, 0x90, 61, 100, 0xFD});
  EXPECT_EQ(h.voicesOn(-1), 0);  // 0x40 ended the buffer: the note on after it never ran
  EXPECT_EQ(h.core().runningStatus, 0);
  EXPECT_EQ(h.core().allocationCounter, 0u);
  EXPECT_EQ(h.core().channelState[3].controllers[6], 127);
  EXPECT_EQ(h.core().channelState[4].program, 0);
  EXPECT_EQ(h.core().voices[0].lfos[0].randState, lfoSeed);  // the fixed seed survives
  h.send({0xFF, 0x90, 61, 100, 0xFD});                       // a status after the reset goes on
  EXPECT_EQ(h.voicesOn(0), 1);
}

TEST_F(EventIntake, PressureAndPitchBendConsumeTheirDataBytesOnly) {
  const struct { int status, dataBytes; } kinds[] = {{0xA0, 2}, {0xD0, 1}, {0xE0, 2}};
  for (const auto& k : kinds) {
    // Data bytes are taken as they stand: a status byte where data is due is eaten as data.
    for (int given = k.dataBytes - 1; given <= k.dataBytes; ++given) {
      SynthHarness fresh{polyphonyPatches()};
      std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(k.status)};
      for (int i = 0; i < given; ++i) bytes.push_back(0x3C);
      bytes.insert(bytes.end(), {0x90, 64, 100, 0xFD});
      SynthProcessEvents(fresh.synth(), bytes.data(), bytes.size());
      const bool complete = given == k.dataBytes;
      EXPECT_EQ(fresh.voicesOn(-1), complete ? 1 : 0) << std::hex << k.status << " " << given;
      EXPECT_EQ(fresh.core().channelState[0].program, 0);
      EXPECT_EQ(fresh.core().channelState[0].controllers[6], 127);
    }
  }
}

TEST_F(EventIntake, ProgramChange) {
  noteOn(0, 60);
  noteOn(1, 61);
  h.send({0xB0, 1, 11, 0xB0, 6, 66, 0xB0, 7, 77, 0xFD});

  h.send({0xC0, 0, 0xFD});  // the same program: voices stay, controllers 1..6 clear
  EXPECT_EQ(h.voicesOn(0), 1);
  EXPECT_EQ(h.core().channelState[0].controllers[0], 0);
  EXPECT_EQ(h.core().channelState[0].controllers[5], 0);
  EXPECT_EQ(h.core().channelState[0].controllers[6], 77);

  h.send({0xC0, 0x81, 0xFD});  // data taken as it stands: 0x81 AND 127 is program 1
  EXPECT_EQ(h.core().channelState[0].program, 1);
  EXPECT_EQ(h.core().voiceMap[0], -1);  // freed, neither released nor reset
  EXPECT_EQ(h.core().voices[0].gate, 1);
  EXPECT_EQ(h.core().voiceMap[1], 1);  // other channels keep theirs
  int programs[kChannelCount];
  SynthGetChannelPrograms(h.synth(), programs);
  EXPECT_EQ(programs[0], 1);
}

TEST_F(EventIntake, AllSoundOffFreesAndAllNotesOffReleases) {
  noteOn(2, 60);
  noteOn(2, 61);
  noteOn(3, 62);
  const std::uint32_t seedBefore = h.core().voices[0].lfos[0].randState;
  h.send({0xB3, 123, 0, 0xFD});
  EXPECT_EQ(h.voicesOn(3), 1);
  EXPECT_EQ(h.core().voices[2].gate, 0);
  EXPECT_EQ(h.core().voices[0].gate, 1);
  h.send({0xB2, 120, 0, 0xFD});
  EXPECT_EQ(h.voicesOn(2), 0);
  EXPECT_EQ(h.voicesOn(3), 1);
  EXPECT_NE(h.core().voices[0].lfos[0].randState, seedBefore);  // reset took a new seed
}

TEST_F(EventIntake, StatusesWithoutDataSkipStrayDataBytes) {
  h.send({0xF0, 1, 2, 3, 0x90, 60, 100, 0xFD});
  EXPECT_EQ(h.voicesOn(0), 1);
  h.send({0xF5, 1, 2, 3});  // no end byte: stops at the buffer's size
  EXPECT_EQ(h.core().runningStatus, 0xF5);
  h.send({4, 5, 0xFD});  // running status 0xF5 from the last buffer
  h.send({0xFE, 0xFD});
  EXPECT_EQ(h.voicesOn(-1), 1);
}

TEST_F(EventIntake, NeverReadsPastTheGivenSize) {
  h.send({0x90, 60});  // cut off by the size: dropped
  EXPECT_EQ(h.voicesOn(-1), 0);
  h.send({0x90, 60, 100});  // complete, no end byte
  EXPECT_EQ(h.voicesOn(-1), 1);
  h.send({0xC0});
  EXPECT_EQ(h.core().channelState[0].program, 0);
}

// The allocation rule written the plain way, over every voice's stamp: the voice the next note on
// of `channel` takes, or -1. Stamps may repeat (all voices start at 0, and the counter wraps):
// the lower voice number goes first.
int plainChoice(const SynthCore& core, int channel, int limit) {
  const auto oldest = [&](auto accept) {
    int best = -1;
    for (int v = 0; v < kVoiceCount; ++v) {
      if (accept(v) && (best < 0 || core.stamps[v] < core.stamps[best])) best = v;
    }
    return best;
  };
  const auto released = [&](int v) { return core.voices[v].gate == 0; };
  const auto own = [&](int v) { return core.voiceMap[v] == channel; };
  int count = 0;
  for (int v = 0; v < kVoiceCount; ++v) count += own(v) ? 1 : 0;
  if (count < limit) {
    for (int v = 0; v < kVoiceCount; ++v) {
      if (core.voiceMap[v] == -1) return v;
    }
    const int v = oldest(released);
    return v >= 0 ? v : oldest([](int) { return true; });
  }
  const int v = oldest([&](int u) { return own(u) && released(u); });
  return v >= 0 ? v : oldest(own);
}

TEST(EventIntakeRandom, VoiceChoiceFollowsThePlainRuleThroughStealsResetsAndCounterWrap) {
  TestPatch wide, narrow, none, five;
  wide.set(patch::kPolyphony, 64);
  narrow.set(patch::kPolyphony, 2);
  five.set(patch::kPolyphony, 5);
  const int limits[] = {64, 2, 0, 5};
  SynthHarness h{{wide, narrow, none, five}};
  std::mt19937 random(5);
  const auto pick = [&](int n) { return static_cast<int>(random() % std::uint32_t(n)); };
  int choices = 0;
  for (int round = 0; round < 3; ++round) {
    // After a reset, the last two rounds run across the wrap of the allocation counter.
    if (round == 1) h.core().allocationCounter = 0xFFFFFFFFu - 40;
    for (int step = 0; step < 4000; ++step) {
      const int channel = pick(kChannelCount);
      const int note = 40 + pick(12);
      const int what = pick(100);
      if (what < 55) {
        const int limit = limits[h.core().channelState[channel].program];
        const int expected = plainChoice(h.core(), channel, limit);
        const std::uint32_t counter = h.core().allocationCounter;
        h.send({0x90 | channel, note, 1 + pick(127), 0xFD});
        if (expected >= 0) {
          ASSERT_EQ(h.core().lastVoice[channel], expected) << step;
          ASSERT_EQ(h.core().stamps[expected], counter) << step;
          ++choices;
        } else {
          ASSERT_EQ(h.core().allocationCounter, counter) << step;
        }
      } else if (what < 90) {
        // The channel's first voice in number order holding the note with its gate on.
        int expected = -1;
        for (int v = kVoiceCount - 1; v >= 0; --v) {
          const SynthVoice& voice = h.core().voices[v];
          if (h.core().voiceMap[v] == channel && voice.note == note && voice.gate) expected = v;
        }
        std::array<std::int32_t, kVoiceCount> gates{};
        for (int v = 0; v < kVoiceCount; ++v) gates[v] = h.core().voices[v].gate;
        if (expected >= 0) gates[expected] = 0;
        h.send({0x80 | channel, note, 0, 0xFD});
        for (int v = 0; v < kVoiceCount; ++v) ASSERT_EQ(h.core().voices[v].gate, gates[v]) << step;
      } else if (what < 95) {
        h.send({0xC0 | channel, pick(4), 0xFD});
      } else if (what < 98) {
        h.send({0xB0 | channel, 123, 0, 0xFD});  // all notes off
      } else {
        h.send({0xB0 | channel, 120, 0, 0xFD});  // all sound off
      }
    }
    if (round == 0) h.send({0xFF, 0xFD});  // reset: every stamp back to 0
  }
  EXPECT_GT(choices, 5000);
  EXPECT_LT(h.core().allocationCounter, 10000u);  // the counter did wrap
}

// The voice masks are the voice map by channel. Every way a voice changes hands runs here: note
// ons and steals, program changes, all sound off, a reset, and envelopes that end in a render.
TEST(EventIntakeRandom, VoiceMasksFollowTheMapThroughStealsFreesAndRenders) {
  TestPatch quick, held, two;
  quick.set(patch::kPolyphony, 64).env(0, env_field::kAttack, 0).env(0, env_field::kDecay, 0);
  held.set(patch::kPolyphony, 64).env(0, env_field::kSustain, 127);
  two.set(patch::kPolyphony, 2).env(0, env_field::kSustain, 127);
  SynthHarness h{{quick, held, two}};
  std::mt19937 random(9);
  const auto pick = [&](int n) { return static_cast<int>(random() % std::uint32_t(n)); };
  int freedByRender = 0;
  for (int step = 0; step < 3000; ++step) {
    const int channel = pick(kChannelCount);
    const int what = pick(100);
    const int voicesBefore = h.voicesOn(-1);
    if (what < 50) {
      h.send({0x90 | channel, 40 + pick(24), 1 + pick(127), 0xFD});
    } else if (what < 70) {
      h.send({0x80 | channel, 40 + pick(24), 0, 0xFD});
    } else if (what < 75) {
      h.send({0xC0 | channel, pick(3), 0xFD});
    } else if (what < 78) {
      h.send({0xB0 | channel, 120, 0, 0xFD});
    } else if (what < 79) {
      h.send({0xFF, 0xFD});
    } else {
      h.render(1 + pick(600));
      if (h.voicesOn(-1) < voicesBefore) ++freedByRender;
    }
    const SynthCore& core = h.core();
    for (int c = -1; c < kChannelCount; ++c) {
      std::uint64_t expected = 0;
      for (int v = 0; v < kVoiceCount; ++v) {
        if (core.voiceMap[v] == c) expected |= std::uint64_t{1} << v;
      }
      ASSERT_EQ(voicesOf(core, c), expected) << "step " << step << " channel " << c;
    }
  }
  EXPECT_GT(freedByRender, 50);
}

}  // namespace
}  // namespace kqx
