// The synthesizer's public operations. One Synth instance holds 64 voices, 16 channels with their
// effect strips, the global effects and the speech voice; the caller serialises every operation
// on an instance. All operations take the instance first and none reports an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "dsp/synth_constants.h"

namespace kqx {

struct Synth;

struct SynthDeleter {
  void operator()(Synth* synth) const;
};
using SynthPtr = std::unique_ptr<Synth, SynthDeleter>;

// The PatchMap block of a module: an int32 offset table indexed by program, then the patches.
// Lookups that fall outside `size` behave as an all-zero patch without modulation entries.
// The bytes are read in place and must not change until the next SynthInit: the engine keeps
// what it derived from a patch for as long as that patch plays.
struct PatchMapView {
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
};

// Allocates a zeroed instance. Call SynthInit before anything else.
SynthPtr SynthCreate();

void SynthInit(Synth& synth, PatchMapView patchMap, int sampleRate);

// Produces the next `count` frames: interleaved at `out`, or left at `out` and right at `out2`.
// With `add` non-zero the samples are added to what the outputs hold.
void SynthRender(Synth& synth, float* out, int count, float* out2, int add);

// Consumes channel messages up to the end byte 0xFD, never reading past `size` bytes.
void SynthProcessEvents(Synth& synth, const std::uint8_t* events,
                        std::size_t size = kEventBufferSize);

// Reads exactly kGlobalParamsSize bytes.
void SynthSetGlobals(Synth& synth, const std::uint8_t* globalParams);

// A table of kSpeechTextSlots zero-terminated texts (entries may be null); kept by reference.
void SynthSetSpeechTexts(Synth& synth, const char* const* texts);

// The level readings are published once per block and may be read from any thread.
void SynthGetChannelLevel(const Synth& synth, int channel, float* left, float* right);
void SynthGetMasterLevel(const Synth& synth, float* left, float* right);
// The meters cost a little every block; a render whose readings nobody takes can turn them off.
// Off, every reading is 0; on again, they start from 0. The output is the same either way. On at
// creation; survives SynthInit. May be called from any thread.
void SynthSetMetering(Synth& synth, bool on);
// The next two read the instance itself, so call them on the thread that drives it.
// Entries 0..15: voices assigned to each channel; entry 16: the total.
void SynthGetVoiceCounts(const Synth& synth, int counts[kChannelCount + 1]);
void SynthGetChannelPrograms(const Synth& synth, int programs[kChannelCount]);
int SynthGetBlockSize(const Synth& synth);

// The sample-and-hold LFOs seed themselves from a free-running counter at every LFO reset.
// A fixed seed makes that counter start at `seed` and advance by one per read, so renders are
// reproducible; std::nullopt returns to the high-resolution clock. Survives SynthInit.
void SynthSetSeed(Synth& synth, std::optional<std::uint64_t> seed);

}  // namespace kqx
