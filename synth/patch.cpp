#include "synth/patch.h"

#include <algorithm>

#include "dsp/numeric.h"
#include "dsp/patch_layout.h"

namespace kqx {
namespace {

constexpr std::uint8_t kSilentPatch[patch::kModEntries] = {};

float sourceValue(int source, const ChannelState& state, const ModSources& sources) {
  switch (source) {
    case 0:
      return sources.velocity;
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
      return static_cast<float>(state.controllers[source - 1]);
    case 8:
      return sources.envelope1;
    case 9:
      return sources.envelope2;
    case 10:
      return sources.lfo1;
    case 11:
      return sources.lfo2;
    default:  // the note, centred on 48, two parameter units per semitone
      return static_cast<float>(2 * (sources.note - 48));
  }
}

// Copies patch bytes first .. first + count - 1 into `set`, then adds every entry aimed at that
// range. The clamp follows each entry, so a contribution lost below 0 or above 128 stays lost.
void buildSet(const PatchView& patch, const ChannelState& state, const ModSources& sources,
              int first, int count, float* set) {
  // Patch bytes are seven-bit; a larger byte from a damaged file reads as 127, as a modulated
  // value never leaves 0..128.
  for (int i = 0; i < count; ++i) set[i] = std::min<int>(patch.bytes[first + i], 127);
  const std::uint8_t* entry = patch.bytes + patch::kModEntries;
  for (int k = 0; k < patch.modCount; ++k, entry += mod_field::kSize) {
    const int dest = entry[mod_field::kDest] - first;
    if (dest < 0 || dest >= count) continue;
    const float scale =
        ((static_cast<float>(entry[mod_field::kAmount]) - 64.0f) * (1.0f / 128.0f)) * 2.0f;
    const float value = sourceValue(entry[mod_field::kSource], state, sources) * scale;
    set[dest] = clampParam(set[dest] + value);
  }
}

}  // namespace

PatchView findPatch(PatchMapView map, int program) {
  const PatchView silent{kSilentPatch, 0};
  if (map.data == nullptr || program < 0) return silent;
  const std::int64_t size = map.size;
  const std::int64_t entry = std::int64_t{program} * 4;
  if (entry + 4 > size) return silent;
  const std::uint8_t* e = map.data + entry;
  const auto offset =
      static_cast<std::int32_t>(std::uint32_t{e[0]} | std::uint32_t{e[1]} << 8 |
                                std::uint32_t{e[2]} << 16 | std::uint32_t{e[3]} << 24);
  if (offset < 0 || std::int64_t{offset} + patch::kModEntries > size) return silent;
  const int modCount = map.data[offset + patch::kModCount];
  if (std::int64_t{offset} + patch::kModEntries + std::int64_t{mod_field::kSize} * modCount >
      size) {
    return silent;
  }
  return {map.data + offset, modCount};
}

void buildVoiceParams(const PatchView& patch, const ChannelState& state, const ModSources& sources,
                      VoiceParams& params) {
  buildSet(patch, state, sources, patch::kFirstVoiceParam, patch::kVoiceParamCount, params.data());
}

void buildChannelParams(const PatchView& patch, const ChannelState& state,
                        const ModSources& sources, ChannelParams& params) {
  buildSet(patch, state, sources, patch::kFirstChannelParam, patch::kChannelParamCount,
           params.data());
}

}  // namespace kqx
