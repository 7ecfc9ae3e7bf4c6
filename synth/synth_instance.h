// The Synth instance: every piece of state the engine keeps between calls. Only the operations
// in synth.h change it; tests and tools may read it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "dsp/rate_constants.h"
#include "dsp/synth_constants.h"
#include "speech/speech_synth.h"
#include "synth/effects/channel_strip.h"
#include "synth/effects/global_effects.h"
#include "synth/effects/level_meter.h"
#include "synth/patch.h"
#include "synth/seed_counter.h"
#include "synth/synth.h"
#include "synth/voice.h"

namespace kqx {

// One block of each work buffer, sized for the largest block.
struct SynthWorkBuffers {
  // The voice buffer (first half) and the second filter buffer (second half) of a voice rendered
  // on its own; the compressors use the whole as their stereo scratch block.
  std::array<float, 2 * kMaxBlockSize> voiceScratch;
  // The voice and second filter buffers of the voices rendered together (those of one channel,
  // or of all channels), by their place in that list.
  std::array<std::array<float, kMaxBlockSize>, kVoiceCount> voiceSignals;
  std::array<std::array<float, kMaxBlockSize>, kVoiceCount> voiceSeconds;
  std::array<float, 2 * kMaxBlockSize> channel;  // stereo, interleaved like all stereo buffers
  // Every channel's buffer, for blocks in which all channels render stage by stage together.
  std::array<std::array<float, 2 * kMaxBlockSize>, kChannelCount> channels;
  std::array<float, kMaxBlockSize> reverbSend;
  std::array<float, kMaxBlockSize> delaySend;
  std::array<float, 2 * kMaxBlockSize> mainMix;
  std::array<float, 2 * kMaxBlockSize> busA;
  std::array<float, 2 * kMaxBlockSize> busB;
};

// Everything SynthInit clears to zero.
struct SynthCore {
  PatchMapView patchMap;               // read in place, never copied
  std::array<PatchView, 128> patches;  // findPatch of every program, looked up at init
  // For each program whose patch modulates none of the parameters a note on applies: those, as
  // the note on applies them (else noteOnFixed is 0 and each note on builds them).
  std::array<std::int32_t, 128> noteOnFixed;
  std::array<NoteOnFields, 128> noteOnFields;
  std::uint8_t runningStatus;       // last status byte read, 0 after init; survives buffers
  std::uint32_t allocationCounter;  // +1 per voice allocation
  std::int32_t sampleRate;          // Hz
  RateConstants rates;
  std::array<std::int8_t, kVoiceCount> voiceMap;  // channel 0..15, or -1 when free
  // The same map by channel: bit v of entry c where voiceMap[v] == c, the last entry for -1.
  // Written together with voiceMap, by mapVoice only (and at init).
  std::array<std::uint64_t, kChannelCount + 1> voiceMasks;
  std::array<std::uint32_t, kVoiceCount> stamps;  // allocation counter at the last allocation
  // The voice numbers ordered by (stamp, number), oldest first: the order in which voices are
  // stolen, kept so that a steal looks at the oldest voices first instead of at every stamp.
  std::array<std::uint8_t, kVoiceCount> voicesByAge;
  std::array<std::int32_t, kChannelCount> lastVoice;  // most recent allocation per channel
  // Bit v: voices[v].gate is set. Kept beside the voices, so that finding the voice a note off
  // releases, or a released voice to steal, reads no voice record.
  std::uint64_t gates;
  std::int32_t framesLeft;  // frames of the current block not yet handed out
  std::array<ChannelState, kChannelCount> channelState;
  std::array<VoiceParams, kVoiceCount> voiceParams;
  std::array<ParamBuildCache, kVoiceCount> voiceParamCaches;
  std::array<SynthVoice, kVoiceCount> voices;
  std::array<ChannelParams, kChannelCount> channelParams;
  std::array<ParamBuildCache, kChannelCount> channelParamCaches;
  std::array<ChannelStrip, kChannelCount> channels;
  GlobalEffects globals;
  SpeechSynth speech;
  std::array<LevelMeter, kChannelCount> channelMeters;  // after the strip; 0 when skipped
  LevelMeter masterMeter;                               // after the master stage
  SynthWorkBuffers work;
  // Rings of the channel choruses and the global delay: left, right.
  float channelDelayRings[kChannelCount][2][kChannelDelayLength];
  float globalDelayRings[2][kGlobalDelayLength];
};
static_assert(std::is_trivially_copyable_v<SynthCore>, "SynthInit clears the core with memset");

static_assert(kVoiceCount == 64, "a voice mask is one 64-bit word");

// The voices of a channel (-1: the free ones), bit v for voice v.
inline std::uint64_t& voicesOf(SynthCore& core, int channel) {
  return core.voiceMasks[channel < 0 ? kChannelCount : channel];
}
inline std::uint64_t voicesOf(const SynthCore& core, int channel) {
  return core.voiceMasks[channel < 0 ? kChannelCount : channel];
}

// Gives voice v to `channel` (-1: frees it).
inline void mapVoice(SynthCore& core, int v, int channel) {
  const std::uint64_t bit = std::uint64_t{1} << v;
  voicesOf(core, core.voiceMap[v]) &= ~bit;
  voicesOf(core, channel) |= bit;
  core.voiceMap[v] = static_cast<std::int8_t>(channel);
}

// A level reading as another thread sees it: written once per block, read without a lock.
struct PublishedLevel {
  std::atomic<float> left;
  std::atomic<float> right;
};
static_assert(std::atomic<float>::is_always_lock_free);

struct Synth {
  SynthCore core;
  SeedCounter seeds;  // outside the core: the fixed-seed setting survives SynthInit
  std::array<PublishedLevel, kChannelCount> channelLevels;
  PublishedLevel masterLevel;
  std::atomic<bool> metering{true};
};

// SynthInit without touching the caller's floating-point environment; also run by the reset
// message.
void resetInstance(Synth& synth, PatchMapView patchMap, int sampleRate);

// Copies the meters into the published readings.
void publishLevels(Synth& synth);

}  // namespace kqx
