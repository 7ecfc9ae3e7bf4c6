// The speech voice's defining figures: gains, resonator coefficients, the expanded target table
// and the sequencer's durations and glides.
#include "speech/speech_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

namespace kqx {
namespace {

// The expanded phoneme targets, row by row: formants, levels, duration and rank.
const std::array<TargetRow, kTargetCount> kPrintedTargets = {{
    {490, 60, 1480, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 64, 47, 40, -16, -1, 4, 2},
    {790, 130, 1780, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 61, 52, 45, -16, -1, 5, 2},
    {640, 60, 1600, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 59, 49, 43, -16, -1, 6, 2},
    {640, 60, 2020, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 56, 52, 45, -16, -1, 6, 2},
    {790, 60, 880, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 63, 43, 36, -16, -1, 15, 2},
    {490, 60, 820, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 59, 36, 31, -16, -1, 10, 2},
    {190, 60, 760, 90, 2500, 150, 270, 62, 0, 0, -19, 38, -16, -16, -16, -16, -1, 12, 26},
    {190, 60, 760, 90, 2500, 150, 270, 62, 0, 0, -19, 38, 63, 57, 52, -16, -1, 1, 29},
    {190, 60, 760, 90, 2500, 150, 270, 62, 0, 0, -19, -16, -16, -16, -16, -16, -1, 0, 26},
    {190, 60, 1780, 90, 2680, 150, 270, 0, 60, 60, -19, -16, -16, -16, -16, -16, 45, 4, 23},
    {400, 60, 2020, 90, 2560, 150, 270, 0, 60, 60, -19, -16, 45, 56, 45, -16, 35, 8, 18},
    {190, 60, 1780, 90, 2680, 150, 270, 62, 0, 0, -19, 45, -16, -16, -16, -16, 35, 8, 26},
    {280, 60, 1600, 90, 2560, 150, 270, 36, 0, 60, 51, 43, 45, 40, 42, -16, 45, 4, 20},
    {280, 60, 1600, 90, 2560, 150, 270, 62, 0, 0, -19, 43, 45, 40, 42, -16, 25, 4, 20},
    {190, 60, 1780, 90, 2680, 150, 270, 62, 0, 0, -19, 52, 52, 49, 59, -16, 15, 1, 29},
    {190, 60, 1780, 90, 2680, 150, 270, 62, 0, 0, -19, 52, 42, 38, 49, -16, -1, 1, 26},
    {640, 60, 2020, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 56, 52, 45, -16, -1, 4, 2},
    {250, 60, 2320, 90, 3200, 150, 270, 62, 0, 0, -19, 64, 47, 50, 45, -16, -1, 7, 2},
    {490, 60, 1480, 90, 2500, 150, 270, 0, 0, 0, -19, -16, -16, -16, -16, -16, -1, 5, 31},
    {580, 60, 1420, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 59, 47, 40, -16, -1, 16, 2},
    {400, 60, 1420, 90, 2560, 150, 270, 0, 32, 54, 51, -16, 14, 14, -16, -16, 45, 12, 18},
    {190, 60, 1480, 90, 2620, 150, 270, 62, 0, 0, -19, 49, -16, -16, -16, -16, -1, 12, 26},
    {190, 60, 1480, 90, 2620, 150, 270, 62, 0, 0, -19, 49, 59, 54, 38, -16, -1, 1, 29},
    {190, 60, 1480, 90, 2620, 150, 270, 62, 0, 0, -19, 49, 49, 43, 28, -16, -1, 2, 26},
    {490, 60, 1480, 90, 2500, 150, 270, 0, 60, 60, -19, 49, 50, 40, 36, -16, 25, 5, 9},
    {400, 60, 2080, 90, 2560, 150, 270, 62, 0, 0, -19, 64, 50, 49, 43, -16, -1, 6, 2},
    {310, 60, 2200, 90, 2920, 150, 270, 62, 0, 0, -19, 64, 49, 50, 45, -16, -1, 6, 2},
    {490, 60, 1480, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 64, 47, 40, -16, -1, 6, 2},
    {790, 60, 880, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 63, 43, 36, -16, -1, 6, 2},
    {190, 60, 1780, 90, 2680, 150, 270, 62, 0, 0, -19, 45, -16, -16, -16, -16, 25, 4, 26},
    {280, 60, 2020, 90, 2560, 150, 270, 62, 0, 0, -19, 43, 40, 50, 40, -16, 15, 3, 20},
    {190, 60, 1480, 90, 2620, 150, 270, 0, 60, 60, -19, -16, -16, -16, -16, -16, 25, 8, 23},
    {190, 60, 1480, 90, 2620, 150, 270, 0, 60, 60, -19, -16, 64, 64, 43, -16, 25, 1, 29},
    {190, 60, 1480, 90, 2620, 150, 270, 0, 60, 60, -19, -16, 54, 54, 33, -16, 15, 4, 23},
    {460, 60, 1480, 90, 2500, 150, 270, 62, 0, 0, -19, 50, 40, 40, 35, -16, -1, 8, 11},
    {460, 60, 940, 90, 2500, 150, 270, 62, 0, 0, -19, 50, 40, 40, 35, -16, -1, 8, 11},
    {480, 40, 1000, 170, 2200, 120, 360, 62, 0, 0, -19, 40, 44, 47, -16, 56, -1, 8, 11},
    {480, 40, 1780, 300, 2620, 260, 450, 62, 0, 0, -19, 49, 49, 49, 34, 56, -1, 8, 11},
    {480, 160, 820, 150, 2800, 100, 360, 52, 0, 0, -19, 34, 44, 49, 14, 56, -1, 8, 11},
    {610, 60, 880, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 61, 36, 29, -16, -1, 6, 2},
    {490, 60, 1480, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 64, 47, 40, -16, -1, 6, 2},
    {490, 60, 820, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 59, 36, 31, -16, -1, 6, 2},
    {370, 60, 1000, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 56, 42, 36, -16, -1, 4, 2},
    {370, 60, 1000, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 56, 42, 36, -16, -1, 6, 2},
    {490, 60, 820, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 59, 36, 31, -16, -1, 6, 2},
    {790, 60, 1300, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 61, 49, 42, -16, -1, 6, 2},
    {370, 60, 1000, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 56, 42, 36, -16, -1, 6, 2},
    {190, 60, 760, 90, 2500, 150, 270, 0, 60, 60, -19, -16, -16, -16, -16, -16, -1, 8, 23},
    {190, 60, 760, 90, 2500, 150, 270, 0, 60, 60, -19, 38, 63, 57, 52, -16, -1, 1, 29},
    {190, 60, 760, 90, 2500, 150, 270, 0, 60, 60, -19, 38, 52, 47, 42, -16, -1, 2, 23},
    {490, 60, 1480, 90, 2500, 150, 270, 0, 0, 0, -19, -16, -16, -16, -16, -16, -1, 6, 29},
    {280, 60, 1420, 90, 2560, 150, 270, 62, 0, 0, -19, 43, 54, 50, 47, 40, -1, 0, 30},
    {490, 60, 1180, 90, 1600, 150, 270, 62, 0, 0, -19, 56, 49, 49, -16, -16, -1, 11, 10},
    {490, 60, 1180, 90, 1600, 70, 270, 50, 0, 0, -19, 56, 49, 49, -16, -16, -1, 10, 10},
    {400, 200, 1720, 90, 2620, 220, 270, 0, 32, 60, -19, -16, 42, 42, 54, 50, 45, 12, 18},
    {400, 60, 2200, 90, 2560, 150, 270, 0, 60, 60, -19, -16, 45, 56, 45, 40, 25, 12, 18},
    {190, 60, 1780, 90, 2680, 150, 270, 0, 60, 60, -19, -16, -16, -16, -16, 50, 35, 6, 23},
    {400, 60, 1780, 90, 2680, 150, 270, 0, 60, 60, -19, -16, 40, 42, 36, 40, 25, 15, 18},
    {190, 60, 1780, 90, 2680, 150, 270, 0, 60, 60, -19, -16, -16, 52, 64, 40, -1, 1, 29},
    {190, 60, 1780, 90, 2680, 150, 270, 0, 60, 60, -19, -16, -16, 42, 54, 30, -1, 2, 23},
    {700, 60, 1360, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 57, 45, 38, -16, -1, 6, 2},
    {250, 60, 880, 90, 2200, 150, 270, 62, 0, 0, -19, 64, 52, 31, 24, -16, -1, 9, 2},
    {280, 60, 1420, 90, 2560, 150, 270, 62, 0, 0, -19, 43, 54, 50, 47, 40, -1, 4, 20},
    {190, 60, 760, 90, 2020, 150, 270, 62, 0, 0, -19, 57, 42, 35, -16, -16, -1, 8, 10},
    {190, 60, 1480, 90, 2620, 150, 270, 0, 60, 60, -19, -16, 54, 54, 33, 30, -1, 12, 18},
    {250, 60, 2500, 90, 2980, 150, 270, 62, 0, 0, -19, 64, 47, 52, 45, -16, -1, 7, 10},
    {280, 60, 1720, 90, 2560, 150, 270, 40, 20, 60, -19, 43, 38, 38, 50, 50, -1, 4, 20},
    {280, 60, 2020, 90, 2560, 150, 270, 62, 0, 0, -19, 43, 40, 50, 40, 30, 25, 4, 20},
    {280, 60, 1720, 90, 2560, 150, 270, 62, 0, 0, -19, 43, 38, 38, 50, 30, 25, 4, 20},
}};

// A freshly cleared speech voice at 44100 Hz speaking from `table`.
SpeechSynth makeSpeech(const std::array<const char*, kSpeechTextCount>& table) {
  SpeechSynth s{};
  SpeechSetSampleRate(s, 44100);
  SpeechInit(s);
  SpeechSetTexts(s, table.data());
  return s;
}

SpeechSynth makeSpeech(const char* text) {
  static std::array<const char*, kSpeechTextCount> table{};
  table[0] = text;
  return makeSpeech(table);
}

TEST(SpeechTables, GainsAndCoefficients) {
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
}

// Needs no SpeechInit: the rows are the compiler's expansion of the stored steps.
TEST(SpeechTables, ExpandedTargetsEqualThePrintedRows) {
  for (int row = 0; row < kTargetCount; ++row)
    EXPECT_EQ(phonemeTarget(row), kPrintedTargets[std::size_t(row)]) << "row " << row;
}

struct TargetRun {
  int target;
  int ticks;
  bool operator==(const TargetRun&) const = default;
};

void PrintTo(const TargetRun& r, std::ostream* os) {
  *os << "{" << r.target << ", " << r.ticks << "}";
}

// The targets the sequencer passes through in `ticks` block ticks, as runs of one target.
std::vector<TargetRun> runsOf(SpeechSynth& s, int ticks) {
  std::vector<TargetRun> runs;
  for (int i = 0; i < ticks; ++i) {
    SpeechTick(s);
    if (runs.empty() || runs.back().target != s.curTarget) runs.push_back({s.curTarget, 0});
    ++runs.back().ticks;
  }
  return runs;
}

// The first runs of a text, each run `ticks` long at the default speed of 3 ticks per unit.
void expectRuns(const char* text, const std::vector<TargetRun>& expected) {
  SpeechSynth s = makeSpeech(text);
  int total = 1;
  for (const TargetRun& r : expected) total += r.ticks;
  std::vector<TargetRun> runs = runsOf(s, total);
  runs.resize(std::min(runs.size(), expected.size()));
  EXPECT_EQ(runs, expected) << '"' << text << '"';
}

TEST(SpeechSequencer, SymbolsDigitsAndPauses) {
  struct Case {
    const char* text;
    std::vector<TargetRun> runs;
  };
  const Case cases[] = {
      // At its end the text starts again at once; the countdown of 1 shortens the first target
      // after the restart to (D - 1) * 3 + 1 ticks.
      {"aax", {{4, 45}, {18, 15}, {4, 43}, {18, 15}}},
      {"2AA.", {{4, 90}, {18, 15}}},
      {"b", {{6, 36}, {7, 3}, {8, 3}, {6, 34}}},  // a dur of 0 lasts one unit
      {"xaa", {{18, 15}, {4, 45}}},               // an unmatched letter is a pause
      {"3xaa", {{18, 45}, {4, 45}}},
      {"3!aa", {{18, 45}, {4, 45}}},  // after digits "!" is an unmatched character, not a hold
      {"silaa", {{50, 18}, {4, 45}}},
      {"SHaa", {{55, 36}, {4, 45}}},
      {"ngaa", {{38, 24}, {4, 45}}},
      {"j", {{29, 12}, {30, 9}, {51, 3}, {30, 9}}},
      // Digits at the end: a pause of 7 * 5 units on the zero, then the restart.
      {"aa7", {{4, 45}, {18, 105}, {4, 43}}},
  };
  for (const Case& c : cases) expectRuns(c.text, c.runs);
  SpeechSynth empty = makeSpeech("");  // repeats the pause for ever
  EXPECT_EQ(runsOf(empty, 300), (std::vector<TargetRun>{{18, 300}}));
}

TEST(SpeechSequencer, NeverReadsPastTheTextsEnd) {
  for (const char* text : {"aa7", "9", "12345678901234", "x", "s!_"}) {
    SpeechSynth s = makeSpeech(text);
    const std::size_t length = std::strlen(text);
    for (int i = 0; i < 2000; ++i) {
      SpeechTick(s);
      SpeechNoteOn(s);
      SpeechNoteOff(s);
      ASSERT_GE(s.textPos, text);
      ASSERT_LE(s.textPos, text + length) << '"' << text << '"';
    }
  }
}

TEST(SpeechSequencer, HoldsWaitForTheirOwnEvent) {
  for (const bool onNoteOn : {true, false}) {
    SpeechSynth s = makeSpeech(onNoteOn ? "!aa" : "_aa");
    const FormantParams held = s.nextParams;
    EXPECT_EQ(runsOf(s, 20), (std::vector<TargetRun>{{18, 20}}));
    EXPECT_EQ(s.nextParams, held);
    onNoteOn ? SpeechNoteOff(s) : SpeechNoteOn(s);  // the other event releases nothing
    EXPECT_EQ(runsOf(s, 5), (std::vector<TargetRun>{{18, 5}}));
    onNoteOn ? SpeechNoteOn(s) : SpeechNoteOff(s);
    // "aa", the restart pause, then the hold is read again on the next tick.
    EXPECT_EQ(runsOf(s, 45 + 13 + 5), (std::vector<TargetRun>{{4, 45}, {18, 13 + 5}}));
    EXPECT_EQ(onNoteOn ? s.waitNoteOn : s.waitNoteOff, 1);
  }
}

// Resonator 2's b coefficient at a frequency; b depends on frequency and bandwidth only, and the
// rows compared below share b2 = 90 Hz.
float secondFormantB(const SpeechSynth& s, float hertz) {
  return setResonator(s, hertz, 90.0f, 1.0f)[1];
}

TEST(SpeechSequencer, GlidesFollowTheRanks) {
  // "aa" to "ae", both rank 2: linear in u; on the first of the 15 ticks u = 14/15.
  SpeechSynth s = makeSpeech("aaae");
  expectRuns("aaae", {{4, 45}, {1, 15}});
  runsOf(s, 46);
  ASSERT_EQ(s.curTarget, 1);
  EXPECT_NEAR(s.nextParams[7], secondFormantB(s, 940.0f), 2e-6f);

  // "aa" (rank 2) to "r" (rank 10): a gap of exactly 8 still glides, with t = u^(2/10).
  s = makeSpeech("aar");
  runsOf(s, 46);
  ASSERT_EQ(s.curTarget, 52);
  const float t = std::pow(32.0f / 33.0f, 0.2f);
  EXPECT_NEAR(t, 0.99386f, 1e-5f);
  EXPECT_NEAR(s.nextParams[7], secondFormantB(s, 1180.0f + (880.0f - 1180.0f) * t), 2e-6f);

  // A rank gap above 8 jumps: "aa" to "p" (rank 23), and any vowel after the pause (rank 31).
  struct Jump {
    const char* text;
    int ticks;
    int target;
  };
  for (const Jump& j : {Jump{"aap", 46, 47}, Jump{"aa", 1, 4}}) {
    s = makeSpeech(j.text);
    runsOf(s, j.ticks);
    ASSERT_EQ(s.curTarget, j.target);
    const TargetRow& row = phonemeTarget(j.target);
    EXPECT_EQ(s.nextParams, interpolateTargets(s, row, row, 0.0f)) << j.text;
  }
}

TEST(SpeechControllers, TextSpeedAndFormantScale) {
  static std::array<const char*, kSpeechTextCount> table{};
  table[0] = "aa.";
  table[5] = "sh.";
  SpeechSynth s = makeSpeech(table);
  SpeechControl(s, 4, 127);
  EXPECT_EQ(s.speed, 64);
  EXPECT_EQ(runsOf(s, 15 * 64 + 1)[0], (TargetRun{4, 15 * 64}));
  SpeechControl(s, 4, 66);
  EXPECT_EQ(s.speed, 3);

  // Text 5 from its start, after a reset to the pause target; the unit under way runs out first.
  s = makeSpeech(table);
  runsOf(s, 7);
  SpeechControl(s, 4, 5);
  EXPECT_EQ(s.curTarget, 18);
  EXPECT_EQ(s.textPos, table[5]);
  const std::vector<TargetRun> runs = runsOf(s, 100);
  ASSERT_GE(runs.size(), 2u);
  EXPECT_EQ(runs[0].target, 18);
  EXPECT_EQ(runs[1], (TargetRun{55, 36}));
  // An absent text is the empty one: the pause for ever.
  SpeechControl(s, 4, 9);
  ASSERT_NE(s.textPos, nullptr);
  EXPECT_EQ(runsOf(s, 200), (std::vector<TargetRun>{{18, 200}}));

  // Speed 0 holds the sequencer where it is; a later speed resumes it.
  SpeechControl(s, 4, 0);
  ASSERT_EQ(runsOf(s, 30).back().target, 4);
  SpeechControl(s, 4, 63);
  EXPECT_EQ(s.speed, 0);
  const FormantParams before = s.nextParams;
  EXPECT_EQ(runsOf(s, 100), (std::vector<TargetRun>{{4, 100}}));
  EXPECT_EQ(s.nextParams, before);
  SpeechControl(s, 4, 64);
  const std::vector<TargetRun> resumed = runsOf(s, 100);
  EXPECT_EQ(resumed[0].target, 4);
  EXPECT_GT(resumed.size(), 1u);
  SpeechControl(s, 4, 66);

  struct Scale {
    int value;
    float factor;
  };
  for (const Scale& c : {Scale{0, 0.70711f}, Scale{64, 1.0f}, Scale{127, 1.40658f}}) {
    SpeechControl(s, 5, c.value);
    EXPECT_NEAR(s.formantScale, c.factor, 1e-5f) << c.value;
    SpeechControl(s, 4, 0);
    for (int i = 0; i < 100 && s.curTarget != 4; ++i) SpeechTick(s);  // no glide from the pause
    const std::array<float, 3> r1 = setResonator(s, 790.0f * s.formantScale, 60.0f, 0.5f);
    EXPECT_EQ(s.nextParams[4], r1[1]) << c.value;
  }
}

// Parameters in which only resonator `k` passes its input straight through, with the sources'
// gains as given.
FormantParams onlyResonator(int k, float av, float asp, float af) {
  FormantParams p{};
  p[std::size_t(3 * k)] = 1.0f;
  p[21] = av;
  p[22] = asp;
  p[23] = af;
  return p;
}

std::vector<float> renderWith(const FormantParams& p, const std::vector<float>& left) {
  SpeechSynth s = makeSpeech("");
  s.currentParams = s.nextParams = p;
  std::vector<float> frames(2 * left.size());
  for (std::size_t i = 0; i < left.size(); ++i) frames[2 * i] = left[i];
  SpeechRender(s, frames.data(), int(left.size()));
  for (std::size_t i = 0; i < left.size(); ++i) EXPECT_EQ(frames[2 * i], frames[2 * i + 1]);
  return frames;
}

TEST(SpeechRender, ResonatorsSumWithAlternatingSignsAndFricationHearsTheDifference) {
  const float outGain = makeSpeech("").outputCoeffs[0];
  std::vector<float> impulse(64, 0.0f), dc(64, 1.0f);
  impulse[0] = 1.0f;
  // out = -acc passed through the stages, acc = r6 - r5 + r4 - r3 + r2 - r1 - r0.
  const float sign[7] = {1, 1, -1, 1, -1, 1, -1};
  for (int k = 0; k < 7; ++k) {
    const std::vector<float> out = renderWith(onlyResonator(k, 1.0f, 0.0f, 0.0f), impulse);
    EXPECT_EQ(out[0], sign[k] * (outGain * 1.0f - 1.0f)) << k;
  }
  // Resonators 2 to 6 take the first difference of the voiced source: a step there is an
  // impulse for them.
  const std::vector<float> voiced = renderWith(onlyResonator(0, 1.0f, 0.0f, 0.0f), impulse);
  const std::vector<float> frication = renderWith(onlyResonator(2, 1.0f, 0.0f, 0.0f), dc);
  for (std::size_t i = 0; i < voiced.size(); ++i) ASSERT_EQ(frication[i], -voiced[i]) << i;
}

TEST(SpeechRender, HighPassStagesRemoveASteadyInput) {
  std::vector<float> dc(6000, 1.0f);
  const std::vector<float> out = renderWith(onlyResonator(0, 1.0f, 0.0f, 0.0f), dc);
  EXPECT_GT(std::fabs(out[0]), 1.0f);
  float tail = 0.0f;
  for (std::size_t i = 2 * 4000; i < out.size(); ++i) tail = std::max(tail, std::fabs(out[i]));
  EXPECT_LT(tail, 1e-4f);
}

// The noise source from state 0: the generator, the exponent trick and the smoother.
std::vector<float> noiseDraws(int count) {
  std::vector<float> draws;
  std::uint32_t state = 0;
  float smooth = 0.0f;
  for (int i = 0; i < count; ++i) {
    state = state * 196314165u + 907633515u;
    const std::uint32_t bits = (state >> 9) | 0x40000000u;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    smooth = smooth * 0.75f + (v - 3.0f);
    draws.push_back(smooth * 0.25f);
  }
  return draws;
}

TEST(SpeechRender, TwoNoiseDrawsPerFrameAspirationFirst) {
  const float a = makeSpeech("").outputCoeffs[0];
  const std::vector<float> draws = noiseDraws(2);
  const std::vector<float> silence(32, 0.0f);
  // Aspiration through resonator 0, then frication noise through resonator 2.
  const std::vector<float> asp = renderWith(onlyResonator(0, 0.0f, 1.0f, 0.0f), silence);
  EXPECT_EQ(asp[0], a * draws[0] - draws[0]);
  const std::vector<float> fric = renderWith(onlyResonator(2, 0.0f, 0.0f, 1.0f), silence);
  EXPECT_EQ(fric[0], a * -draws[1] + draws[1]);

  SpeechSynth s = makeSpeech("");
  std::vector<float> frames(2 * 100, 0.0f);
  SpeechRender(s, frames.data(), 100);
  std::uint32_t state = 0;
  for (int i = 0; i < 200; ++i) state = state * 196314165u + 907633515u;
  EXPECT_EQ(s.lcgState, state);
}

TEST(SpeechRender, ParametersRampToTheNextTargetOverTheBlock) {
  SpeechSynth s = makeSpeech("aa");
  SpeechTick(s);
  const FormantParams from = s.currentParams, to = s.nextParams;
  ASSERT_NE(from, to);
  std::vector<float> frames(2 * 128, 0.0f);
  SpeechRender(s, frames.data(), 128);
  for (std::size_t k = 0; k < from.size(); ++k)
    EXPECT_NEAR(s.currentParams[k], to[k], 1e-5f * (std::fabs(from[k]) + std::fabs(to[k]))) << k;
}

}  // namespace
}  // namespace kqx
