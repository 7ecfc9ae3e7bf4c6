// Builds module files from a structured song: records at absolute ticks, patches with named
// fields. Does the planar layout, the delta coding of times and the difference coding of values.
// Used by the tools and by every test fixture.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "player/module.h"

namespace kqx {

struct TempoRecord {
  std::uint32_t tick = 0;
  std::int32_t microsecondsPerBeat = 500000;
  std::uint8_t numerator = 4;
  std::uint8_t denominator = 2;
  std::uint8_t thirdSignatureByte = 24;
};

struct NoteRecord {
  std::uint32_t tick = 0;
  std::uint8_t note = 0;
  std::uint8_t velocity = 0;  // 0 ends the note
};

struct ProgramRecord {
  std::uint32_t tick = 0;
  std::uint8_t program = 0;
};

struct PitchBendRecord {
  std::uint32_t tick = 0;
  std::uint8_t first = 0;
  std::uint8_t second = 0x40;
};

struct ControllerRecord {
  std::uint32_t tick = 0;
  std::uint8_t value = 0;
};

// Records of one channel, each list in performance order (ticks not decreasing).
struct ChannelSong {
  std::vector<NoteRecord> notes;
  std::vector<ProgramRecord> programs;
  std::vector<PitchBendRecord> pitchBends;
  std::array<std::vector<ControllerRecord>, kControllerStreams> controllers;  // controllers 1..7
};

struct OscillatorFields {
  std::uint8_t oscMode = 0, oscRingMod = 0, oscTranspose = 64, oscDetune = 64, oscShape = 0,
               oscLevel = 0;
};
struct FilterFields {
  std::uint8_t filterMode = 0, filterCutoff = 127, filterResonance = 0;
};
struct DistortionFields {
  std::uint8_t distMode = 0, distInGain = 0, distParam1 = 0, distParam2 = 0;
};
struct EnvelopeFields {
  std::uint8_t envAttack = 0, envDecay = 0, envSustain = 127, envSustainSlope = 64, envRelease = 0,
               envAmount = 127;
};
struct LfoFields {
  std::uint8_t lfoMode = 0, lfoKeyRestart = 0, lfoOneShot = 0, lfoRate = 64, lfoStartPhase = 0,
               lfoPolarity = 0, lfoAmount = 0;
};

struct ModEntry {
  std::uint8_t modSource = 0;
  std::uint8_t modAmount = 64;  // (a - 64) / 64
  std::uint8_t modDest = 0;
};

// Patch bytes 0..88 as named fields in their stored order. Every field is one byte, so the
// record's size is its field count (checked against kPatchModCountIndex in the writer).
struct PatchParams {
  std::uint8_t pan = 64;
  std::uint8_t transpose = 64;
  std::array<OscillatorFields, 3> oscillators{};
  std::array<FilterFields, 2> filters{};
  std::uint8_t filterRouting = 0;
  std::uint8_t filterBalance = 64;
  DistortionFields voiceDistortion{};
  std::array<EnvelopeFields, 2> envelopes{};
  std::array<LfoFields, 2> lfos{};
  std::uint8_t restartMode = 0;
  std::uint8_t channelVolume = 100;
  std::uint8_t busAReturn = 0, busBReturn = 0, busASend = 0, busBSend = 0;
  std::uint8_t reverbSend = 0, delaySend = 0;
  std::uint8_t effectOrder = 0;
  std::uint8_t boost = 0;
  DistortionFields channelDistortion{};
  std::uint8_t chorusAmount = 0, chorusFeedback = 64, chorusDelayL = 0, chorusDelayR = 0,
               chorusModRate = 0, chorusModDepth = 0, chorusModPhase = 64;
  std::uint8_t compMode = 0, compStereo = 0, compAutoGain = 0, compLookAhead = 0,
               compThreshold = 127, compRatio = 0, compAttack = 0, compRelease = 0,
               compOutGain = 64;
  std::uint8_t polyphony = 8;
};

// One patch: the parameter bytes, then modCount and the modulation entries.
struct Patch : PatchParams {
  std::vector<ModEntry> modulation;  // at most 255

  // The stored bytes, 90 + 3 * modulation.size(), written field by field (never by layout).
  // Throws std::invalid_argument for more than 255 modulation entries.
  std::vector<std::uint8_t> bytes() const;
};

struct Song {
  std::int32_t timeDivision = 96;       // written as given, even where the reader refuses it
  std::optional<std::int32_t> maxTime;  // default: the tick of the last record written, or 0
  std::vector<TempoRecord> tempoChanges;
  std::array<ChannelSong, kChannelCount> channels;
  std::vector<std::uint8_t> globalParams;  // stored as given (22 bytes in a complete module)
  std::map<int, Patch> patches;            // by program 0..127
  std::vector<std::string> speechTexts;    // without zero bytes; the writer terminates them
};

// The module's bytes.
// - A channel without notes is stored as a single zero note count, as the format demands: its
//   program, pitch-bend and controller records are dropped.
// - The PatchMap has offsets for programs 0 up to the highest defined one; programs without a
//   patch share one all-zero patch (every level and the polyphony 0: silence). A song without
//   patches gets an empty PatchMap.
// - Time-signature bytes are stored raw; every channel value plane is difference coded.
// - Block sizes are not held to the reader's limits (global block 16384 bytes, speech block
//   under 8192 bytes, 256 texts), so that tests can build files on either side of them.
// Throws std::invalid_argument for a song the format cannot hold: a delta above 2^24 - 1, a list
// out of tick order, a patch key outside 0..127, more than 255 modulation entries, a speech text
// containing a zero byte, or a default maxTime (last tick) above the int32 range.
std::vector<std::uint8_t> writeModule(const Song& song);

// GlobalParams (22 bytes) that leave the reverb and delay silent, the master low cut at its
// lowest corner (it has no off setting), the master high cut bypassed and the master compressor
// off, so apart from that low cut the mix passes at unity gain.
std::vector<std::uint8_t> neutralGlobalParams();

}  // namespace kqx
