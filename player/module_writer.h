// Builds module files from a structured song: records at absolute ticks, patches with named
// fields. Does the planar layout, the delta coding of times and the difference coding of values.
// Used by the tools and by every test fixture.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dsp/patch_layout.h"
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

// Patch bytes 0..88 as named fields. Every field is one byte; forEachPatchField says where each
// one is stored.
struct PatchParams {
  std::uint8_t pan = 64;
  std::uint8_t transpose = 64;
  std::array<OscillatorFields, patch::kOscillatorCount> oscillators{};
  std::array<FilterFields, patch::kFilterCount> filters{};
  std::uint8_t filterRouting = 0;
  std::uint8_t filterBalance = 64;
  DistortionFields voiceDistortion{};
  std::array<EnvelopeFields, patch::kEnvelopeCount> envelopes{};
  std::array<LfoFields, patch::kLfoCount> lfos{};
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

// A field's name: the group it belongs to (empty for a field of its own), the copy of a
// repeated group (-1 for a single group) and the field itself, e.g. {"lfos", 1, "lfoRate"}.
struct PatchFieldName {
  const char* group;
  int copy;
  const char* field;
};

// Visits the 89 parameter bytes of `p` in stored order as visit(offset, name, byte), with each
// byte's offset in the patch. The writer, the bank and the tests all map fields to bytes here.
template <class Params, class Visit>
constexpr void forEachPatchField(Params& p, Visit&& visit) {
  const auto one = [&visit](int at, const char* name, auto& byte) {
    visit(at, PatchFieldName{"", -1, name}, byte);
  };
  const auto in = [&visit](int at, const char* group, int copy, const char* name, auto& byte) {
    visit(at, PatchFieldName{group, copy, name}, byte);
  };
  one(patch::kPan, "pan", p.pan);
  one(patch::kTranspose, "transpose", p.transpose);
  for (int i = 0; i < patch::kOscillatorCount; ++i) {
    auto& o = p.oscillators[std::size_t(i)];
    const int at = patch::oscillator(i);
    const char* g = "oscillators";
    in(at + osc_field::kMode, g, i, "oscMode", o.oscMode);
    in(at + osc_field::kRingMod, g, i, "oscRingMod", o.oscRingMod);
    in(at + osc_field::kTranspose, g, i, "oscTranspose", o.oscTranspose);
    in(at + osc_field::kDetune, g, i, "oscDetune", o.oscDetune);
    in(at + osc_field::kShape, g, i, "oscShape", o.oscShape);
    in(at + osc_field::kLevel, g, i, "oscLevel", o.oscLevel);
  }
  for (int i = 0; i < patch::kFilterCount; ++i) {
    auto& f = p.filters[std::size_t(i)];
    const int at = patch::filter(i);
    const char* g = "filters";
    in(at + filter_field::kMode, g, i, "filterMode", f.filterMode);
    in(at + filter_field::kCutoff, g, i, "filterCutoff", f.filterCutoff);
    in(at + filter_field::kResonance, g, i, "filterResonance", f.filterResonance);
  }
  one(patch::kFilterRouting, "filterRouting", p.filterRouting);
  one(patch::kFilterBalance, "filterBalance", p.filterBalance);
  const auto distortion = [&in](int at, const char* g, auto& d) {
    in(at + dist_field::kMode, g, -1, "distMode", d.distMode);
    in(at + dist_field::kInGain, g, -1, "distInGain", d.distInGain);
    in(at + dist_field::kParam1, g, -1, "distParam1", d.distParam1);
    in(at + dist_field::kParam2, g, -1, "distParam2", d.distParam2);
  };
  distortion(patch::kVoiceDistortion, "voiceDistortion", p.voiceDistortion);
  for (int i = 0; i < patch::kEnvelopeCount; ++i) {
    auto& e = p.envelopes[std::size_t(i)];
    const int at = patch::envelope(i);
    const char* g = "envelopes";
    in(at + env_field::kAttack, g, i, "envAttack", e.envAttack);
    in(at + env_field::kDecay, g, i, "envDecay", e.envDecay);
    in(at + env_field::kSustain, g, i, "envSustain", e.envSustain);
    in(at + env_field::kSustainSlope, g, i, "envSustainSlope", e.envSustainSlope);
    in(at + env_field::kRelease, g, i, "envRelease", e.envRelease);
    in(at + env_field::kAmount, g, i, "envAmount", e.envAmount);
  }
  for (int i = 0; i < patch::kLfoCount; ++i) {
    auto& l = p.lfos[std::size_t(i)];
    const int at = patch::lfo(i);
    const char* g = "lfos";
    in(at + lfo_field::kMode, g, i, "lfoMode", l.lfoMode);
    in(at + lfo_field::kKeyRestart, g, i, "lfoKeyRestart", l.lfoKeyRestart);
    in(at + lfo_field::kOneShot, g, i, "lfoOneShot", l.lfoOneShot);
    in(at + lfo_field::kRate, g, i, "lfoRate", l.lfoRate);
    in(at + lfo_field::kStartPhase, g, i, "lfoStartPhase", l.lfoStartPhase);
    in(at + lfo_field::kPolarity, g, i, "lfoPolarity", l.lfoPolarity);
    in(at + lfo_field::kAmount, g, i, "lfoAmount", l.lfoAmount);
  }
  one(patch::kRestartMode, "restartMode", p.restartMode);
  one(patch::kChannelVolume, "channelVolume", p.channelVolume);
  one(patch::kBusAReturn, "busAReturn", p.busAReturn);
  one(patch::kBusBReturn, "busBReturn", p.busBReturn);
  one(patch::kBusASend, "busASend", p.busASend);
  one(patch::kBusBSend, "busBSend", p.busBSend);
  one(patch::kReverbSend, "reverbSend", p.reverbSend);
  one(patch::kDelaySend, "delaySend", p.delaySend);
  one(patch::kEffectOrder, "effectOrder", p.effectOrder);
  one(patch::kBoost, "boost", p.boost);
  distortion(patch::kChannelDistortion, "channelDistortion", p.channelDistortion);
  const int chorus = patch::kChorus;
  one(chorus + delay_field::kAmount, "chorusAmount", p.chorusAmount);
  one(chorus + delay_field::kFeedback, "chorusFeedback", p.chorusFeedback);
  one(chorus + delay_field::kDelayLeft, "chorusDelayL", p.chorusDelayL);
  one(chorus + delay_field::kDelayRight, "chorusDelayR", p.chorusDelayR);
  one(chorus + delay_field::kModRate, "chorusModRate", p.chorusModRate);
  one(chorus + delay_field::kModDepth, "chorusModDepth", p.chorusModDepth);
  one(chorus + delay_field::kModPhase, "chorusModPhase", p.chorusModPhase);
  const int comp = patch::kCompressor;
  one(comp + comp_field::kMode, "compMode", p.compMode);
  one(comp + comp_field::kStereo, "compStereo", p.compStereo);
  one(comp + comp_field::kAutoGain, "compAutoGain", p.compAutoGain);
  one(comp + comp_field::kLookAhead, "compLookAhead", p.compLookAhead);
  one(comp + comp_field::kThreshold, "compThreshold", p.compThreshold);
  one(comp + comp_field::kRatio, "compRatio", p.compRatio);
  one(comp + comp_field::kAttack, "compAttack", p.compAttack);
  one(comp + comp_field::kRelease, "compRelease", p.compRelease);
  one(comp + comp_field::kOutGain, "compOutGain", p.compOutGain);
  one(patch::kPolyphony, "polyphony", p.polyphony);
}

// One patch: the parameter bytes, then modCount and the modulation entries.
struct Patch : PatchParams {
  std::vector<ModEntry> modulation;  // at most 255

  // The stored bytes, 90 + 3 * modulation.size(): each field at its offset in the patch layout.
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
