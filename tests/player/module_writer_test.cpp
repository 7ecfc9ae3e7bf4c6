// The module writer: byte-exact stream layouts, a round trip through the reader of a song with
// every stream kind, the PatchMap's offsets and shared silent patch, the parameter byte order,
// and the songs the writer must refuse.
#include "player/module_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/module.h"

namespace kqx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Assembles four little-endian bytes, so it reads at any offset whatever the alignment. Each byte
// becomes unsigned before the shift, because a byte of 0x80 or more moved up by 24 would not fit a
// signed int; FF FF FF FF comes back as -1.
std::int32_t i32At(const std::uint8_t* p) {
  return std::int32_t(std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) |
                      (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24));
}

// Copies `n` bytes from `at`. Nothing is checked, so `at + n` must not exceed the size.
Bytes slice(const Bytes& bytes, std::size_t at, std::size_t n) {
  return Bytes(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + n));
}

// With no tempo changes, channel 0's note count follows the 12-byte header directly, and its
// stream starts at 16. Two records of five bytes lie plane by plane: low, middle and high delta
// bytes, then notes, then velocities. Notes and velocities are stored as differences modulo 256:
// 60 then 60 gives 3C 00, and 100 then 0 gives 64 9C, since 0 - 100 wraps to 156.
TEST(ModuleWriter, NoteStreamLayout) {
  Song song;
  song.channels[0].notes = {{0, 60, 100}, {48, 60, 0}};
  const Bytes file = writeModule(song);
  EXPECT_EQ(i32At(&file[12]), 2);
  EXPECT_EQ(slice(file, 16, 10),
            (Bytes{0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x64, 0x9C}));
}

TEST(ModuleWriter, TempoTableLayout) {
  Song song;
  // The second tick is 5 after the first, so the delta planes read 03 05, 02 00, 01 00. The tempos
  // differ in every byte, which exposes a wrong byte order, and -1 shows that the column takes any
  // 32-bit value unchanged.
  song.tempoChanges = {{0x010203, 0x11223344, 4, 2, 24}, {0x010203 + 5, -1, 3, 3, 8}};
  const Bytes file = writeModule(song);
  EXPECT_EQ(i32At(&file[8]), 2);
  // Delta planes, the plain tempo column, then the three signature planes (stored raw).
  EXPECT_EQ(slice(file, 12, 20), (Bytes{0x03, 0x05, 0x02, 0x00, 0x01, 0x00, 0x44, 0x33, 0x22, 0x11,
                                        0xFF, 0xFF, 0xFF, 0xFF, 4,    3,    2,    3,    24,   8}));
}

// A common form for records of one or two values, so that streams of either width compare as plain
// vectors. For a one-value stream `b` has to be 0 on both sides.
struct Decoded {
  std::uint64_t tick;
  std::uint8_t a, b;
  bool operator==(const Decoded&) const = default;
};

// Tests done() before the first read, so an empty stream yields an empty vector.
std::vector<Decoded> decode(const EventStream& stream) {
  std::vector<Decoded> out;
  EventStreamReader r;
  for (r.reset(stream); !r.done(); r.advance()) out.push_back({r.tick, r.values[0], r.values[1]});
  return out;
}

// Turns the song's own records into the form decode() returns. Callers name Record explicitly,
// because it cannot be deduced from a lambda passed as a std::function.
template <class Record>
std::vector<Decoded> expected(const std::vector<Record>& records,
                              std::function<Decoded(const Record&)> f) {
  std::vector<Decoded> out;
  for (const Record& r : records) out.push_back(f(r));
  return out;
}

// Seeded records with deltas from 0 up to the 24-bit limit and values over the whole byte range,
// so that every difference, wrapped or not, occurs.
struct Generator {
  // A linear congruential generator modulo 2^32, the wrap being that of unsigned arithmetic. The
  // callers take the top bits, as the low bits of such a generator repeat after short periods.
  std::uint32_t state;
  std::uint32_t next() { return state = state * 1664525u + 1013904223u; }
  std::uint8_t value() { return std::uint8_t(next() >> 24); }
  // Advances the running tick `t` and returns it, so ticks never go backwards within a stream. The
  // top four bits pick the delta: 0 to 5 repeat the tick, 15 gives the largest 24-bit delta, and 6
  // to 14 give 42 to 98.
  std::uint32_t tick(std::uint32_t& t) {
    const std::uint32_t r = next() >> 28;
    t += r < 6 ? 0 : r == 15 ? (1u << 24) - 1 : r * 7;
    return t;
  }
};

Song richSong() {
  // The fixed seed makes the song identical on every run.
  Generator g{12345};
  Song song;
  song.timeDivision = 480;
  // Two changes share tick 960, so a zero delta between tempo records is covered too.
  song.tempoChanges = {{0, 500000, 4, 2, 24}, {960, 400000, 3, 3, 8}, {960, 654321, 6, 3, 12}};
  for (int c : {0, 4, 9, 15}) {
    ChannelSong& ch = song.channels[std::size_t(c)];
    std::uint32_t t = 0;
    // Braced initialisers evaluate left to right, so the order of generator calls, and with it the
    // song, does not depend on the compiler. Twelve of the largest deltas add up to about 201
    // million, well inside int32.
    for (int k = 0; k < 12; ++k) ch.notes.push_back({g.tick(t), g.value(), g.value()});
    // Every stream counts its first delta from tick 0, so the running tick starts again for each
    // one.
    t = 0;
    for (int k = 0; k < 3; ++k) ch.programs.push_back({g.tick(t), g.value()});
    t = 0;
    for (int k = 0; k < 5; ++k) ch.pitchBends.push_back({g.tick(t), g.value(), g.value()});
    for (auto& list : ch.controllers) {
      t = 0;
      for (int k = 0; k < 4; ++k) list.push_back({g.tick(t), g.value()});
    }
  }
  song.channels[6].notes = {{7, 1, 2}};  // notes only
  song.globalParams = neutralGlobalParams();
  Patch lead;
  lead.pan = 20;
  lead.modulation = {{8, 100, patch::oscillator(0) + osc_field::kRingMod},
                     {12, 0, patch::kChannelVolume}};
  // Programs 0 and 5 leave a gap at 1 to 4, which the PatchMap has to fill.
  song.patches[0] = lead;
  song.patches[5] = Patch{};
  // The empty text in the middle must keep its slot, or "w3rld" would move down by one.
  song.speechTexts = {"hello", "", "w3rld"};
  return song;
}

TEST(ModuleWriter, RoundTripThroughTheReader) {
  const Song song = richSong();
  // The module's pointers look into these bytes, so `file` has to outlive `m`.
  const Bytes file = writeModule(song);
  Module m;
  std::string reason;
  ASSERT_TRUE(parseModule(file.data(), file.size(), m, &reason)) << reason;

  EXPECT_EQ(m.timeDivision, 480);
  ASSERT_EQ(m.tempoChangeCount, song.tempoChanges.size());
  std::uint32_t tick = 0;
  for (std::uint32_t k = 0; k < m.tempoChangeCount; ++k) {
    const TempoRecord& r = song.tempoChanges[k];
    // The table stores deltas, here 0, 960 and 0; their running sum must give back each absolute
    // tick.
    tick += m.tempoDelta(k);
    EXPECT_EQ(tick, r.tick);
    EXPECT_EQ(m.tempo(k), r.microsecondsPerBeat);
    // Byte planes 0 to 2 hold the delta and 3 to 6 the tempo, which leaves 7 to 9 for the
    // signature. They are read raw, without the differencing used for channel values.
    const EventStream t = m.tempoStream();
    EXPECT_EQ(t.byte(k, 7), r.numerator);
    EXPECT_EQ(t.byte(k, 8), r.denominator);
    EXPECT_EQ(t.byte(k, 9), r.thirdSignatureByte);
  }

  std::uint64_t lastTick = 0;
  for (int c = 0; c < kChannelCount; ++c) {
    SCOPED_TRACE(c);
    const ChannelSong& in = song.channels[std::size_t(c)];
    const ChannelBlock& out = m.channels[std::size_t(c)];
    const auto notes = expected<NoteRecord>(in.notes, [](const NoteRecord& r) {
      return Decoded{r.tick, r.note, r.velocity};
    });
    EXPECT_EQ(decode(out.notes), notes);
    EXPECT_EQ(decode(out.programs), expected<ProgramRecord>(in.programs, [](const auto& r) {
                return Decoded{r.tick, r.program, 0};
              }));
    EXPECT_EQ(decode(out.pitchBends), expected<PitchBendRecord>(in.pitchBends, [](const auto& r) {
                return Decoded{r.tick, r.first, r.second};
              }));
    for (int k = 0; k < kControllerStreams; ++k) {
      const auto& list = in.controllers[std::size_t(k)];
      EXPECT_EQ(decode(out.controllers[std::size_t(k)]),
                expected<ControllerRecord>(list, [](const auto& r) {
                  return Decoded{r.tick, r.value, 0};
                }));
      // Ticks in a list never decrease, so its last record is its latest.
      if (!list.empty()) lastTick = std::max<std::uint64_t>(lastTick, list.back().tick);
    }
    if (!in.notes.empty()) lastTick = std::max<std::uint64_t>(lastTick, in.notes.back().tick);
    if (!in.programs.empty()) lastTick = std::max<std::uint64_t>(lastTick, in.programs.back().tick);
    if (!in.pitchBends.empty()) {
      lastTick = std::max<std::uint64_t>(lastTick, in.pitchBends.back().tick);
    }
  }
  // `lastTick` leaves out the tempo changes, so this also relies on some channel record lying at
  // or beyond their last tick, 960.
  EXPECT_EQ(std::uint64_t(m.maxTime), lastTick);

  EXPECT_EQ(Bytes(m.globalParams, m.globalParams + m.globalParamsSize), song.globalParams);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_STREQ(m.speechTexts[k], song.speechTexts[k].c_str());
  EXPECT_EQ(m.speechTexts[3], nullptr);
  // Offsets count from the start of the PatchMap, and the first table entry belongs to program 0.
  const Bytes lead = song.patches.at(0).bytes();
  EXPECT_EQ(Bytes(m.patchMap + i32At(m.patchMap), m.patchMap + i32At(m.patchMap) + lead.size()),
            lead);
}

TEST(ModuleWriter, ChannelWithoutNotesKeepsNoOtherRecords) {
  Song with;
  with.channels[2].programs = {{0, 3}};
  with.channels[2].controllers[6] = {{0, 100}};
  const Bytes file = writeModule(with);
  // Comparing whole files shows that the program and controller records leave no byte behind, not
  // even a count.
  EXPECT_EQ(file, writeModule(Song{}));
  Module m;
  ASSERT_TRUE(parseModule(file.data(), file.size(), m));
  EXPECT_EQ(m.channels[2].programs.count, 0u);
  EXPECT_EQ(m.maxTime, 0);
}

TEST(ModuleWriter, MaxTime) {
  struct Case {
    const char* name;
    std::function<void(Song&)> build;
    std::int32_t maxTime;
  };
  const Case cases[] = {
      {"no records", [](Song&) {}, 0},
      {"tempo change last",
       [](Song& s) {
         s.channels[1].notes = {{10, 60, 1}};
         // Only the ticks are given; the other fields keep their defaults.
         s.tempoChanges = {{0}, {500}};
       },
       500},
      {"controller last",
       [](Song& s) {
         s.channels[1].notes = {{10, 60, 1}, {20, 60, 0}};
         s.channels[1].controllers[3] = {{7}, {300}};
       },
       300},
      {"given",
       [](Song& s) {
         s.channels[1].notes = {{10, 60, 1}};
         // An explicit value is written as it stands, even when negative and earlier than the last
         // note.
         s.maxTime = -5;
       },
       -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Song song;
    c.build(song);
    const Bytes file = writeModule(song);
    // Reads the header field straight from the file, so the reader plays no part in the result.
    EXPECT_EQ(i32At(&file[4]), c.maxTime);
  }
}

TEST(ModuleWriter, PatchMapOffsetsAndSharedSilentPatch) {
  Song song;
  Patch a, b;
  a.polyphony = 3;
  b.modulation = {{1, 2, 3}, {4, 5, 6}};
  song.patches[1] = a;
  song.patches[3] = b;
  const Bytes file = writeModule(song);
  Module m;
  ASSERT_TRUE(parseModule(file.data(), file.size(), m));
  const Bytes aBytes = a.bytes(), bBytes = b.bytes();
  // The highest program is 3, so the table has four offsets, 16 bytes. Programs 0 and 2 have no
  // patch and share a single silent one, which is why the header size is added once.
  ASSERT_EQ(m.patchMapSize, 4 * 4 + aBytes.size() + bBytes.size() + kPatchHeaderSize);

  const auto patchAt = [&](int program, std::size_t size) {
    const std::int32_t offset = i32At(m.patchMap + 4 * program);
    // An offset below 16 would point into the table itself.
    EXPECT_GE(offset, 16);
    EXPECT_LE(std::uint32_t(offset) + size, m.patchMapSize);
    return Bytes(m.patchMap + offset, m.patchMap + offset + size);
  };
  EXPECT_EQ(patchAt(1, aBytes.size()), aBytes);
  EXPECT_EQ(patchAt(3, bBytes.size()), bBytes);
  // Byte 8 is the table entry of program 2.
  EXPECT_EQ(i32At(m.patchMap + 0), i32At(m.patchMap + 8));
  EXPECT_EQ(patchAt(0, kPatchHeaderSize), Bytes(kPatchHeaderSize, 0));

  // With program 0 alone there is no gap, so no silent patch is added: the file grows by one
  // offset and one patch without modulation entries.
  Song one;
  one.patches[0] = Patch{};
  EXPECT_EQ(writeModule(one).size(), writeModule(Song{}).size() + 4 + kPatchHeaderSize);
}

TEST(ModuleWriter, PatchBytesFollowTheStoredOrder) {
  // One field at the end of each group: a field left out or moved shifts these.
  Patch p;
  // The assigned values are all different, so two fields that changed places would be noticed.
  p.pan = 1;
  p.oscillators[2].oscLevel = 2;
  p.filters[1].filterResonance = 3;
  p.filterBalance = 4;
  p.voiceDistortion.distParam2 = 5;
  p.envelopes[1].envAmount = 6;
  p.lfos[0].lfoMode = 7;
  p.lfos[1].lfoAmount = 8;
  p.restartMode = 9;
  p.channelVolume = 10;
  p.boost = 11;
  p.channelDistortion.distMode = 12;
  p.chorusModPhase = 13;
  p.compMode = 14;
  p.compOutGain = 15;
  p.polyphony = 16;
  p.modulation = {{17, 18, 19}, {20, 21, 22}};
  const Bytes bytes = p.bytes();
  ASSERT_EQ(bytes.size(), std::size_t(patch::kModEntries + 2 * mod_field::kSize));
  const int entry1 = patch::kModEntries + mod_field::kSize;
  const std::pair<int, int> at[] = {{patch::kPan, 1},
                                    {patch::oscillator(2) + osc_field::kLevel, 2},
                                    {patch::filter(1) + filter_field::kResonance, 3},
                                    {patch::kFilterBalance, 4},
                                    {patch::kVoiceDistortion + dist_field::kParam2, 5},
                                    {patch::envelope(1) + env_field::kAmount, 6},
                                    {patch::lfo(0) + lfo_field::kMode, 7},
                                    {patch::lfo(1) + lfo_field::kAmount, 8},
                                    {patch::kRestartMode, 9},
                                    {patch::kChannelVolume, 10},
                                    {patch::kBoost, 11},
                                    {patch::kChannelDistortion + dist_field::kMode, 12},
                                    {patch::kChorus + delay_field::kModPhase, 13},
                                    {patch::kCompressor + comp_field::kMode, 14},
                                    {patch::kCompressor + comp_field::kOutGain, 15},
                                    {patch::kPolyphony, 16},
                                    {patch::kModCount, 2},
                                    {patch::kModEntries + mod_field::kSource, 17},
                                    {patch::kModEntries + mod_field::kAmount, 18},
                                    {patch::kModEntries + mod_field::kDest, 19},
                                    {entry1 + mod_field::kSource, 20},
                                    {entry1 + mod_field::kDest, 22}};
  for (auto [index, value] : at) EXPECT_EQ(bytes[std::size_t(index)], value) << index;
}

TEST(ModuleWriter, NeutralGlobalParamsSwitchTheGlobalEffectsOff) {
  const Bytes g = neutralGlobalParams();
  ASSERT_EQ(g.size(), std::size_t(kGlobalParamsSize));
  EXPECT_EQ(g[globals::kReverbVolume], 0);                 // reverb input gain reverbVolume / 128
  EXPECT_EQ((g[globals::kDelayAmount] - 64) / 64.0, 0.0);  // delay wet gain: 0 stops the delay
  // Holds only for a stored 127, where 128 / 128 is exactly 1; no rounding enters the comparison.
  EXPECT_EQ(std::pow((g[globals::kHighCut] + 1) / 128.0, 2), 1.0);  // high cut 1 bypasses it
  // Master compressor: bit 2 is off.
  const int mode = ((g[globals::kCompMode] - 1) & 5) + 2 * g[globals::kCompStereo];
  EXPECT_NE(mode & 4, 0);
}

TEST(ModuleWriter, RefusesWhatTheFormatCannotHold) {
  constexpr std::uint32_t kMaxDelta = (1u << 24) - 1;
  struct Case {
    const char* name;
    std::function<void(Song&)> build;
    bool throws;
  };
  const Case cases[] = {
      {"largest delta",
       [](Song& s) {
         // A delta of exactly 0xFFFFFF still fits the three delta planes. The next case starts at
         // tick 1 so that its delta, not its tick, is one too many.
         s.channels[0].notes = {{0}, {kMaxDelta}};
       },
       false},
      {"note delta too large",
       [](Song& s) {
         s.channels[0].notes = {{1}, {kMaxDelta + 2}};
       },
       true},
      {"first tempo change too far", [](Song& s) { s.tempoChanges = {{kMaxDelta + 1}}; }, true},
      {"notes out of order",
       [](Song& s) {
         s.channels[5].notes = {{10}, {9}};
       },
       true},
      {"tempo out of order",
       [](Song& s) {
         s.tempoChanges = {{10}, {9}};
       },
       true},
      {"controller 7 out of order",
       [](Song& s) {
         // The note is needed because a channel without notes keeps no other records, so its
         // controllers would not reach the file.
         s.channels[1].notes = {{0}};
         s.channels[1].controllers[6] = {{4}, {3}};
       },
       true},
      {"pitch bends out of order",
       [](Song& s) {
         s.channels[15].notes = {{0}};
         s.channels[15].pitchBends = {{4}, {3}};
       },
       true},
      {"program 127", [](Song& s) { s.patches[127] = Patch{}; }, false},
      {"program 128", [](Song& s) { s.patches[128] = Patch{}; }, true},
      {"program -1", [](Song& s) { s.patches[-1] = Patch{}; }, true},
      {"255 modulation entries", [](Song& s) { s.patches[0].modulation.resize(255); }, false},
      {"256 modulation entries", [](Song& s) { s.patches[0].modulation.resize(256); }, true},
      {"zero byte in a speech text", [](Song& s) { s.speechTexts = {std::string("a\0b", 3)}; },
       true},
      {"last tick beyond int32",
       [](Song& s) {
         std::vector<TempoRecord> t;
         // Steps of the largest delta keep every single delta legal, so only the final tick can be
         // the reason for refusal. The loop ends at 128 * 0xFFFFFF = 0x7FFFFF80, and the record
         // added after it is one past the int32 maximum.
         for (std::uint32_t tick = 0; tick <= 0x80000000u; tick += kMaxDelta) t.push_back({tick});
         t.push_back({0x80000000u});
         s.tempoChanges = t;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Song song;
    c.build(song);
    if (c.throws) {
      // The exception type counts: a different one, say from an allocation or a range check, fails
      // the case.
      EXPECT_THROW(writeModule(song), std::invalid_argument);
    } else {
      EXPECT_NO_THROW(writeModule(song));
    }
  }
}

}  // namespace
}  // namespace kqx
