/*
 * Implements the synth's public calls around one SynthCore. SynthInit clears and rebuilds the
 * core; SynthRender then has blockTick and renderBlock make stereo blocks of fixed size and deals
 * them out in whatever frame counts the caller asks for, framesLeft carrying the rest from call to
 * call. Globals and speech settings live in the core and are cleared by SynthInit, so they are set
 * after it; the seed lies outside the core and is kept. Meter levels are copied to atomics, which
 * the level getters read instead of the core.
 */
#include "synth/synth.h"

#include <algorithm>
#include <cstring>

#include "dsp/fp_environment.h"
#include "synth/block_render.h"
#include "synth/event_intake.h"
#include "synth/synth_instance.h"

namespace kqx {

void SynthDeleter::operator()(Synth* synth) const {
  delete synth;
}

SynthPtr SynthCreate() {
  return SynthPtr(new Synth());
}

void resetInstance(Synth& synth, PatchMapView patchMap, int sampleRate) {
  SynthCore& core = synth.core;
  // Zeroing also leaves framesLeft at 0, so the first render makes a new block, and noteOnFixed at
  // 0 for programs whose note-on parameters are modulated.
  std::memset(static_cast<void*>(&core), 0, sizeof core);  // trivially copyable
  core.sampleRate = sampleRate;
  core.rates = makeRateConstants(sampleRate);
  SpeechSetSampleRate(core.speech, sampleRate);
  core.patchMap = patchMap;
  for (int program = 0; program < 128; ++program) {
    const PatchView patch = findPatch(patchMap, program);
    core.patches[program] = patch;
    // With no entry aimed at them, these parameters depend on the patch bytes alone, so an empty
    // channel state and empty sources give the right fields, worked out once here.
    if (!noteOnParamsModulated(patch)) {
      VoiceParams params{};
      buildNoteOnParams(patch, ChannelState{}, ModSources{}, params);
      core.noteOnFixed[program] = 1;
      core.noteOnFields[program] = noteOnFields(params);
    }
  }
  // Has to come before the voice resets below, which are handed synth.seeds: in fixed mode they
  // then start from the same count at every SynthInit.
  synth.seeds.restart();
  voicesOf(core, -1) = ~std::uint64_t{0};
  for (int v = 0; v < kVoiceCount; ++v) {
    core.voiceMap[v] = -1;
    core.voicesByAge[v] = static_cast<std::uint8_t>(v);
    core.voices[v].reset(synth.seeds);
  }
  for (int c = 0; c < kChannelCount; ++c) {
    core.channelState[c].controllers[6] = 127;  // controller 7, the channel volume source
    core.channels[c].chorus.assign(core.channelDelayRings[c][0], core.channelDelayRings[c][1],
                                   kChannelDelayLength - 1);
    core.channels[c].reset();
  }
  core.globals.reset(core.globalDelayRings[0], core.globalDelayRings[1]);
  SpeechInit(core.speech);
  publishLevels(synth);
}

// Each store is atomic only by itself, so a reader may pair the left level of one call with the
// right level of another.
void publishLevels(Synth& synth) {
  const SynthCore& core = synth.core;
  for (int c = 0; c < kChannelCount; ++c) {
    synth.channelLevels[c].left.store(core.channelMeters[c].left, std::memory_order_relaxed);
    synth.channelLevels[c].right.store(core.channelMeters[c].right, std::memory_order_relaxed);
  }
  synth.masterLevel.left.store(core.masterMeter.left, std::memory_order_relaxed);
  synth.masterLevel.right.store(core.masterMeter.right, std::memory_order_relaxed);
}

void SynthInit(Synth& synth, PatchMapView patchMap, int sampleRate) {
  FpEnvironmentGuard fp;
  resetInstance(synth, patchMap, sampleRate);
}

void SynthRender(Synth& synth, float* out, int count, float* out2, int add) {
  if (count <= 0) return;
  FpEnvironmentGuard fp;
  SynthCore& core = synth.core;
  const int blockSize = core.rates.blockSize;
  if (blockSize == 0) {  // never initialised: nothing to hand out but silence
    if (add == 0) {
      // A single buffer holds interleaved stereo, 2 * count floats; two buffers take count each.
      // In add mode silence changes nothing, so both stay untouched.
      std::fill(out, out + (out2 ? count : 2 * count), 0.0f);
      if (out2) std::fill(out2, out2 + count, 0.0f);
    }
    return;
  }
  while (count > 0) {
    if (core.framesLeft == 0) {
      blockTick(synth);
      renderBlock(synth);
      core.framesLeft = blockSize;
    }
    const int k = std::min(count, core.framesLeft);
    // Skips the frames already handed out. With a block of 100, two calls for 60 frames copy 60,
    // then 40 from mix offset 120 and 20 from a new block.
    const float* mix = core.work.mainMix.data() + 2 * (blockSize - core.framesLeft);
    if (out2 == nullptr) {
      if (add != 0) {
        for (int i = 0; i < 2 * k; ++i) out[i] += mix[i];
      } else {
        std::copy(mix, mix + 2 * k, out);
      }
      out += 2 * k;
    } else {
      if (add != 0) {
        for (int i = 0; i < k; ++i) {
          out[i] += mix[2 * i];
          out2[i] += mix[2 * i + 1];
        }
      } else {
        for (int i = 0; i < k; ++i) {
          out[i] = mix[2 * i];
          out2[i] = mix[2 * i + 1];
        }
      }
      out += k;
      out2 += k;
    }
    count -= k;
    core.framesLeft -= k;
  }
}

void SynthProcessEvents(Synth& synth, const std::uint8_t* events, std::size_t size) {
  if (events == nullptr) return;
  FpEnvironmentGuard fp;
  processEvents(synth, events, size);
}

void SynthSetGlobals(Synth& synth, const std::uint8_t* globalParams) {
  if (globalParams == nullptr) return;
  FpEnvironmentGuard fp;
  synth.core.globals.set(globalParams, synth.core.rates);
}

void SynthSetSpeechTexts(Synth& synth, const char* const* texts) {
  SpeechSetTexts(synth.core.speech, texts);
}

// A channel out of range reads as 0, and a null pointer skips that side.
void SynthGetChannelLevel(const Synth& synth, int channel, float* left, float* right) {
  const bool valid = channel >= 0 && channel < kChannelCount;
  if (left) *left = valid ? synth.channelLevels[channel].left.load(std::memory_order_relaxed) : 0;
  if (right) {
    *right = valid ? synth.channelLevels[channel].right.load(std::memory_order_relaxed) : 0;
  }
}

void SynthGetMasterLevel(const Synth& synth, float* left, float* right) {
  if (left) *left = synth.masterLevel.left.load(std::memory_order_relaxed);
  if (right) *right = synth.masterLevel.right.load(std::memory_order_relaxed);
}

void SynthSetMetering(Synth& synth, bool on) {
  synth.metering.store(on, std::memory_order_relaxed);
}

// The last element is the total over all channels. Voices mapped to -1 belong to no channel and
// are not counted.
void SynthGetVoiceCounts(const Synth& synth, int counts[kChannelCount + 1]) {
  std::fill(counts, counts + kChannelCount + 1, 0);
  for (const int channel : synth.core.voiceMap) {
    if (channel < 0) continue;
    ++counts[channel];
    ++counts[kChannelCount];
  }
}

void SynthGetChannelPrograms(const Synth& synth, int programs[kChannelCount]) {
  for (int c = 0; c < kChannelCount; ++c) programs[c] = synth.core.channelState[c].program;
}

int SynthGetBlockSize(const Synth& synth) {
  return synth.core.rates.blockSize;
}

// A value starts the count there at once, and SynthInit later returns to it; no value goes back to
// the clock.
void SynthSetSeed(Synth& synth, std::optional<std::uint64_t> seed) {
  synth.seeds.setFixed(seed);
}

}  // namespace kqx
