/*
 * Finds a program's patch in the map and turns its bytes into parameter values: each value starts
 * as its byte and then takes the patch's modulation entries in stored order, clamped after each
 * one. The plain builds do this from scratch. The cached builds split the set in two: parameters
 * that no envelope or LFO entry touches are kept in the cache until the patch or a source they
 * read changes, and the others are summed again from their byte at each call. Both paths end in
 * addEntry, so they give the same numbers.
 */
#include "synth/patch.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "dsp/numeric.h"
#include "dsp/patch_layout.h"

namespace kqx {
namespace {

// Used when a patch cannot be found: a full header of zeros. Its view has modCount 0, so the entry
// loops stop before reading past the array.
constexpr std::uint8_t kSilentPatch[patch::kModEntries] = {};

// Controllers come in raw, source s reading index s - 1. A source from 12 up is the note: note 60
// gives 24, note 40 gives -16.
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

// Envelope 1 and 2, LFO 1 and 2: the sources that move from block to block.
bool movingSource(int source) {
  return source >= 8 && source <= 11;
}

// Adds one entry to its parameter, dest counted from the set's first. The clamp follows each
// entry, so a contribution lost below 0 or above 128 stays lost.
void addEntry(const std::uint8_t* entry, int dest, const ChannelState& state,
              const ModSources& sources, float* set) {
  // The amount is centred on 64, so seven-bit amounts scale by -1 to 63/64: amount 96 gives 0.5,
  // and a controller at 100 then adds 50. Amount 64 adds nothing.
  const float scale =
      ((static_cast<float>(entry[mod_field::kAmount]) - 64.0f) * (1.0f / 128.0f)) * 2.0f;
  const float value = sourceValue(entry[mod_field::kSource], state, sources) * scale;
  set[dest] = clampParam(set[dest] + value);
}

// Adds the entries aimed at first .. first + count - 1 whose parameter's bit in `only` is set.
void addEntries(const PatchView& patch, const ChannelState& state, const ModSources& sources,
                int first, int count, std::uint64_t only, float* set) {
  const std::uint8_t* entry = patch.bytes + patch::kModEntries;
  for (int k = 0; k < patch.modCount; ++k, entry += mod_field::kSize) {
    const int dest = entry[mod_field::kDest] - first;
    // The range test has to come first, because it keeps the shift by dest within 0..63.
    if (dest < 0 || dest >= count || (only >> dest & 1u) == 0) continue;
    addEntry(entry, dest, state, sources, set);
  }
}

// Patch bytes are seven-bit; a larger byte from a damaged file reads as 127, as a modulated
// value never leaves 0..128.
void copyBytes(const PatchView& patch, int first, int count, float* set) {
  for (int i = 0; i < count; ++i) set[i] = std::min<int>(patch.bytes[first + i], 127);
}

// Copies patch bytes first .. first + count - 1 into `set`, then adds every entry aimed at that
// range.
void buildSet(const PatchView& patch, const ChannelState& state, const ModSources& sources,
              int first, int count, float* set) {
  copyBytes(patch, first, count, set);
  addEntries(patch, state, sources, first, count, ~std::uint64_t{0}, set);
}

// The channel state as one word, so that the key's controllers are compared with one XOR and one
// mask. The mask is built through the same struct, so the machine's byte order does not matter.
std::uint64_t stateBits(const ChannelState& state) {
  std::uint64_t bits;
  std::memcpy(&bits, &state, sizeof bits);
  return bits;
}

// The key bit of a source that does not move: 0 velocity, 1..7 controllers, 8 the note.
int keyBit(int source) {
  return source >= 12 ? 8 : source;
}

// Whether cache.fixed still holds. Patches are compared by address, not by content. Velocity,
// controllers and note count only if keySources names them: when no fixed parameter reads the
// note, a new note still hits.
bool cacheHolds(const ParamBuildCache& cache, const PatchView& patch, const ChannelState& state,
                const ModSources& sources) {
  if (cache.valid == 0 || cache.patchBytes != patch.bytes || cache.modCount != patch.modCount) {
    return false;
  }
  const std::uint32_t used = cache.keySources;
  if ((used & 1u) != 0 && floatBits(cache.velocity) != floatBits(sources.velocity)) return false;
  if (((stateBits(cache.state) ^ stateBits(state)) & cache.controllerMask) != 0) return false;
  return (used >> 8 & 1u) == 0 || cache.note == sources.note;
}

// All ones on the bytes of the controllers `used` names.
std::uint64_t controllerMask(std::uint32_t used) {
  ChannelState mask{};
  for (int c = 1; c <= 7; ++c) {
    if ((used >> c & 1u) != 0) mask.controllers[c - 1] = 0xFF;
  }
  return stateBits(mask);
}

// One envelope or LFO entry makes the whole parameter moving, its other entries included, since
// the clamp makes their order matter: byte 100 with +50 and then -30 gives 98, but with -30 and
// then +50 it gives 120.
std::uint64_t movingParams(const PatchView& patch, int first, int count) {
  std::uint64_t moving = 0;
  const std::uint8_t* entry = patch.bytes + patch::kModEntries;
  for (int k = 0; k < patch.modCount; ++k, entry += mod_field::kSize) {
    const int dest = entry[mod_field::kDest] - first;
    if (dest >= 0 && dest < count && movingSource(entry[mod_field::kSource])) {
      moving |= std::uint64_t{1} << dest;
    }
  }
  return moving;
}

// Entries on moving parameters are left out: their sums are redone at each call, so a change in
// their sources need not empty the cache.
std::uint32_t keySources(const PatchView& patch, int first, int count, std::uint64_t moving) {
  std::uint32_t used = 0;
  const std::uint8_t* entry = patch.bytes + patch::kModEntries;
  for (int k = 0; k < patch.modCount; ++k, entry += mod_field::kSize) {
    const int dest = entry[mod_field::kDest] - first;
    if (dest < 0 || dest >= count || (moving >> dest & 1u) != 0) continue;
    used |= 1u << keyBit(entry[mod_field::kSource]);
  }
  return used;
}

// The entries aimed at the moving parameters, or movingCount -1 when there are too many.
void listMovingEntries(const PatchView& patch, int first, int count, ParamBuildCache& cache) {
  cache.movingCount = 0;
  const std::uint8_t* entry = patch.bytes + patch::kModEntries;
  for (int k = 0; k < patch.modCount; ++k, entry += mod_field::kSize) {
    const int dest = entry[mod_field::kDest] - first;
    if (dest < 0 || dest >= count || (cache.moving >> dest & 1u) == 0) continue;
    // A partial list would drop modulation, so a list that overflows is given up as a whole and
    // buildSetCached walks all the patch's entries instead.
    if (cache.movingCount == static_cast<int>(cache.movingEntries.size())) {
      cache.movingCount = -1;
      return;
    }
    // The index fits in a byte, since findPatch reads modCount from a single byte.
    cache.movingEntries[static_cast<std::size_t>(cache.movingCount++)] =
        static_cast<std::uint8_t>(k);
  }
}

// The order of the steps matters: cache.moving decides keySources, keySources decides
// controllerMask, and listMovingEntries reads cache.moving again.
void fillCache(const PatchView& patch, const ChannelState& state, const ModSources& sources,
               int first, int count, ParamBuildCache& cache) {
  cache.patchBytes = patch.bytes;
  cache.modCount = patch.modCount;
  cache.state = state;
  cache.velocity = sources.velocity;
  cache.note = sources.note;
  cache.valid = 1;
  cache.moving = movingParams(patch, first, count);
  cache.keySources = keySources(patch, first, count, cache.moving);
  cache.controllerMask = controllerMask(cache.keySources);
  listMovingEntries(patch, first, count, cache);
  // Every entry of a fixed parameter has a source the key holds, so its sum stays valid.
  copyBytes(patch, first, count, cache.fixed.data());
  addEntries(patch, state, sources, first, count, ~cache.moving, cache.fixed.data());
}

void buildSetCached(const PatchView& patch, const ChannelState& state, const ModSources& sources,
                    int first, int count, ParamBuildCache& cache, float* set) {
  if (cacheHolds(cache, patch, state, sources)) {
    // The sources no fixed parameter reads are stored as a fill would store them.
    cache.state = state;
    cache.velocity = sources.velocity;
    cache.note = sources.note;
  } else {
    fillCache(patch, state, sources, first, count, cache);
  }
  // Moving parameters start here from their plain byte, as the fill added no entries to them; the
  // code below adds their entries in patch order.
  std::copy_n(cache.fixed.data(), count, set);
  if (cache.movingCount < 0) {
    addEntries(patch, state, sources, first, count, cache.moving, set);
    return;
  }
  for (int i = 0; i < cache.movingCount; ++i) {
    const std::uint8_t* entry = patch.bytes + patch::kModEntries +
                                mod_field::kSize * cache.movingEntries[static_cast<std::size_t>(i)];
    addEntry(entry, entry[mod_field::kDest] - first, state, sources, set);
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
  // Offsets are stored little-endian and put together byte by byte, so the hex bytes 10 02 00 00
  // read as 528 on any machine, aligned or not.
  const auto offset =
      static_cast<std::int32_t>(std::uint32_t{e[0]} | std::uint32_t{e[1]} << 8 |
                                std::uint32_t{e[2]} << 16 | std::uint32_t{e[3]} << 24);
  // The header has to fit before its modCount byte may be read; the entries are checked next, once
  // their number is known. The sums are 64-bit, so a large offset cannot wrap past the test.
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

bool noteOnParamsModulated(const PatchView& patch) {
  const std::uint8_t* entry = patch.bytes + patch::kModEntries;
  for (int k = 0; k < patch.modCount; ++k, entry += mod_field::kSize) {
    const int dest = entry[mod_field::kDest];
    if (dest < kVoiceParamCount && (kNoteOnParams >> dest & 1u) != 0) return true;
  }
  return false;
}

void buildNoteOnParams(const PatchView& patch, const ChannelState& state, const ModSources& sources,
                       VoiceParams& params) {
  static_assert(patch::kFirstVoiceParam == 0);
  float* set = params.data();
  // Visits the set bits from the lowest up: m & (m - 1) clears the lowest one, so binary 1010
  // gives i = 1, then 3.
  for (std::uint64_t m = kNoteOnParams; m != 0; m &= m - 1) {
    const int i = std::countr_zero(m);
    set[i] = static_cast<float>(std::min<int>(patch.bytes[i], 127));
  }
  // The full build applies the same entries in the same order with the same clamps, which is why
  // the numbers agree.
  addEntries(patch, state, sources, 0, patch::kVoiceParamCount, kNoteOnParams, set);
}

void buildChannelParams(const PatchView& patch, const ChannelState& state,
                        const ModSources& sources, ChannelParams& params) {
  buildSet(patch, state, sources, patch::kFirstChannelParam, patch::kChannelParamCount,
           params.data());
}

// Voice and channel sets need separate caches: the key does not record the parameter range, so a
// cache filled by one build could pass as valid in the other.
void buildVoiceParams(const PatchView& patch, const ChannelState& state, const ModSources& sources,
                      ParamBuildCache& cache, VoiceParams& params) {
  buildSetCached(patch, state, sources, patch::kFirstVoiceParam, patch::kVoiceParamCount, cache,
                 params.data());
}

void buildChannelParams(const PatchView& patch, const ChannelState& state,
                        const ModSources& sources, ParamBuildCache& cache, ChannelParams& params) {
  buildSetCached(patch, state, sources, patch::kFirstChannelParam, patch::kChannelParamCount, cache,
                 params.data());
}

}  // namespace kqx
