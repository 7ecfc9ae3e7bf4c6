// The modulation law and the PatchMap lookup, including maps whose entries point nowhere.
#include "synth/patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "dsp/numeric.h"
#include "synth_test_support.h"

namespace kqx {
namespace {

using test::makePatchMap;
using test::TestPatch;
using test::viewOf;

constexpr ModSources kSources = {100.0f, 64.0f, 32.0f, -20.0f, 10.0f, 60};
constexpr ChannelState kState = {0, {10, 20, 30, 40, 50, 60, 127}};

struct ModCase {
  const char* name;
  int dest;
  int base;
  std::vector<std::array<int, 3>> mods;  // source, amount, destination
  int note;
  float expected;
};

TEST(Modulation, AddsScaledSourcesAndClampsAfterEveryEntry) {
  const int kDest = patch::oscillator(0) + osc_field::kDetune;  // any voice parameter
  // Sources: velocity 100, controllers 10, 20 .. 60 and 127, envelopes 64 and 32, LFOs -20 and
  // 10. Amount a scales by (a - 64) / 64.
  // clang-format off
  const std::vector<ModCase> cases = {
      {"amount 64 adds nothing", kDest, 30, {{0, 64, kDest}}, 60, 30},
      {"amount 0 subtracts the whole source", kDest, 120, {{0, 0, kDest}}, 60, 20},
      {"amount 127 adds 63/64 of the source", kDest, 0, {{8, 127, kDest}}, 60, 63},
      {"clamp at 128", patch::kPan, 64, {{0, 127, patch::kPan}}, 60, 128},
      {"clamp at 0", kDest, 10, {{0, 0, kDest}}, 60, 0},
      {"-50 then +50 on 20 gives 50", kDest, 20, {{0, 32, kDest}, {0, 96, kDest}}, 60, 50},
      {"+50 then -50 on 100 gives 78", kDest, 100, {{0, 96, kDest}, {0, 32, kDest}}, 60, 78},
      {"controllers are sources 1..7", kDest, 0, {{1, 127, kDest}, {7, 96, kDest}}, 60,
       10 * 63.0f / 64 + 63.5f},
      {"envelope 2 and the LFOs", kDest, 50,
       {{9, 96, kDest}, {10, 127, kDest}, {11, 0, kDest}}, 60, 50 + 16 - 20 * 63.0f / 64 - 10},
      {"note 48 contributes 0", kDest, 40, {{12, 127, kDest}}, 48, 40},
      {"note 60 contributes 24 times the scale", kDest, 40, {{12, 96, kDest}}, 60, 52},
      {"note 0 contributes -96 times the scale", kDest, 100, {{200, 96, kDest}}, 0, 52},
      {"channel destinations reach the channel set", patch::kChannelVolume, 30,
       {{0, 96, patch::kChannelVolume}}, 60, 80},
      {"destination 88 and above reach neither set", kDest, 40,
       {{0, 127, patch::kDestinationCount}, {0, 127, 255}}, 60, 40},
  };
  // clang-format on
  for (const ModCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestPatch def;
    def.set(c.dest, c.base);
    for (const auto& m : c.mods) def.mod(m[0], m[1], m[2]);
    const std::vector<std::uint8_t> map = makePatchMap({def});
    const PatchView patch = findPatch(viewOf(map), 0);
    ModSources sources = kSources;
    sources.note = c.note;
    VoiceParams voice{};
    ChannelParams channel{};
    buildVoiceParams(patch, kState, sources, voice);
    buildChannelParams(patch, kState, sources, channel);
    for (int i = 0; i < kVoiceParamCount + kChannelParamCount; ++i) {
      const float got = i < kVoiceParamCount ? voice[i] : channel[i - kVoiceParamCount];
      EXPECT_EQ(got, i == c.dest ? c.expected : static_cast<float>(def.bytes[i])) << i;
    }
  }
}

// Seven-bit bytes pass as stored; a damaged file's bytes above 127 read as 127.
TEST(Modulation, UnmodulatedBytesPassAsStored) {
  TestPatch def;
  for (int i = 0; i < patch::kDestinationCount; ++i) def.set(i, 2 * i + 1);  // up to 175
  def.set(patch::kDestinationCount - 1, 255);
  const std::vector<std::uint8_t> map = makePatchMap({def});
  VoiceParams voice{};
  ChannelParams channel{};
  buildVoiceParams(findPatch(viewOf(map), 0), kState, kSources, voice);
  buildChannelParams(findPatch(viewOf(map), 0), kState, kSources, channel);
  const auto expected = [](int index) {
    return index == patch::kDestinationCount - 1 ? 127 : std::min(2 * index + 1, 127);
  };
  for (int i = 0; i < kVoiceParamCount; ++i) EXPECT_EQ(voice[i], expected(i)) << i;
  for (int j = 0; j < kChannelParamCount; ++j) {
    EXPECT_EQ(channel[j], expected(kVoiceParamCount + j)) << j;
  }
}

// A note on builds only the parameters it applies: each the number the full build gives it,
// every other entry left as it was.
TEST(Modulation, NoteOnBuildGivesTheFullBuildsNumbersForWhatItApplies) {
  std::vector<int> applied = {patch::kTranspose, patch::kRestartMode};
  for (int i = 0; i < patch::kLfoCount; ++i) {
    applied.push_back(patch::lfo(i) + lfo_field::kKeyRestart);
    applied.push_back(patch::lfo(i) + lfo_field::kStartPhase);
  }
  std::mt19937 random(11);
  const auto pick = [&](int n) { return static_cast<int>(random() % std::uint32_t(n)); };
  for (int round = 0; round < 300; ++round) {
    TestPatch def;
    for (int i = 0; i < patch::kDestinationCount; ++i) def.set(i, pick(round % 3 == 0 ? 256 : 128));
    for (int k = pick(24); k > 0; --k) {
      // Mostly aimed at what a note on applies, the rest anywhere, sources of every kind.
      const int dest = pick(3) != 0 ? applied[std::size_t(pick(int(applied.size())))]
                                    : pick(patch::kDestinationCount + 4);
      def.mod(pick(14), pick(128), dest);
    }
    const std::vector<std::uint8_t> map = makePatchMap({def});
    const PatchView patch = findPatch(viewOf(map), 0);
    ChannelState state{};
    for (std::uint8_t& c : state.controllers) c = static_cast<std::uint8_t>(pick(128));
    const ModSources sources = {float(pick(128)),       float(pick(129)),       float(pick(129)),
                                float(pick(257) - 128), float(pick(257) - 128), pick(128)};
    VoiceParams full{};
    buildVoiceParams(patch, state, sources, full);
    VoiceParams noteOn;
    noteOn.fill(-7.0f);
    buildNoteOnParams(patch, state, sources, noteOn);
    for (int i = 0; i < kVoiceParamCount; ++i) {
      const bool built = std::find(applied.begin(), applied.end(), i) != applied.end();
      ASSERT_EQ(floatBits(noteOn[i]), floatBits(built ? full[i] : -7.0f)) << round << " " << i;
    }
  }
}

// Maps that must all read as the silent patch for the program asked for.
struct BadMap {
  const char* name;
  std::vector<std::uint8_t> bytes;
  int program;
};

std::vector<BadMap> badMaps() {
  TestPatch loud;
  loud.set(patch::kPolyphony, 8).env(0, env_field::kAmount, 127).mod(0, 127, patch::kPan);
  const std::vector<std::uint8_t> good = makePatchMap({loud});  // 4 + 90 + 3 bytes

  std::vector<BadMap> maps;
  maps.push_back({"empty map", {}, 0});
  maps.push_back({"entry beyond the map", good, 127});
  std::vector<std::uint8_t> m = good;
  test::putInt32(m, 0, -4);
  maps.push_back({"negative offset", m, 0});
  test::putInt32(m, 0, 0x7FFFFFFF);
  maps.push_back({"offset far past the end", m, 0});
  test::putInt32(m, 0, static_cast<std::int64_t>(good.size()) - kPatchHeaderSize + 1);
  maps.push_back({"header runs past the end", m, 0});
  m = good;
  m.pop_back();
  maps.push_back({"modulation entries run past the end", m, 0});
  m = std::vector<std::uint8_t>(good.begin(), good.begin() + 3);
  maps.push_back({"offset table cut short", m, 0});
  return maps;
}

TEST(PatchMap, EntriesThatPointNowhereGiveTheSilentPatch) {
  for (const BadMap& bad : badMaps()) {
    SCOPED_TRACE(bad.name);
    const PatchView patch = findPatch(viewOf(bad.bytes), bad.program);
    EXPECT_EQ(patch.modCount, 0);
    EXPECT_EQ(patchPolyphony(patch), 0);
    for (int i = 0; i < kPatchHeaderSize; ++i) ASSERT_EQ(patch.bytes[i], 0) << i;
  }
}

TEST(PatchMap, FindsAPatchThatEndsExactlyAtTheMapEnd) {
  TestPatch a, b;
  a.set(patch::kPolyphony, 3);
  b.set(patch::kPolyphony, 5).mod(0, 64, patch::kTranspose).mod(1, 64, patch::kPan);
  const std::vector<std::uint8_t> map = makePatchMap({a, b});
  const PatchView second = findPatch(viewOf(map), 1);
  EXPECT_EQ(second.bytes + kPatchHeaderSize + 3 * second.modCount, map.data() + map.size());
  EXPECT_EQ(patchPolyphony(findPatch(viewOf(map), 0)), 3);
  EXPECT_EQ(patchPolyphony(second), 5);
}

TEST(PatchMap, BadEntriesAreSilentAndVoiceless) {
  for (const BadMap& bad : badMaps()) {
    SCOPED_TRACE(bad.name);
    auto synth = SynthCreate();
    SynthInit(*synth, viewOf(bad.bytes), kDefaultSampleRate);
    const std::uint8_t events[] = {0xC0, static_cast<std::uint8_t>(bad.program), 0x90, 60, 100,
                                   0xFD};
    SynthProcessEvents(*synth, events, sizeof events);
    std::vector<float> out(2 * 256, 1.0f);
    SynthRender(*synth, out.data(), 256, nullptr, 0);
    int counts[kChannelCount + 1];
    SynthGetVoiceCounts(*synth, counts);
    EXPECT_EQ(counts[kChannelCount], 0);
    EXPECT_EQ(synth->core.allocationCounter, 0u);
    float left = -1, right = -1;
    SynthGetChannelLevel(*synth, 0, &left, &right);
    EXPECT_EQ(left, 0.0f);
    for (const float s : out) ASSERT_EQ(s, 0.0f);
  }
}

}  // namespace
}  // namespace kqx
