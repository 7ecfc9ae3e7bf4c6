// The speech voice's defining figures: gains, resonator coefficients, the expanded target table
// and the sequencer's durations and glides.
#include "speech/speech_synth.h"

#include <gtest/gtest.h>

namespace kqx {
namespace {

SpeechSynth makeSpeech(const char* text) {
  static std::array<const char*, kSpeechTextCount> table{};
  table[0] = text;
  SpeechSynth s{};
  SpeechSetSampleRate(s, 44100);
  SpeechInit(s);
  SpeechSetTexts(s, table.data());
  return s;
}

TEST(SpeechTables, GainsCoefficientsAndRows) {
  EXPECT_EQ(levelToGain(70.0f), 1.0f);
  EXPECT_EQ(levelToGain(64.0f), 0.5f);
  EXPECT_NEAR(levelToGain(-16.0f), 4.84e-5f, 0.01e-5f);
  SpeechSynth s = makeSpeech("aa");
  EXPECT_NEAR(s.outputCoeffs[0], 3.5477f, 1e-4f);
  EXPECT_NEAR(s.outputCoeffs[1], -0.20827f, 1e-5f);
  EXPECT_NEAR(s.outputCoeffs[2], -0.56558f, 1e-5f);
  const std::array<float, 3> k = setResonator(s, 790.0f, 60.0f, levelToGain(64.0f));
  EXPECT_NEAR(k[0], 0.0063098f, 1e-7f);
  EXPECT_NEAR(k[1], 1.978868f, 1e-6f);
  EXPECT_NEAR(k[2], -0.9914879f, 1e-6f);
  const TargetRow row36 = {480, 40, 1000, 170, 2200, 120, 360, 62, 0, 0,
                           -19, 40, 44,   47,  -16,  56,  -1,  8,  11};
  const TargetRow row68 = {280, 60, 1720, 90, 2560, 150, 270, 62, 0, 0,
                           -19, 43, 38,   38, 50,   30,  25,  4,  20};
  EXPECT_EQ(phonemeTarget(36), row36);
  EXPECT_EQ(phonemeTarget(68), row68);
}

// Ticks until curTarget leaves `target`, counted from the tick it first appears.
int ticksOf(SpeechSynth& s, int target) {
  for (int i = 0; i < 1000 && s.curTarget != target; ++i) SpeechTick(s);
  int n = 0;
  while (s.curTarget == target && n < 1000) {
    SpeechTick(s);
    ++n;
  }
  return n;
}

TEST(SpeechSequencer, DurationsAndLinearGlide) {
  struct Case {
    const char* text;
    int target;
    int ticks;
  };
  for (const Case& c : {Case{"aa.", 4, 45}, Case{"2AA.", 4, 90}}) {
    SpeechSynth s = makeSpeech(c.text);
    EXPECT_EQ(ticksOf(s, c.target), c.ticks) << c.text;
  }
  SpeechSynth s = makeSpeech("aaae");
  ticksOf(s, 4);  // stops on the first tick of "ae"
  const std::array<float, 3> k =
      setResonator(s, 940.0f, 90.0f, levelToGain(61.0f + (63.0f - 61.0f) * 14.0f / 15.0f));
  EXPECT_NEAR(s.nextParams[7], k[1], 1e-5f);
}

}  // namespace
}  // namespace kqx
