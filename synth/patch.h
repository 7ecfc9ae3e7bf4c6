// Patch lookup in the PatchMap and the modulation law that turns a patch's bytes into the
// VoiceParams and ChannelParams sets, once per block.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/patch_layout.h"
#include "dsp/synth_constants.h"
#include "synth/synth.h"

namespace kqx {

// Patch bytes 0..58 and 59..87 as floats on the parameter scale (0..128 after modulation).
using VoiceParams = std::array<float, kVoiceParamCount>;
using ChannelParams = std::array<float, kChannelParamCount>;

// What the messages left on a channel: its program and controllers 1..7 (0..127 from a valid
// stream; controller 7 starts at 127).
struct ChannelState {
  std::uint8_t program;
  std::array<std::uint8_t, 7> controllers;
};
static_assert(sizeof(ChannelState) == 8);

// A patch found in a PatchMap: at least kPatchHeaderSize + 3 * modCount readable bytes.
struct PatchView {
  const std::uint8_t* bytes;
  int modCount;
};

// The voice-dependent modulation sources (velocity, envelope and LFO outputs, note).
struct ModSources {
  float velocity;
  float envelope1;
  float envelope2;
  float lfo1;
  float lfo2;
  int note;
};

// Entry `program` of the offset table. An entry outside the map, a negative offset or a patch
// running past the map's end gives an all-zero patch without modulation entries.
PatchView findPatch(PatchMapView map, int program);

// The most voices the patch may hold on one channel; read raw, never modulated.
inline int patchPolyphony(const PatchView& patch) {
  return patch.bytes[patch::kPolyphony];
}

// What a parameter build keeps from block to block: the set as far as the patch, the channel
// state, the velocity and the note decide it, and which parameters an envelope or LFO entry
// moves. Those are rebuilt from their byte at every block; the rest only when the key changes.
struct ParamBuildCache {
  const std::uint8_t* patchBytes;  // the key: the patch (a map never changes in place) and
  std::int32_t modCount;
  ChannelState state;  // the sources the fixed parameters read: controllers,
  float velocity;      // velocity (compared by bits) and note, as they were at the last build
  std::int32_t note;
  std::int32_t valid;
  // Bit s: an entry on a fixed parameter reads source s (0 velocity, 1..7 the controllers,
  // 8 the note); the other sources need not match.
  std::uint32_t keySources;
  std::uint64_t controllerMask;  // over ChannelState's bytes: all ones on the controllers read
  std::uint64_t moving;          // bit i: parameter i takes an entry with an envelope or LFO source
  std::array<float, kVoiceParamCount> fixed;  // moving parameters hold their byte
  // The entries aimed at moving parameters, in order, while they fit; -1 when they do not.
  std::int32_t movingCount;
  std::array<std::uint8_t, 32> movingEntries;
};
static_assert(kVoiceParamCount >= kChannelParamCount && kVoiceParamCount <= 64);

void buildVoiceParams(const PatchView& patch, const ChannelState& state, const ModSources& sources,
                      VoiceParams& params);
// The same numbers through the cache.
void buildVoiceParams(const PatchView& patch, const ChannelState& state, const ModSources& sources,
                      ParamBuildCache& cache, VoiceParams& params);
// The parameters a note on applies at once (SynthVoice::setNoteOnFields), a bit for each: the
// transpose, the restart mode and the LFOs' key restart and start phase.
inline constexpr std::uint64_t kNoteOnParams =
    std::uint64_t{1} << patch::kTranspose | std::uint64_t{1} << patch::kRestartMode |
    std::uint64_t{1} << (patch::lfo(0) + lfo_field::kKeyRestart) |
    std::uint64_t{1} << (patch::lfo(0) + lfo_field::kStartPhase) |
    std::uint64_t{1} << (patch::lfo(1) + lfo_field::kKeyRestart) |
    std::uint64_t{1} << (patch::lfo(1) + lfo_field::kStartPhase);
static_assert(patch::kLfoCount == 2 && patch::kFirstVoiceParam == 0);

// Whether a modulation entry aims at one of them. If none does, they are the patch's bytes,
// whatever the channel and the voice.
bool noteOnParamsModulated(const PatchView& patch);

// Only those parameters, each the number buildVoiceParams gives it. The other entries of
// `params` are left as they are.
void buildNoteOnParams(const PatchView& patch, const ChannelState& state, const ModSources& sources,
                       VoiceParams& params);
// The voice-dependent sources are those of the channel's last voice.
void buildChannelParams(const PatchView& patch, const ChannelState& state,
                        const ModSources& sources, ChannelParams& params);
void buildChannelParams(const PatchView& patch, const ChannelState& state,
                        const ModSources& sources, ParamBuildCache& cache, ChannelParams& params);

}  // namespace kqx
