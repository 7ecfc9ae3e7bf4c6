// One of the 64 voices: three oscillators into a mono voice buffer, two filters, distortion and
// DC filter, then an amplitude ramp towards envelope 1 and constant-power panning into the
// channel buffer.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/patch_layout.h"
#include "dsp/rate_constants.h"
#include "synth/effects/dc_filter.h"
#include "synth/effects/distortion.h"
#include "synth/effects/voice_filter.h"
#include "synth/envelope_lfo.h"
#include "synth/oscillator.h"
#include "synth/patch.h"
#include "synth/seed_counter.h"

namespace kqx {

// Shared block buffers a voice renders with.
struct VoiceBuffers {
  float* voice;       // mono, cleared by each voice render
  float* second;      // mono, the second filter's output in parallel routing
  const float* busA;  // stereo, what lower channels sent in this block
  const float* busB;
};

// The part of a parameter set that noteOn and the LFOs' key restart read, converted: transpose,
// restartMode and the LFOs' keyRestart and startPhase.
struct NoteOnFields {
  float transpose;
  std::int32_t restartMode;
  std::array<std::int32_t, patch::kLfoCount> keyRestart;
  std::array<std::uint32_t, patch::kLfoCount> startPhase;
};

NoteOnFields noteOnFields(const VoiceParams& p);

struct SynthVoice {
  std::int32_t note;  // current or last note, taken as the message gave it
  float velocity;
  std::int32_t gate;  // 1 from note on to note off
  float amp;          // carried from block to block
  float ampStep;      // per sample during the current block
  float transpose;    // semitones
  std::int32_t routing;
  float panLeft;
  float panRight;
  float filterGain1;  // parallel routing weights
  float filterGain2;
  std::int32_t restartMode;
  std::int32_t appliedValid;  // 0: the next set is a full one (see applied below)
  std::array<Oscillator, patch::kOscillatorCount> oscillators;
  std::array<VoiceFilter, patch::kFilterCount> filters;
  std::array<Envelope, patch::kEnvelopeCount> envelopes;  // envelope 0 is the amplitude envelope
  std::array<Lfo, patch::kLfoCount> lfos;
  Distortion distortion;
  DcFilter dcFilter;
  // What the units were last set from. set skips a unit whose inputs hold the same bits, which
  // leaves it exactly as setting it again would; reset and setNoteOnFields, which write fields
  // that set writes too, clear appliedValid.
  VoiceParams applied;
  RateConstants appliedRates;
  float appliedBasePitch;  // the basePitch of the oscillators' phase steps

  // Resets the units; the voice's own fields keep their values, but the next set is a full one.
  void reset(SeedCounter& seeds);
  // Builds the voice's parameter set from its channel's patch and applies it.
  void update(const PatchView& patch, const ChannelState& state, ParamBuildCache& cache,
              VoiceParams& params, const RateConstants& rates);
  void set(const VoiceParams& p, const RateConstants& rates);
  void setPan(float pan);
  void setFilterBalance(float balanceByte);
  // The part of set that noteOn and the LFOs' key restart read.
  void setNoteOnFields(const VoiceParams& p) { setNoteOnFields(noteOnFields(p)); }
  void setNoteOnFields(const NoteOnFields& f) {
    transpose = f.transpose;
    restartMode = f.restartMode;
    for (int i = 0; i < patch::kLfoCount; ++i) {
      lfos[i].keyRestart = f.keyRestart[i];
      lfos[i].startPhase = f.startPhase[i];
    }
    appliedValid = 0;
  }
  // Starts note n at velocity v. The oscillators' pitch steps are left to the next set, which
  // every voice gets (through update) before it renders again. Inline with the fields above:
  // a chase runs them for every note of the song.
  void noteOn(int n, int v) {
    note = n;
    for (Oscillator& o : oscillators) o.basePitch = static_cast<float>(n) + transpose;
    velocity = static_cast<float>(v);
    gate = 1;
    for (Envelope& e : envelopes) e.state = EnvelopeState::attack;
    if (restartMode != 0) {
      for (Oscillator& o : oscillators) o.phase = 0;
    }
    if ((restartMode & 0xFF) == 2) restartAll();
    for (Lfo& l : lfos) l.keyOn();
    dcFilter.reset();
  }
  // Restart mode 2's part of noteOn: levels, amplitude and unit states from zero.
  void restartAll();
  void noteOff() { gate = 0; }
  void tick(float blockReciprocal);
  // Renders n samples and adds them into the interleaved channel buffer: the three stages below
  // in order, on the shared buffers.
  void render(const VoiceBuffers& buffers, float* channel, int n, const RateConstants& rates);
  // Clears the voice buffer and runs the oscillators into it.
  void renderSources(float* voice, int n, const float* busA, const float* busB);
  // Both filters by routing, in place on the voice buffer; second is scratch for parallel
  // routing.
  void renderFilters(float* voice, float* second, int n);
  // Parallel routing's last step: voice := voice * filterGain1 + second * filterGain2.
  void mixFilters(float* voice, const float* second, int n) const;
  // Distortion and DC filter in place, then addToChannel.
  void finish(float* voice, float* channel, int n, const RateConstants& rates);
  // The last step of render: ramped amplitude, pan, and the 2^-18 offset on both sides.
  void addToChannel(const float* voice, float* channel, int n);
  // Run once the block has passed the DC filter, before the pan: where a unit of the sound path
  // (the filters, the distortion, the DC filter) holds an infinity or a NaN, they all start over
  // and the n samples of the block become silence. The DC filter runs last and keeps any
  // non-finite sample in its state, so the states alone tell whether the block was finite.
  void containNonFinite(float* voice, int n);

  ModSources sources() const;
};

// A voice and its own block buffers, for the stages that run across the voices of a channel.
struct VoiceBlock {
  SynthVoice* voice;
  float* signal;  // mono, the voice buffer
  float* second;  // mono, the second filter buffer
};

// The sources of several voices: each buffer cleared, then oscillator 1 of every voice, 2, and
// 3, with oscillators of the same waveform side by side in SIMD lanes; the same numbers as
// renderSources on each voice.
void renderVoiceSources(const VoiceBlock* blocks, int count, int n, const float* busA,
                        const float* busB);

// The filter stage of several voices, their distortion, DC filter and amplitude ramp, in place on
// each voice buffer: the same numbers as renderFilters, distortion, DC filter and the scaling of
// addToChannel on each voice. Filters run side by side in SIMD lanes; a voice whose filters end
// in one state-variable job and whose distortion passes the signal through has its DC filter and
// ramp in that job too. Last, containNonFinite on each voice, as finish does. At most kVoiceCount
// voices, each with buffers of its own.
void filterAndFinishVoices(const VoiceBlock* blocks, int count, int n, float dcCoefficient);

// Each voice's DC filter and then its amplitude ramp, in place on its buffer: the DC filters and
// ramps of a group of voices side by side in SIMD lanes, in one pass.
void dcFilterAndRampVoices(const VoiceBlock* blocks, int count, int n, float dcCoefficient);
// Then each voice's pan and sum into channels[i] (channels may repeat), in voice order,
// vectorized over time. Together the bits of the DC filter and addToChannel on each voice in
// turn.
void panVoicesIntoChannels(const VoiceBlock* blocks, float* const* channels, int count, int n);

}  // namespace kqx
