// The module reader: the minimal file, the block size limits, stream decoding, refusal of bad
// files (with every truncation of a small module run against an exactly-sized heap copy, so
// AddressSanitizer sees any read past the end) and the handling of faulty speech blocks.
#include "player/module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "player/module_writer.h"

namespace kqx {
namespace {

using Bytes = std::vector<std::uint8_t>;

void putI32(Bytes& out, std::int32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(std::uint8_t(std::uint32_t(value) >> shift));
}

void setI32(Bytes& out, std::size_t at, std::int32_t value) {
  Bytes field;
  putI32(field, value);
  std::memcpy(out.data() + at, field.data(), 4);
}

// Parses a copy that owns exactly `size` heap bytes, so a read past them is caught.
bool parseExact(const Bytes& file, std::size_t size, Module& module, std::string* reason) {
  auto copy = std::make_unique<std::uint8_t[]>(size);
  if (size) std::memcpy(copy.get(), file.data(), size);
  const bool ok = parseModule(copy.get(), size, module, reason);
  // The views die with the copy; keep only what the callers compare.
  for (const char*& text : module.speechTexts) text = text ? "" : nullptr;
  return ok;
}

bool isReset(const Module& m) {
  return m.timeDivision == 0 && m.tickDivisor == 0 && m.tempoTable == nullptr &&
         m.channels[0].notes.data == nullptr && m.globalParams == nullptr &&
         m.patchMap == nullptr && m.speechTexts[0] == nullptr;
}

// A file of sixteen empty channels with raw blocks of the given sizes. A speech block, when
// one is appended, holds one text "AB".
Bytes blockFile(std::int32_t globalSize, std::int32_t patchMapSize, std::int32_t speechSize) {
  Bytes out;
  for (std::int32_t v : {96, 0, 0}) putI32(out, v);
  for (int c = 0; c < kChannelCount; ++c) putI32(out, 0);
  putI32(out, globalSize);
  out.insert(out.end(), std::size_t(std::max(globalSize, 0)), 0xA5);
  putI32(out, patchMapSize);
  out.insert(out.end(), std::size_t(std::max(patchMapSize, 0)), 0x5A);
  putI32(out, speechSize);
  if (speechSize > 0) {
    const std::size_t start = out.size();
    for (std::int32_t v : {1, 8}) putI32(out, v);
    out.insert(out.end(), {'A', 'B', 0});
    out.resize(start + std::size_t(speechSize), 0);
  }
  return out;
}

TEST(ModuleReader, MinimalFileLoadsWithNothingInIt) {
  const Bytes file = blockFile(0, 0, 0);
  ASSERT_EQ(file.size(), 88u);
  Module m;
  ASSERT_TRUE(parseModule(file.data(), file.size(), m));
  EXPECT_EQ(m.timeDivision, 96);
  EXPECT_EQ(m.tickDivisor, 960000u);
  EXPECT_EQ(m.maxTime, 0);
  EXPECT_EQ(m.tempoChangeCount, 0u);
  for (const ChannelBlock& c : m.channels) {
    EXPECT_EQ(c.notes.count, 0u);
    EXPECT_EQ(c.programs.data, nullptr);
    EXPECT_EQ(c.pitchBends.data, nullptr);
    for (const EventStream& s : c.controllers) EXPECT_EQ(s.data, nullptr);
  }
  EXPECT_EQ(m.globalParamsSize, 0u);
  EXPECT_EQ(m.patchMapSize, 0u);
  for (const char* text : m.speechTexts) EXPECT_EQ(text, nullptr);
}

TEST(ModuleReader, BlockSizeLimits) {
  struct Case {
    std::int32_t global, patchMap, speech;
    bool loads;
    bool speaks;
    const char* reason;
  };
  const Case cases[] = {
      {16384, 0, 0, true, false, ""},
      {16385, 0, 0, false, false, "global parameter block size 16385 out of range"},
      {-1, 0, 0, false, false, "global parameter block size -1 out of range"},
      {0, 1048576, 0, true, false, ""},
      {0, 1048577, 0, false, false, "patch map size 1048577 out of range"},
      {0, -1, 0, false, false, "patch map size -1 out of range"},
      {22, 100, 8191, true, true, ""},
      {22, 100, 8192, true, false, ""},
      {22, 100, -4, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.global << " " << c.patchMap << " " << c.speech);
    const Bytes file = blockFile(c.global, c.patchMap, c.speech);
    Module m;
    std::string reason;
    ASSERT_EQ(parseModule(file.data(), file.size(), m, &reason), c.loads);
    if (!c.loads) {
      EXPECT_EQ(reason, c.reason);
      continue;
    }
    EXPECT_EQ(m.globalParamsSize, std::uint32_t(c.global));
    EXPECT_EQ(m.patchMapSize, std::uint32_t(c.patchMap));
    EXPECT_EQ(m.globalParams, file.data() + 88 - 8);
    if (c.global > 0) {
      EXPECT_EQ(m.globalParams[c.global - 1], 0xA5);
    }
    if (c.patchMap > 0) {
      EXPECT_EQ(m.patchMap[0], 0x5A);
      EXPECT_EQ(m.patchMap[c.patchMap - 1], 0x5A);
    }
    EXPECT_EQ(m.speechTexts[0] != nullptr, c.speaks);
    if (c.speaks) {
      EXPECT_STREQ(m.speechTexts[0], "AB");
    }
    EXPECT_EQ(m.speechTexts[1], nullptr);
  }
}

TEST(ModuleReader, DecodesDeltaTimesAndValueDifferences) {
  struct Case {
    Bytes planes;
    int width;
    std::vector<std::uint64_t> ticks;
    std::vector<std::array<std::uint8_t, 2>> values;
  };
  const Case cases[] = {
      // Deltas 0, 0, 96; notes stored 60, 4, 3; velocities stored 100, 156, 0.
      {{0, 0, 96, 0, 0, 0, 0, 0, 0, 60, 4, 3, 100, 156, 0},
       5,
       {0, 0, 96},
       {{60, 100}, {64, 0}, {67, 0}}},
      // Values wrap modulo 256; the three delta planes weigh 1, 256 and 65536, and ticks run on
      // past 24 bits.
      {{0x56, 0xFF, 0x34, 0xFF, 0x12, 0xFF, 200, 60},
       4,
       {0x123456, 0x123456 + 0xFFFFFF},
       {{200, 0}, {4, 0}}},
      {{}, 4, {}, {}},
  };
  for (const Case& c : cases) {
    const auto count = std::uint32_t(c.ticks.size());
    EventStreamReader r;
    r.reset(EventStream{c.planes.data(), count, c.width});
    for (std::uint32_t k = 0; k < count; ++k) {
      ASSERT_FALSE(r.done());
      EXPECT_EQ(r.tick, c.ticks[k]) << k;
      EXPECT_EQ(r.values[0], c.values[k][0]) << k;
      if (c.width == 5) {
        EXPECT_EQ(r.values[1], c.values[k][1]) << k;
      }
      r.advance();
    }
    EXPECT_TRUE(r.done());
  }
}

Song smallSong() {
  Song song;
  song.tempoChanges = {{0, 500000}, {48, 400000}};
  ChannelSong& c0 = song.channels[0];
  c0.notes = {{0, 60, 100}, {48, 60, 0}};
  c0.programs = {{0, 1}};
  c0.pitchBends = {{10, 0, 64}};
  for (int k = 0; k < kControllerStreams; ++k) c0.controllers[std::size_t(k)] = {{5, 64}};
  song.channels[15].notes = {{0, 72, 90}};
  song.globalParams = neutralGlobalParams();
  song.patches[1] = Patch{};
  song.speechTexts = {"AB", "C"};
  return song;
}

TEST(ModuleReader, EveryTruncationIsRefusedExceptBeforeTheSpeechField) {
  const Bytes file = writeModule(smallSong());
  Module full;
  ASSERT_TRUE(parseExact(file, file.size(), full, nullptr));
  ASSERT_NE(full.speechTexts[1], nullptr);
  // The prefix that ends where the speech size would begin: header through PatchMap.
  Module views;
  ASSERT_TRUE(parseModule(file.data(), file.size(), views));
  const auto speechFieldAt = std::size_t(views.patchMap + views.patchMapSize - file.data());

  for (std::size_t size = 0; size < file.size(); ++size) {
    SCOPED_TRACE(size);
    Module m;
    std::string reason;
    const bool ok = parseExact(file, size, m, &reason);
    if (size == speechFieldAt) {
      ASSERT_TRUE(ok) << reason;
      EXPECT_EQ(m.channels[15].notes.count, 1u);
      for (const char* text : m.speechTexts) EXPECT_EQ(text, nullptr);
    } else {
      ASSERT_FALSE(ok);
      EXPECT_FALSE(reason.empty());
      EXPECT_TRUE(isReset(m));
    }
  }
}

TEST(ModuleReader, RefusesBadCountsAndTimeDivisions) {
  // Channel 3 holds one note and nothing else; the offsets below follow from that layout.
  Song song;
  song.channels[3].notes = {{0, 60, 100}};
  const Bytes base = writeModule(song);
  constexpr std::size_t kNoteCount3 = 24, kProgramCount3 = 33, kController7Count3 = 65;

  struct Case {
    std::size_t at;
    std::int32_t value;
    const char* reason;  // empty: the file loads
  };
  const Case cases[] = {
      {0, 0, "time division 0 out of range"},
      {0, -96, "time division -96 out of range"},
      {0, 429497, "time division 429497 out of range"},
      {0, 429496, ""},
      {0, 1, ""},
      {8, -1, "tempo change count -1 is negative"},
      {8, 0x7FFFFFFF, "tempo change table runs past the end of the file"},
      {kNoteCount3, -1, "channel 3 note count -1 is negative"},
      // 5 * 0x33333334 wraps to 4 in 32 bits.
      {kNoteCount3, 0x33333334, "channel 3 note stream runs past the end of the file"},
      {kProgramCount3, -7, "channel 3 program count -7 is negative"},
      // 4 * 0x40000000 wraps to 0 in 32 bits.
      {kController7Count3, 0x40000000,
       "channel 3 controller 7 stream runs past the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Bytes file = base;
    setI32(file, c.at, c.value);
    Module m;
    std::string reason;
    const bool ok = parseExact(file, file.size(), m, &reason);
    EXPECT_EQ(ok, *c.reason == 0);
    EXPECT_EQ(reason, c.reason);
    if (ok) {
      EXPECT_EQ(m.tickDivisor, std::uint32_t(c.value) * 10000u);
    }
  }

  Module m;
  std::string reason;
  EXPECT_FALSE(parseExact(base, 11, m, &reason));
  EXPECT_EQ(reason, "file too short for the header");
}

// A module without speech whose speech field is replaced by `block` and its size. A zero byte
// follows the block, so a search for a terminator that leaves the block would find one.
Bytes withSpeechBlock(const Bytes& block) {
  Bytes file = writeModule(Song{});
  file.erase(file.end() - 4, file.end());  // the zero speech size
  putI32(file, std::int32_t(block.size()));
  file.insert(file.end(), block.begin(), block.end());
  file.push_back(0);
  return file;
}

TEST(ModuleReader, SpeechBlockFaultsDropTextsNotTheFile) {
  const auto block = [](std::initializer_list<std::int32_t> words, const std::string& tail) {
    Bytes out;
    for (std::int32_t w : words) putI32(out, w);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  using namespace std::string_literals;
  struct Case {
    const char* name;
    Bytes block;
    std::vector<const char*> texts;  // expected slots 0.., null for absent
  };
  const Case cases[] = {
      {"block under 4 bytes", {1, 0, 0}, {nullptr}},
      {"negative count", block({-1, 8}, "AB\0"s), {nullptr}},
      {"table past the block", block({2, 8}, ""), {nullptr, nullptr}},
      // 4 + 4 * 0x40000001 wraps to 8 in 32 bits.
      {"huge count", block({0x40000001, 8}, "A\0"s), {nullptr}},
      {"per-text faults",
       // Texts: "ABCD" at 24; negative offset; offset at the block's end; "Z" without its zero
       // before the block ends; the empty text at 28.
       block({5, 24, -1, 30, 29, 28}, "ABCD\0Z"s),
       {"ABCD", nullptr, nullptr, nullptr, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = withSpeechBlock(c.block);
    Module m;
    ASSERT_TRUE(parseModule(file.data(), file.size(), m));
    for (std::size_t k = 0; k < c.texts.size(); ++k) {
      if (c.texts[k]) {
        ASSERT_NE(m.speechTexts[k], nullptr) << k;
        EXPECT_STREQ(m.speechTexts[k], c.texts[k]) << k;
      } else {
        EXPECT_EQ(m.speechTexts[k], nullptr) << k;
      }
    }
  }
}

TEST(ModuleReader, TextsBeyondTheTableAreIgnored) {
  Song song;
  for (int k = 0; k < 300; ++k)
    song.speechTexts.push_back(std::string("t").append(std::to_string(k)));
  const Bytes file = writeModule(song);
  Module m;
  ASSERT_TRUE(parseModule(file.data(), file.size(), m));
  EXPECT_STREQ(m.speechTexts[0], "t0");
  EXPECT_STREQ(m.speechTexts[255], "t255");
}

}  // namespace
}  // namespace kqx
