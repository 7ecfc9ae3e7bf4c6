// Instrument banks: the JSON names against the patch bytes, the loader's one-line errors, the
// General MIDI fallback, and the built-in bank played through the player: pitch, loudness, pan and
// expression.
#include "song/bank.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "player/module_writer.h"
#include "player/player.h"
#include "song/offline_output.h"

namespace kqx {
namespace {

// The patch text is spliced in as raw JSON, so callers pass a whole object such as {"pan": 3}. The
// instrument takes program 0, and any error inside the patch is therefore reported under
// instruments[0].patch.
std::string oneInstrument(const std::string& patch) {
  return R"({"instruments": [{"name": "a", "gm": [0], "patch": )" + patch + "}]}";
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and so do not compile in a
// function that returns a Bank. A failed parse prints the loader's message and the test goes on
// with whatever the bank then holds.
Bank parsed(const std::string& text) {
  Bank bank;
  std::string error;
  EXPECT_TRUE(parseBank(text, "bank.json", bank, error)) << error;
  return bank;
}

// Every field written out, numbered 1..89 in the order the patch stores them.
constexpr const char* kEveryField = R"({
  "pan": 1, "transpose": 2,
  "oscillators": [
    {"oscMode": 3, "oscRingMod": 4, "oscTranspose": 5, "oscDetune": 6, "oscShape": 7, "oscLevel": 8},
    {"oscMode": 9, "oscRingMod": 10, "oscTranspose": 11, "oscDetune": 12, "oscShape": 13, "oscLevel": 14},
    {"oscMode": 15, "oscRingMod": 16, "oscTranspose": 17, "oscDetune": 18, "oscShape": 19, "oscLevel": 20}],
  "filters": [{"filterMode": 21, "filterCutoff": 22, "filterResonance": 23},
              {"filterMode": 24, "filterCutoff": 25, "filterResonance": 26}],
  "filterRouting": 27, "filterBalance": 28,
  "voiceDistortion": {"distMode": 29, "distInGain": 30, "distParam1": 31, "distParam2": 32},
  "envelopes": [
    {"envAttack": 33, "envDecay": 34, "envSustain": 35, "envSustainSlope": 36, "envRelease": 37, "envAmount": 38},
    {"envAttack": 39, "envDecay": 40, "envSustain": 41, "envSustainSlope": 42, "envRelease": 43, "envAmount": 44}],
  "lfos": [
    {"lfoMode": 45, "lfoKeyRestart": 46, "lfoOneShot": 47, "lfoRate": 48, "lfoStartPhase": 49, "lfoPolarity": 50, "lfoAmount": 51},
    {"lfoMode": 52, "lfoKeyRestart": 53, "lfoOneShot": 54, "lfoRate": 55, "lfoStartPhase": 56, "lfoPolarity": 57, "lfoAmount": 58}],
  "restartMode": 59, "channelVolume": 60, "busAReturn": 61, "busBReturn": 62, "busASend": 63,
  "busBSend": 64, "reverbSend": 65, "delaySend": 66, "effectOrder": 67, "boost": 68,
  "channelDistortion": {"distMode": 69, "distInGain": 70, "distParam1": 71, "distParam2": 72},
  "chorusAmount": 73, "chorusFeedback": 74, "chorusDelayL": 75, "chorusDelayR": 76,
  "chorusModRate": 77, "chorusModDepth": 78, "chorusModPhase": 79,
  "compMode": 80, "compStereo": 81, "compAutoGain": 82, "compLookAhead": 83, "compThreshold": 84,
  "compRatio": 85, "compAttack": 86, "compRelease": 87, "compOutGain": 88, "polyphony": 89,
  "modulation": [{"source": "lfo2", "amount": 0, "dest": "filters[1].filterCutoff"},
                 {"dest": "compOutGain", "amount": 127, "source": "note"}]
})";

TEST(BankJson, EveryPatchFieldLandsOnItsByte) {
  const Bank bank = parsed(oneInstrument(kEveryField));
  std::vector<std::uint8_t> expected;
  for (int i = 0; i < 89; ++i) expected.push_back(std::uint8_t(i + 1));
  // Behind the 89 fields comes the number of modulation entries, then three bytes for each:
  // source, amount, destination. A destination is the field's zero-based offset, one less than its
  // number in kEveryField: filters[1].filterCutoff is number 25 and byte 24, compOutGain is number
  // 88 and byte 87. The second JSON entry lists its keys in another order, which must not change
  // the bytes.
  expected.insert(expected.end(), {2, 11, 0, 24, 12, 127, 87});
  EXPECT_EQ(bank.instruments[0].patch.bytes(), expected);

  // Left-out fields keep the defaults of the patch record.
  EXPECT_EQ(parsed(oneInstrument("{}")).instruments[0].patch.bytes(), Patch{}.bytes());
}

TEST(BankJson, ModulationNamesMapToSourcesAndDestinations) {
  struct Case {
    const char* source;
    int sourceByte;
    const char* dest;
    int destByte;
  };
  // The destination bytes are offsets into the stored patch, so moving a field there shifts the
  // expected numbers. The rows touch both ends of the oscillator block (2 and 19) and indexed as
  // well as plain names, so a wrong stride or base shows up.
  const Case cases[] = {
      {"velocity", 0, "pan", 0},
      {"controller1", 1, "transpose", 1},
      {"controller2", 2, "oscillators[0].oscMode", 2},
      {"controller3", 3, "oscillators[2].oscLevel", 19},
      {"controller4", 4, "filters[0].filterCutoff", 21},
      {"controller5", 5, "filters[1].filterResonance", 25},
      {"controller6", 6, "voiceDistortion.distParam2", 31},
      {"controller7", 7, "envelopes[1].envAmount", 43},
      {"envelope1", 8, "lfos[0].lfoRate", 47},
      {"envelope2", 9, "lfos[1].lfoAmount", 57},
      {"lfo1", 10, "channelVolume", 59},
      {"lfo2", 11, "channelDistortion.distMode", 68},
      {"note", 12, "chorusModPhase", 78},
      {"note", 12, "compOutGain", 87},
  };
  std::string entries;
  for (const Case& c : cases) {
    if (!entries.empty()) entries += ",";
    entries += std::string(R"({"source": ")") + c.source + R"(", "amount": 90, "dest": ")" +
               c.dest + R"("})";
  }
  const Bank bank = parsed(oneInstrument(R"({"modulation": [)" + entries + "]}"));
  const std::vector<ModEntry>& got = bank.instruments[0].patch.modulation;
  ASSERT_EQ(got.size(), std::size(cases));
  // Entries must come out in the order they were written. The size is asserted first because the
  // loop indexes cases by the size of got.
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].modSource, cases[i].sourceByte) << cases[i].source;
    EXPECT_EQ(got[i].modAmount, 90);
    EXPECT_EQ(got[i].modDest, cases[i].destByte) << cases[i].dest;
  }
}

TEST(BankJson, GlobalsByNameOrAsTwentyTwoNumbers) {
  const std::vector<std::uint8_t> neutral = neutralGlobalParams();
  Bank byName = parsed(R"({"globals": {"reverbVolume": 50, "compOutGain": 70},
                           "instruments": [{"name": "a"}]})");
  // Starting from the neutral set and changing two bytes also checks that globals left out of the
  // object stay neutral.
  std::vector<std::uint8_t> expected = neutral;
  expected[globals::kReverbVolume] = 50;
  expected[globals::kCompOutGain] = 70;
  EXPECT_EQ(byName.globalParams, expected);

  // Builds 100, 101 and so on up to 121, a different value for each of the 22 positions, so that a
  // swapped or shifted parameter cannot pass.
  std::string array;
  for (int i = 0; i < globals::kSize; ++i) array += (i ? "," : "") + std::to_string(100 + i);
  const Bank byIndex = parsed(R"({"globals": [)" + array + R"(], "instruments": [{"name": "a"}]})");
  for (std::size_t i = 0; i < globals::kSize; ++i) EXPECT_EQ(byIndex.globalParams[i], 100 + i) << i;
  EXPECT_EQ(parsed(R"({"instruments": [{"name": "a"}]})").globalParams, neutral);
}

TEST(BankJson, LoaderErrorsNameTheFileAndTheKey) {
  // 256 entries is one over the limit. The patch bytes hold the entry count in a single byte ahead
  // of the entries, which can count no further than 255. The 129 instruments below are likewise
  // one over their limit of 128.
  std::string manyEntries;
  for (int i = 0; i < 256; ++i)
    manyEntries += std::string(i ? "," : "") + R"({"source": "note", "dest": "pan"})";
  std::string manyInstruments;
  for (int i = 0; i < 129; ++i) manyInstruments += std::string(i ? "," : "") + R"({"name": "x"})";
  struct Case {
    std::string text;
    std::string error;
  };
  // Each expected text is the beginning of the message, not all of it. The case with the stray
  // comma ends at "column " for that reason: the line number is checked, while the column and the
  // parser's own wording may vary.
  const Case cases[] = {
      {oneInstrument(R"({"cutoff": 3})"), "bank.json: instruments[0].patch.cutoff: unknown field"},
      {oneInstrument(R"({"filters": [{"filterCutoff": 128}]})"),
       "bank.json: instruments[0].patch.filters[0].filterCutoff: 128 is outside 0..127"},
      {oneInstrument(R"({"pan": -1})"),
       "bank.json: instruments[0].patch.pan: -1 is outside 0..127"},
      {oneInstrument(R"({"pan": 3.5})"),
       "bank.json: instruments[0].patch.pan: 3.5 is not a whole number 0..127"},
      {oneInstrument(R"({"pan": "64"})"),
       "bank.json: instruments[0].patch.pan: expected a whole number 0..127, found a string"},
      {oneInstrument(R"({"oscillators": [{}, {}, {}, {}]})"),
       "bank.json: instruments[0].patch.oscillators: has 4 entries, at most 3 allowed"},
      {oneInstrument(R"({"voiceDistortion": {"filterMode": 1}})"),
       "bank.json: instruments[0].patch.voiceDistortion.filterMode: unknown field"},
      {oneInstrument(R"({"modulation": [)" + manyEntries + "]}"),
       "bank.json: instruments[0].patch.modulation: 256 entries, at most 255 allowed"},
      {oneInstrument(R"({"modulation": [{"source": "note", "dest": "filters[2].filterCutoff"}]})"),
       "bank.json: instruments[0].patch.modulation[0].dest: unknown modulation destination "
       "\"filters[2].filterCutoff\""},
      {oneInstrument(R"({"modulation": [{"source": "pitch", "dest": "pan"}]})"),
       "bank.json: instruments[0].patch.modulation[0].source: unknown modulation source "
       "\"pitch\""},
      {oneInstrument(R"({"modulation": [{"source": "note", "dest": "polyphony"}]})"),
       "bank.json: instruments[0].patch.modulation[0].dest: polyphony cannot be modulated"},
      {R"({"instruments": [)" + manyInstruments + "]}",
       "bank.json: instruments: 129 instruments, at most 128 allowed"},
      {R"({"globals": [1, 2], "instruments": [{"name": "a"}]})",
       "bank.json: globals: 2 values, expected 22"},
      {R"({"instruments": [{"name": "a", "drums": true}, {"name": "b", "drums": true}]})",
       "bank.json: instruments[1].drums: instruments[0] already plays the drums"},
      {R"({"instruments": [{"name": "a", "drumNotes": [[42, 30]]}, {"name": "b", "drumNotes": [[46, 1], [42, 31]]}]})",
       "bank.json: instruments[1].drumNotes[1]: drum note 42 is already played by instruments[0]"},
      {R"({"instruments": [{"name": "a", "drumNotes": [[42]]}]})",
       "bank.json: instruments[0].drumNotes[0]: expected a [drum note, note played] pair, found an "
       "array"},
      {R"({"instruments": [{"name": "a", "drumNotes": [[128, 1]]}]})",
       "bank.json: instruments[0].drumNotes[0][0]: 128 is outside 0..127"},
      {R"({"instruments": [{"name": "a", "gm": [1, 128]}]})",
       "bank.json: instruments[0].gm[1]: 128 is outside 0..127"},
      {R"({"instruments": [{"name": "a", "gm": [1]}, {"name": "b", "gm": [1]}]})",
       "bank.json: instruments[1].gm[0]: program 1 is already played by instruments[0]"},
      {R"({"instruments": [{"gm": [1]}]})", "bank.json: instruments[0].name: missing"},
      {"{\n  \"instruments\": [\n    {\"name\": \"a\",}\n  ]\n}", "bank.json: line 3, column "},
      {R"({"globals": {"reverbTime": 1e999}})", "bank.json: number overflow parsing '1e999'"},
  };
  for (const Case& c : cases) {
    Bank bank;
    // The bank starts with one instrument so that the size check at the end can notice a failed
    // parse that emptied or extended it.
    bank.instruments.push_back({"kept", {}});
    std::string error;
    EXPECT_FALSE(parseBank(c.text, "bank.json", bank, error)) << c.error;
    // rfind with start position 0 can match only at the beginning, which makes it a prefix test
    // that does not search the rest of the message.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    ASSERT_EQ(bank.instruments.size(), 1u) << "a failed parse leaves the bank alone";
  }
  Bank bank;
  std::string error;
  EXPECT_FALSE(loadBank("/nonexistent/bank.json", bank, error));
  EXPECT_EQ(error, "/nonexistent/bank.json: cannot open");
}

// Unlisted programs take the nearest listed program of their family of eight, the lower on a
// tie, else the nearest listed program anywhere; the drum instrument is never a fallback.
TEST(BankJson, UnlistedProgramsFallBackWithinTheirFamily) {
  // The instruments get indices 0 to 3 in the order written, and the listed programs are 0, 4 and
  // 40. The pairs below are a program and the index expected for it.
  const Bank bank = parsed(R"({"instruments": [
      {"name": "drums", "drums": true}, {"name": "a", "gm": [0]}, {"name": "b", "gm": [4]},
      {"name": "c", "gm": [40]}]})");
  EXPECT_EQ(bank.drums, 0);
  // Program 2 is two away from both 0 and 4, so the lower wins and gives instrument 1; program 3
  // is nearer to 4 and gives 2. Nothing is listed in the family 16..23, so 20 looks everywhere: 4
  // is 16 away and 40 is 20 away, which gives instrument 2. For 30 the distances are 26 and 10,
  // which gives instrument 3.
  const std::pair<int, int> cases[] = {{0, 1},  {1, 1},  {2, 1},  {3, 2},   {7, 2},
                                       {20, 2}, {30, 3}, {39, 3}, {127, 3}, {47, 3}};
  for (const auto& [program, instrument] : cases)
    EXPECT_EQ(bank.generalMidi[std::size_t(program)], instrument) << program;
}

// Drum group instruments take the notes they list; they never stand in for a program.
TEST(BankJson, DrumGroupsTakeTheirNotesAndNoPrograms) {
  // Each drumNotes pair is the drum note received and the note the instrument then plays, so drum
  // note 42 sounds as note 30 of "hats". A drum note that no group lists, such as 44, keeps
  // instrument -1.
  const Bank bank = parsed(R"({"instruments": [
      {"name": "hats", "drumNotes": [[42, 30], [46, 80]]}, {"name": "kit", "drums": true},
      {"name": "a", "gm": [0]}]})");
  EXPECT_EQ(bank.drumNotes[42].instrument, 0);
  EXPECT_EQ(bank.drumNotes[42].note, 30);
  EXPECT_EQ(bank.drumNotes[46].note, 80);
  EXPECT_EQ(bank.drumNotes[44].instrument, -1);
  EXPECT_EQ(bank.drums, 1);
  // Only "a" lists a program, so all 128 resolve to index 2, although "hats" and "kit" come before
  // it in the bank.
  for (int program = 0; program < 128; ++program)
    EXPECT_EQ(bank.generalMidi[std::size_t(program)], 2) << program;
  Bank copy;
  std::string error;
  ASSERT_TRUE(parseBank(bankToJson(bank), "copy.json", copy, error)) << error;
  for (int n = 0; n < 128; ++n) {
    EXPECT_EQ(copy.drumNotes[std::size_t(n)].instrument, bank.drumNotes[std::size_t(n)].instrument);
    EXPECT_EQ(copy.drumNotes[std::size_t(n)].note, bank.drumNotes[std::size_t(n)].note);
  }
}

TEST(BankJson, RoundTripThroughJsonKeepsEveryByte) {
  const Bank& original = defaultBank();
  Bank copy;
  std::string error;
  ASSERT_TRUE(parseBank(bankToJson(original), "copy.json", copy, error)) << error;
  // The program table is compared after fallbacks are resolved, so the written JSON must lead the
  // loader to the same choice for unlisted programs too, not just keep the listed ones.
  EXPECT_EQ(copy.globalParams, original.globalParams);
  EXPECT_EQ(copy.generalMidi, original.generalMidi);
  EXPECT_EQ(copy.drums, original.drums);
  ASSERT_EQ(copy.instruments.size(), original.instruments.size());
  for (std::size_t i = 0; i < copy.instruments.size(); ++i) {
    EXPECT_EQ(copy.instruments[i].name, original.instruments[i].name);
    EXPECT_EQ(copy.instruments[i].patch.bytes(), original.instruments[i].patch.bytes())
        << original.instruments[i].name;
  }
}

// Drum group instruments play only the drum notes they take; drum_bank_test measures them.
bool isDrumGroup(const Bank& bank, int instrument) {
  return std::any_of(bank.drumNotes.begin(), bank.drumNotes.end(),
                     [&](const DrumNote& d) { return d.instrument == instrument; });
}

// A dest or amount of -1 matches anything. An entry with amount 64 is treated as absent even when
// its source and destination fit, so a patch cannot satisfy a check with an entry that has no
// effect.
bool hasEntry(const Patch& patch, std::uint8_t source, int dest = -1, int amount = -1) {
  return std::any_of(patch.modulation.begin(), patch.modulation.end(), [&](const ModEntry& m) {
    return m.modSource == source && m.modAmount != 64 && (dest < 0 || m.modDest == dest) &&
           (amount < 0 || m.modAmount == amount);
  });
}

// The levels expression scales: sounding oscillators, or a ring-modulating one that scales them.
bool expressionReachesTheOscillators(const Patch& p) {
  for (int k = 0; k < patch::kOscillatorCount; ++k) {
    if (hasEntry(p, 6, patch::oscillator(k) + osc_field::kLevel)) return true;
  }
  return false;
}

TEST(DefaultBank, CoversGeneralMidiAndPlaysThroughVelocityAndControllers) {
  const Bank& bank = defaultBank();
  ASSERT_GE(bank.instruments.size(), 25u);
  ASSERT_GE(bank.drums, 0);
  EXPECT_EQ(bank.globalParams.size(), 22u);
  std::set<int> used;
  // Walks the 128 programs in sixteen families of eight. Each family must use at least two
  // different instruments, and the union of all families is kept for the count that follows.
  for (int family = 0; family < 128; family += 8) {
    std::set<int> distinct;
    for (int program = family; program < family + 8; ++program) {
      const int i = bank.generalMidi[std::size_t(program)];
      ASSERT_GE(i, 0) << program;
      ASSERT_LT(i, int(bank.instruments.size())) << program;
      EXPECT_NE(i, bank.drums) << program;
      distinct.insert(i);
    }
    EXPECT_GE(distinct.size(), 2u) << "family of program " << family;
    used.insert(distinct.begin(), distinct.end());
  }
  std::size_t groups = 0;
  for (int i = 0; i < int(bank.instruments.size()); ++i) groups += isDrumGroup(bank, i);
  // Takes the drum instrument and the drum groups off the total; the rest must each be reached by
  // some program. Adding an instrument to the bank without giving it a program or a drum note
  // fails here.
  EXPECT_EQ(used.size(), bank.instruments.size() - 1 - groups) << "every melodic instrument plays";
  for (std::size_t i = 0; i < bank.instruments.size(); ++i) {
    const Patch& p = bank.instruments[i].patch;
    const std::string& name = bank.instruments[i].name;
    EXPECT_EQ(p.pan, 0) << name;
    // Pan is stored as 0 and driven by controller 3 through two entries, because one is not
    // enough: an amount ends at 127, which is 63 above the neutral 64. The second entry, at 65,
    // adds the missing 1 and brings the sum to 64.
    EXPECT_TRUE(hasEntry(p, 3, patch::kPan, 127) && hasEntry(p, 3, patch::kPan, 65))
        << name << ": pan";
    EXPECT_TRUE(expressionReachesTheOscillators(p)) << name << ": expression";
    // The drums and the drum groups stop here. They must follow pan and expression, but velocity,
    // modulation wheel and channel volume entries are required only of instruments that a program
    // plays.
    if (used.count(int(i)) == 0) continue;
    EXPECT_TRUE(hasEntry(p, 0)) << name << ": velocity";
    EXPECT_TRUE(hasEntry(p, 1)) << name << ": modulation wheel";
    EXPECT_TRUE(hasEntry(p, 7, patch::kChannelVolume)) << name << ": volume";
    EXPECT_NE(p.chorusAmount, 0) << name << ": chorus 0 is an inverted 46 ms echo";
  }
}

// The instruments some General MIDI program plays: all but the drums.
std::set<int> melodic(const Bank& bank) {
  return std::set<int>(bank.generalMidi.begin(), bank.generalMidi.end());
}

// One note of one instrument on channel 1 (192 ticks a second), through the bank's global
// effects or none.
struct Take {
  // At 192 ticks a second the default 72 ticks hold the note for 0.375 s, and 22050 frames are 0.5
  // s, so a default take also contains the first 0.125 s after the release.
  std::uint8_t note = 60;
  int frames = 22050;
  std::uint32_t lengthTicks = 72;
  bool dry = false;
  std::uint8_t pan = 64, expression = 127;
};

// Writes a one-note song as a module, opens it in a player and pulls the frames, so a take passes
// through the same path as a real song. The result is interleaved stereo, two floats a frame. The
// fixed seed makes takes repeatable.
std::vector<float> play(const Bank& bank, int instrument, const Take& take) {
  Song song;
  song.globalParams = take.dry ? neutralGlobalParams() : bank.globalParams;
  song.patches[0] = bank.instruments[std::size_t(instrument)].patch;
  // Events are tick, note, velocity, and velocity 0 ends the note. The silent pair on the second
  // channel reaches tick 960, which is 5 s and well past the longest take of 2 s.
  song.channels[0].notes = {{0, take.note, 100}, {take.lengthTicks, take.note, 0}};
  song.channels[0].controllers[2] = {{0, take.pan}};         // controller 3
  song.channels[0].controllers[5] = {{0, take.expression}};  // controller 6
  song.channels[1].notes = {{0, 1, 0}, {960, 1, 0}};         // keeps the song running for the tail
  OfflineOutput output;
  Player player(output);
  player.setSeed(1);
  EXPECT_TRUE(player.open(writeModule(song)));
  player.playFrom(0);
  std::vector<float> block(2 * std::size_t(take.frames));
  output.pull(block.data(), take.frames);
  return block;
}

// Root mean square of frames [from, to) of one side (0 left, 1 right) or of both (-1).
double rms(const std::vector<float>& block, std::size_t from, std::size_t to, int side = -1) {
  // Even indices are left and odd ones right. With both sides the divisor counts two samples a
  // frame, so equal sides give the same figure as either one alone. The range must not be empty,
  // or the result is not a number.
  double sum = 0.0;
  for (std::size_t i = 2 * from; i < 2 * to; ++i) {
    if (side < 0 || int(i % 2) == side) sum += double(block[i]) * double(block[i]);
  }
  return std::sqrt(sum / double((side < 0 ? 2 : 1) * (to - from)));
}

// Period from the autocorrelation of the left channel (highest peak between 40 and 2000 Hz).
double frequency(const std::vector<float>& block, std::size_t from, std::size_t n) {
  // The block must hold at least from + n frames, and n must exceed the longest lag, 1103, because
  // each sum is divided by n - lag.
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = block[2 * (from + i)];
  std::vector<double> r(44100 / 40 + 2);
  for (std::size_t lag = 0; lag < r.size(); ++lag) {
    for (std::size_t i = 0; i + lag < n; ++i) r[lag] += x[i] * x[i + lag];
    // Longer lags have fewer products to add. Dividing by their number keeps a peak at a long
    // period from looking weaker than one at a short period.
    r[lag] /= double(n - lag);
  }
  double best = 0.0;
  // Lag 22 corresponds to 2004.5 Hz and lag 1102 to about 40 Hz. The table has one entry more, so
  // that the last candidate still has a right neighbour to compare with.
  for (std::size_t lag = 22; lag + 1 < r.size(); ++lag) best = std::max(best, r[lag]);
  for (std::size_t lag = 22; lag + 1 < r.size(); ++lag) {
    // Takes the first local peak within 90 % of the best, not the best itself. A periodic sound
    // correlates about as well at two or three periods as at one, and choosing the highest could
    // report a pitch an octave or more too low.
    if (r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
      const double a = r[lag - 1], b = r[lag], c = r[lag + 1];
      // Fits a parabola through the peak and its neighbours to find the period between whole
      // frames. With a = 0.8, b = 1 and c = 0.9 the shift is 0.5 * -0.1 / -0.3 = 0.167, so lag 168
      // becomes 168.167 and gives 262.24 Hz. Whole lags alone are too coarse for the 0.5 % tuning
      // check at higher octaves.
      return 44100.0 / (double(lag) + 0.5 * (a - c) / (a - 2 * b + c));
    }
  }
  return 0.0;
}

// Integrated loudness (EBU R128) of interleaved stereo at 44100 Hz, in LUFS.
double loudness(const std::vector<float>& block) {
  ebur128_state* meter = ebur128_init(2, 44100, EBUR128_MODE_I);
  EXPECT_NE(meter, nullptr);
  if (meter == nullptr) return 0.0;
  // The meter counts frames, not samples, hence the division by two.
  ebur128_add_frames_float(meter, block.data(), block.size() / 2);
  double lufs = 0.0;
  EXPECT_EQ(ebur128_loudness_global(meter, &lufs), EBUR128_SUCCESS);
  ebur128_destroy(&meter);
  return lufs;
}

TEST(DefaultBank, EveryInstrumentPlaysWithinFullScale) {
  const Bank& bank = defaultBank();
  for (int i = 0; i < int(bank.instruments.size()); ++i) {
    if (isDrumGroup(bank, i)) continue;
    const std::string& name = bank.instruments[std::size_t(i)].name;
    const std::vector<float> block = play(bank, i, {.note = 69});
    float peak = 0.0f;
    for (float s : block) {
      // Checked before the maximum is taken, because std::max(peak, NaN) returns peak and would
      // hide the bad sample.
      ASSERT_TRUE(std::isfinite(s)) << name;
      peak = std::max(peak, std::fabs(s));
    }
    EXPECT_LT(peak, 0.25f) << name << ": one note leaves room for a full mix";
    EXPECT_GT(rms(block, 0, 22050), 0.004) << name;
  }
}

// Pan 64 is the centre and 0 the left side alone; expression 0 silences every instrument. Pan
// is measured before the channel's stereo chorus and distortion, which treat the sides apart.
TEST(DefaultBank, EveryInstrumentFollowsPanAndExpression) {
  // Works on a copy, as defaultBank() returns a const reference. Drum groups are not skipped here,
  // unlike in the full-scale test.
  Bank bank = defaultBank();
  for (BankInstrument& instrument : bank.instruments) {
    instrument.patch.chorusAmount = 64;
    instrument.patch.channelDistortion.distMode = 0;
  }
  for (int i = 0; i < int(bank.instruments.size()); ++i) {
    const std::string& name = bank.instruments[std::size_t(i)].name;
    const auto sides = [&](std::uint8_t pan, std::uint8_t expression) {
      const std::vector<float> block =
          play(bank, i, {.dry = true, .pan = pan, .expression = expression});
      return std::pair{rms(block, 0, 22050, 0), rms(block, 0, 22050, 1)};
    };
    const auto [left, right] = sides(0, 127);
    EXPECT_LT(right, 1e-4 * left) << name << ": pan 0";
    const auto [centreLeft, centreRight] = sides(64, 127);
    EXPECT_NEAR(centreLeft / centreRight, 1.0, 0.01) << name << ": pan 64";
    // At pan 127 the left side has 1/128 of the energy and the right side 127/128. The amplitude
    // ratio is the square root of 1/127, about 0.089.
    const auto [farLeft, farRight] = sides(127, 127);
    EXPECT_NEAR(farLeft / farRight, std::sqrt(1.0 / 127.0), 0.002) << name << ": pan 127";
    // Combines both sides into one level, the reference for the expression checks. Expression 64
    // need only land between 0.1 and 0.8 of it, which leaves room for different curves, while
    // expression 0 must be at least 60 dB down.
    const double full = std::hypot(centreLeft, centreRight);
    const auto [halfLeft, halfRight] = sides(64, 64);
    EXPECT_LT(std::hypot(halfLeft, halfRight), full * 0.8) << name << ": expression 64";
    EXPECT_GT(std::hypot(halfLeft, halfRight), full * 0.1) << name << ": expression 64";
    const auto [offLeft, offRight] = sides(64, 0);
    EXPECT_LT(std::hypot(offLeft, offRight), full * 1e-3) << name << ": expression 0";
  }
}

// Two seconds of note 60 at velocity 100 through the bank's effects: every melodic instrument
// within 3 dB of every other, so that a song's own volume settings decide its balance.
TEST(DefaultBank, MelodicInstrumentsPlayAtOneLoudness) {
  const Bank& bank = defaultBank();
  double quietest = HUGE_VAL, loudest = -HUGE_VAL;
  std::printf("Loudness of note 60, velocity 100, 2 s:\n");
  for (int i : melodic(bank)) {
    // 384 ticks are 2 s, exactly the 88200 frames measured, so the note is held throughout and no
    // release lowers the reading.
    const double lufs = loudness(play(bank, i, {.frames = 88200, .lengthTicks = 384}));
    std::printf("  %-18s %6.1f LUFS\n", bank.instruments[std::size_t(i)].name.c_str(), lufs);
    quietest = std::min(quietest, lufs);
    loudest = std::max(loudest, lufs);
  }
  EXPECT_LE(loudest - quietest, 3.0);
}

// Note 60 is C, 261.63 Hz, measured without the echoes of the global effects; a whole number of
// octaves off is allowed. The sound effects and noise have no pitch to hold.
TEST(DefaultBank, PitchedInstrumentsPlayInTune) {
  const Bank& bank = defaultBank();
  const std::set<std::string> unpitched = {"Noise FX", "Chirp FX"};
  std::set<std::string> seen;
  std::printf("Pitch of note 60 against C 261.63 Hz:\n");
  for (int i : melodic(bank)) {
    const std::string& name = bank.instruments[std::size_t(i)].name;
    if (unpitched.count(name) != 0) {
      seen.insert(name);
      continue;
    }
    // The window starts at 0.15 s, past the attack, and ends at frame 10711, inside the 11000
    // pulled. The note is held for about 16537 frames, so the release is not measured.
    const double hz = frequency(play(bank, i, {.frames = 11000, .dry = true}), 6615, 4096);
    ASSERT_GT(hz, 0.0) << name;
    // Finds the nearest octave so it can be divided out: 130.8 Hz gives -1 and is compared as
    // 261.6 Hz. The tolerance of 0.5 % is about 1.3 Hz, or 9 cents.
    const double octaves = std::round(std::log2(hz / 261.63));
    std::printf("  %-18s %7.2f Hz  %+d octave  %+.2f %%\n", name.c_str(), hz, int(octaves),
                100.0 * (hz / (261.63 * std::exp2(octaves)) - 1.0));
    EXPECT_NEAR(hz / std::exp2(octaves), 261.63, 261.63 * 0.005) << name;
  }
  // Exemptions go by name, so each name must still belong to an instrument some program plays.
  // Otherwise a renamed or removed instrument would leave a dead entry in the list.
  for (const std::string& name : unpitched) EXPECT_EQ(seen.count(name), 1u) << name;
}

// Counts sign changes on the left side per second. A plain tone crosses twice a cycle, so 200 Hz
// reads as 400; the figure ranks brightness and is not a frequency. Zero counts as positive.
double zeroCrossingRate(const std::vector<float>& block, std::size_t from, std::size_t to) {
  int crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i)
    crossings += (block[2 * i - 2] < 0.0f) != (block[2 * i] < 0.0f);
  return 44100.0 * crossings / double(to - from);
}

// The drum patch makes its kit from the note: a low thump, a brighter snare, short bright hats
// and a long bright cymbal.
TEST(DefaultBank, DrumTimbreFollowsTheNote) {
  const Bank& bank = defaultBank();
  struct Hit {
    double brightness, tail;
  };
  const auto hit = [&](std::uint8_t note) {
    const std::vector<float> block =
        play(bank, bank.drums, {.note = note, .frames = 44100, .lengthTicks = 10, .dry = true});
    // Brightness covers the first 50 ms, while the note is still held (10 ticks are 52 ms). The
    // tail is the level from 0.4 to 0.5 s relative to the first 0.1 s of the same hit, so a loud
    // drum and a quiet one can be compared.
    return Hit{zeroCrossingRate(block, 0, 2205), rms(block, 17640, 22050) / rms(block, 0, 4410)};
  };
  const Hit kick = hit(36), snare = hit(38), hat = hit(42), cymbal = hit(49);
  EXPECT_LT(kick.brightness, 400.0);
  EXPECT_LT(kick.brightness, snare.brightness);
  EXPECT_LT(snare.brightness, hat.brightness);
  EXPECT_GT(hat.brightness, 3000.0);
  EXPECT_GT(cymbal.brightness, 3000.0);
  EXPECT_LT(hat.tail, kick.tail) << "hats are shorter than the kick";
  EXPECT_GT(cymbal.tail, 10 * hat.tail) << "cymbals ring";
}

// Fifteen channels of three-note chords at full velocity and the drums stay below full scale.
TEST(DefaultBank, FullMixStaysBelowFullScale) {
  const Bank& bank = defaultBank();
  Song song;
  song.globalParams = bank.globalParams;
  // Runs through the bank in order and gives each channel other than the tenth its own instrument.
  // The drum instrument is stepped over when its index comes up, since the tenth channel already
  // plays it.
  int next = 0;
  for (int c = 0; c < 15; ++c) {
    if (c == 9) {
      song.patches[bank.drums] = bank.instruments[std::size_t(bank.drums)].patch;
      song.channels[9].programs.push_back({0, std::uint8_t(bank.drums)});
      song.channels[9].controllers[2] = {{0, 64}};
      song.channels[9].controllers[5] = {{0, 127}};
      song.channels[9].notes = {{0, 36, 127}, {0, 38, 127}, {0, 42, 127},
                                {40, 36, 0},  {40, 38, 0},  {40, 42, 0}};
      continue;
    }
    if (next == bank.drums) ++next;
    song.patches[next] = bank.instruments[std::size_t(next)].patch;
    song.channels[std::size_t(c)].programs.push_back({0, std::uint8_t(next)});
    song.channels[std::size_t(c)].controllers[2] = {{0, 64}};
    song.channels[std::size_t(c)].controllers[5] = {{0, 127}};
    // All note-ons are added before the note-offs at tick 80, which keeps the list in tick order.
    // With 14 chords of three notes and three drums, 45 notes start together at tick 0.
    for (std::uint8_t n : {48, 55, 64}) song.channels[std::size_t(c)].notes.push_back({0, n, 127});
    for (std::uint8_t n : {48, 55, 64}) song.channels[std::size_t(c)].notes.push_back({80, n, 0});
    ++next;
  }
  OfflineOutput output;
  Player player(output);
  player.setSeed(1);
  ASSERT_TRUE(player.open(writeModule(song)));
  player.playFrom(0);
  std::vector<float> block(2 * 44100);
  output.pull(block.data(), 44100);
  float peak = 0.0f;
  for (float s : block) peak = std::max(peak, std::fabs(s));
  EXPECT_LT(peak, 1.0f);
  // The lower bound keeps a silent render from passing the full-scale check.
  EXPECT_GT(peak, 0.1f);
}

}  // namespace
}  // namespace kqx
