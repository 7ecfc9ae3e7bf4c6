// The speech voice inside the Synth: which channel-16 messages reach it, and how the text keeps
// time with or without a voice on that channel.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "../synth/synth_test_support.h"

namespace kqx {
namespace {

using test::SynthHarness;
using test::TestPatch;

// A patch that holds its notes at full level.
std::vector<TestPatch> heldPatch() {
  TestPatch p;
  // Sustain and amount both at 127 keep a note sounding until its note off, so a test can render
  // later blocks with the voice still active.
  p.set(patch::kPolyphony, 4).env(0, env_field::kSustain, 127).env(0, env_field::kAmount, 127);
  return {p};
}

TEST(SpeechInSynth, HoldsAreReleasedByTheMatchingChannelSixteenEvents) {
  struct Case {
    const char* what;
    std::vector<int> bytes;
    // 1 means the hold is still waiting, 0 that the event released it.
    int noteOnHold, noteOffHold;  // holds left set afterwards
  };
  // A note on with velocity 0 counts as a note off, so 0x9F, 60, 0 clears only the note-off hold.
  // Controllers 123 and 127 clear that hold too, while 120 leaves both set.
  const Case cases[] = {
      {"note on, another channel", {0x9E, 60, 100}, 1, 1},
      {"note on", {0x9F, 60, 100}, 0, 1},
      {"note on with velocity 0", {0x9F, 60, 0}, 1, 0},
      {"note off", {0x8F, 60, 64}, 1, 0},
      {"controller 123", {0xBF, 123, 0}, 1, 0},
      {"controller 127", {0xBF, 127, 0}, 1, 0},
      {"controller 120", {0xBF, 120, 0}, 1, 1},
      {"program change", {0xCF, 0}, 1, 1},
      {"pitch bend", {0xEF, 0, 64}, 1, 1},
  };
  for (const Case& c : cases) {
    // A fresh synth for each case keeps a hold released by one event from hiding the result of the
    // next.
    SynthHarness h(heldPatch());
    h.core().speech.waitNoteOn = 1;
    h.core().speech.waitNoteOff = 1;
    std::vector<std::uint8_t> buffer(c.bytes.begin(), c.bytes.end());
    buffer.push_back(0xFD);
    SynthProcessEvents(h.synth(), buffer.data(), buffer.size());
    EXPECT_EQ(h.core().speech.waitNoteOn, c.noteOnHold) << c.what;
    EXPECT_EQ(h.core().speech.waitNoteOff, c.noteOffHold) << c.what;
  }
}

TEST(SpeechInSynth, ControllersFourAndFiveReachOnlyFromChannelSixteen) {
  SynthHarness h(heldPatch());
  // 0xBE addresses channel 15, so speed and scale must keep their initial 3 and 1.0.
  h.send({0xBE, 4, 70, 0xBE, 5, 0, 0xFD});
  EXPECT_EQ(h.core().speech.speed, 3);
  EXPECT_EQ(h.core().speech.formantScale, 1.0f);
  // The same data bytes on channel 16 do take effect: 70 gives speed 7, and 0 gives a scale of
  // 2^-0.5, about 0.70711.
  h.send({0xBF, 4, 70, 0xBF, 5, 0, 0xFD});
  EXPECT_EQ(h.core().speech.speed, 7);
  EXPECT_NEAR(h.core().speech.formantScale, 0.70711f, 1e-5f);
}

TEST(SpeechInSynth, TextRunsWithoutAVoiceAndTheFirstVoicedBlockRamps) {
  SynthHarness h(heldPatch());
  std::array<const char*, kSpeechTextSlots> texts{};
  texts[0] = "aa";
  SynthSetSpeechTexts(h.synth(), texts.data());
  const SpeechSynth& speech = h.core().speech;
  // A copy, unlike the reference above, so it still holds the starting values after rendering.
  const FormantParams initial = speech.currentParams;

  const int block = SynthGetBlockSize(h.synth());
  const std::vector<float> silent = h.render(20 * block);
  EXPECT_EQ(speech.curTarget, 4);            // the text moved on
  EXPECT_EQ(speech.currentParams, initial);  // but nothing was filtered
  for (float v : silent) ASSERT_EQ(v, 0.0f);

  h.send({0x9F, 60, 100, 0xFD});
  h.render(block);
  // One block carries the parameters from initial to nextParams. The tolerance grows with both
  // magnitudes, as float rounding in the ramp does.
  for (std::size_t k = 0; k < initial.size(); ++k)
    EXPECT_NEAR(speech.currentParams[k], speech.nextParams[k],
                1e-5f * (std::fabs(initial[k]) + std::fabs(speech.nextParams[k])))
        << k;
}

}  // namespace
}  // namespace kqx
