#include "synth/voice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/lane_kernels.h"
#include "dsp/numeric.h"
#include "dsp/patch_layout.h"
#include "dsp/simd_path.h"
#include "dsp/synth_constants.h"
#include "synth/effects/voice_filter_batch.h"

namespace kqx {

void SynthVoice::reset(SeedCounter& seeds) {
  for (int i = 0; i < 3; ++i) oscillators[i].reset(i);
  for (Envelope& e : envelopes) e.reset();
  for (VoiceFilter& f : filters) f.reset();
  for (Lfo& l : lfos) l.reset(seeds.read());
  distortion.reset();
  dcFilter.reset();
  appliedValid = 0;
}

void SynthVoice::update(const PatchView& patch, const ChannelState& state, ParamBuildCache& cache,
                        VoiceParams& params, const RateConstants& rates) {
  buildVoiceParams(patch, state, sources(), cache, params);
  set(params, rates);
}

void SynthVoice::set(const VoiceParams& p, const RateConstants& rates) {
  // What setNoteOnFields writes; the LFOs' key restarts come with their full set below.
  transpose = p[patch::kTranspose] - 64.0f;
  restartMode = roundToInt(p[patch::kRestartMode]);
  const float base = static_cast<float>(note) + transpose;
  for (Oscillator& o : oscillators) o.basePitch = base;
  routing = roundToInt(p[patch::kFilterRouting]);

  const bool valid = appliedValid != 0 && std::memcmp(&appliedRates, &rates, sizeof rates) == 0;
  const auto changed = [&](int first, int count) {
    return !valid || !sameBits(&p[first], &applied[first], count);
  };
  if (changed(patch::kPan, 1)) setPan(p[patch::kPan]);
  if (changed(patch::kFilterBalance, 1)) setFilterBalance(p[patch::kFilterBalance]);
  const bool pitchMoved = !valid || floatBits(base) != floatBits(appliedBasePitch);
  for (int i = 0; i < patch::kOscillatorCount; ++i) {
    if (changed(patch::oscillator(i), osc_field::kSize)) {
      oscillators[i].set(&p[patch::oscillator(i)], rates);
    } else if (pitchMoved) {
      oscillators[i].updatePitch(rates);
    }
  }
  for (int i = 0; i < patch::kEnvelopeCount; ++i) {
    if (changed(patch::envelope(i), env_field::kSize)) envelopes[i].set(&p[patch::envelope(i)]);
  }
  for (int i = 0; i < patch::kFilterCount; ++i) {
    const float* f = &p[patch::filter(i)];
    if (!changed(patch::filter(i), filter_field::kSize)) continue;
    filters[i].set(f[filter_field::kMode], f[filter_field::kCutoff], f[filter_field::kResonance],
                   rates);
  }
  for (int i = 0; i < patch::kLfoCount; ++i) {
    if (changed(patch::lfo(i), lfo_field::kSize)) lfos[i].set(&p[patch::lfo(i)]);
  }
  const float* d = &p[patch::kVoiceDistortion];
  if (changed(patch::kVoiceDistortion, dist_field::kSize)) {
    distortion.set(d[dist_field::kMode], d[dist_field::kInGain], d[dist_field::kParam1],
                   d[dist_field::kParam2], rates);
  }
  applied = p;
  appliedRates = rates;
  appliedBasePitch = base;
  appliedValid = 1;
}

void SynthVoice::setPan(float pan) {
  // An unmodulated pan byte above 128 would take the root of a negative number; the left gain
  // is 0 there, as at 128.
  panLeft = std::sqrt(std::max(0.0f, 1.0f - pan / 128.0f));
  panRight = std::sqrt(pan / 128.0f);
}

void SynthVoice::setFilterBalance(float balanceByte) {
  const float balance = (balanceByte - 64.0f) * (1.0f / 64.0f);
  if (roundToInt(balanceByte - 64.0f) >= 0) {
    filterGain1 = 1.0f - balance;
    filterGain2 = 1.0f;
  } else {
    filterGain1 = 1.0f;
    filterGain2 = 1.0f + balance;
  }
}

NoteOnFields noteOnFields(const VoiceParams& p) {
  NoteOnFields f;
  f.transpose = p[patch::kTranspose] - 64.0f;
  f.restartMode = roundToInt(p[patch::kRestartMode]);
  for (int i = 0; i < patch::kLfoCount; ++i) {
    f.keyRestart[i] = Lfo::keyRestartOf(&p[patch::lfo(i)]);
    f.startPhase[i] = Lfo::startPhaseOf(&p[patch::lfo(i)]);
  }
  return f;
}

void SynthVoice::restartAll() {
  for (Envelope& e : envelopes) e.level = 0.0f;
  amp = 0.0f;
  for (int i = 0; i < 3; ++i) oscillators[i].reset(i);
  for (VoiceFilter& f : filters) f.reset();
  distortion.reset();
}

void SynthVoice::tick(float blockReciprocal) {
  for (Envelope& e : envelopes) e.tick(gate);
  for (Lfo& l : lfos) l.tick();
  ampStep = (envelopes[0].out / 128.0f - amp) * blockReciprocal;
}

void SynthVoice::render(const VoiceBuffers& buffers, float* channel, int n,
                        const RateConstants& rates) {
  renderSources(buffers.voice, n, buffers.busA, buffers.busB);
  renderFilters(buffers.voice, buffers.second, n);
  finish(buffers.voice, channel, n, rates);
}

void SynthVoice::renderSources(float* voice, int n, const float* busA, const float* busB) {
  std::fill(voice, voice + n, 0.0f);
  for (Oscillator& o : oscillators) o.render(voice, n, busA, busB);
}

void SynthVoice::renderFilters(float* voice, float* second, int n) {
  switch (routing & 0xFF) {
    case 2:  // parallel, mixed by filterBalance
      filters[1].render(voice, second, n);
      filters[0].render(voice, voice, n);
      mixFilters(voice, second, n);
      break;
    case 0:
      filters[0].render(voice, voice, n);
      break;
    default:  // serial
      filters[0].render(voice, voice, n);
      filters[1].render(voice, voice, n);
      break;
  }
}

void SynthVoice::mixFilters(float* voice, const float* second, int n) const {
  const float g1 = filterGain1;
  const float g2 = filterGain2;
  for (int k = 0; k < n; ++k) voice[k] = voice[k] * g1 + second[k] * g2;
}

void SynthVoice::finish(float* voice, float* channel, int n, const RateConstants& rates) {
  distortion.renderMono(voice, voice, n);
  dcFilter.renderMono(voice, voice, n, rates.dcCoefficient);
  containNonFinite(voice, n);
  addToChannel(voice, channel, n);
}

void SynthVoice::containNonFinite(float* voice, int n) {
  if (filters[0].finite() && filters[1].finite() && distortion.finite() && dcFilter.finite()) {
    return;
  }
  for (VoiceFilter& f : filters) f.reset();
  distortion.reset();
  dcFilter.reset();
  std::fill(voice, voice + n, 0.0f);
}

void SynthVoice::addToChannel(const float* voice, float* channel, int n) {
  float a = amp;
  const float step = ampStep;
  const float left = panLeft;
  const float right = panRight;
  for (int k = 0; k < n; ++k) {
    const float s = voice[k] * a;
    a = a + step;
    channel[2 * k] = channel[2 * k] + (s * left + kDenormalOffset);
    channel[2 * k + 1] = channel[2 * k + 1] + (s * right + kDenormalOffset);
  }
  amp = a;
}

ModSources SynthVoice::sources() const {
  return {velocity, envelopes[0].out, envelopes[1].out, lfos[0].out, lfos[1].out, note};
}

void renderVoiceSources(const VoiceBlock* blocks, int count, int n, const float* busA,
                        const float* busB) {
  for (int i = 0; i < count; ++i) std::fill(blocks[i].signal, blocks[i].signal + n, 0.0f);
  OscillatorJob jobs[kVoiceCount];
  for (int slot = 0; slot < 3; ++slot) {
    for (int i = 0; i < count; ++i)
      jobs[i] = {&blocks[i].voice->oscillators[slot], blocks[i].signal};
    renderOscillatorBatch(jobs, count, n, busA, busB);
  }
}

namespace {

bool stateVariable(const VoiceFilter& f) {
  return f.mode >= 1 && f.mode <= 5;
}

// Filter 2 of a serial voice where both filters are state-variable: it runs in filter 1's job,
// filtering each sample as filter 1 gives it.
bool serialPair(const SynthVoice& voice) {
  const int routing = voice.routing & 0xFF;
  return routing != 0 && routing != 2 && stateVariable(voice.filters[0]) &&
         stateVariable(voice.filters[1]);
}

// A voice whose filters end in one state-variable job and whose distortion passes the signal
// through: its DC filter and ramp run in that job.
bool finishedWithFilters(const SynthVoice& voice) {
  const int routing = voice.routing & 0xFF;
  return voice.distortion.passesThrough() &&
         ((routing == 0 && stateVariable(voice.filters[0])) || serialPair(voice));
}

// Whether every state-variable filter the voice runs is low-pass.
bool onlyLowPass(const SynthVoice& voice) {
  const bool second = (voice.routing & 0xFF) != 0;
  return !(stateVariable(voice.filters[0]) && voice.filters[0].mode != 1) &&
         !(second && stateVariable(voice.filters[1]) && voice.filters[1].mode != 1);
}

// Each filter reads what renderFilters would have given it: filter 2 of a parallel voice reads the
// unfiltered signal, so it runs before any filter 1 writes in place, and filter 2 of a serial voice
// runs after filter 1 (in the same job, or in a later batch). Within one batch every job has
// buffers of its own. finishes[i], where set, follows voice i's last filter.
void renderFilters(const VoiceBlock* blocks, int count, int n,
                   const FilterFinish* const* finishes) {
  // Each voice's filters by what they are, read once.
  enum Role : std::uint8_t { kAlone, kParallelLadder, kParallel, kSerialPair, kSerial };
  Role roles[kVoiceCount];
  for (int i = 0; i < count; ++i) {
    const SynthVoice& v = *blocks[i].voice;
    const int routing = v.routing & 0xFF;
    if (routing == 0) {
      roles[i] = kAlone;
    } else if (routing == 2) {
      roles[i] = v.filters[1].mode >= 6 ? kParallelLadder : kParallel;
    } else {
      roles[i] = serialPair(v) ? kSerialPair : kSerial;
    }
  }
  FilterJob jobs[2 * kVoiceCount];
  int jobCount = 0;
  // A parallel ladder first: the ladders of a batch run after its state-variable filters.
  for (int i = 0; i < count; ++i) {
    const VoiceBlock& b = blocks[i];
    if (roles[i] == kParallelLadder) jobs[jobCount++] = {&b.voice->filters[1], b.signal, b.second};
  }
  renderFilterBatch(jobs, jobCount, n);

  // The other filters 2 of parallel voices in one batch with all filters 1, ahead of them: a
  // batch renders its jobs unfiltered (off) first, and groups its filters in job order, so a
  // parallel filter runs in the group of its voice's filter 1 or an earlier one, and a group
  // loads each stretch of samples for all its lanes before it stores any. The serial pairs go
  // first, so that their second filters run in as few registers as hold them.
  jobCount = 0;
  for (int i = 0; i < count; ++i) {
    const VoiceBlock& b = blocks[i];
    if (roles[i] == kSerialPair) {
      jobs[jobCount++] = {&b.voice->filters[0], b.signal, b.signal, &b.voice->filters[1],
                          finishes[i]};
    }
  }
  for (int i = 0; i < count; ++i) {
    const VoiceBlock& b = blocks[i];
    if (roles[i] == kParallel) jobs[jobCount++] = {&b.voice->filters[1], b.signal, b.second};
  }
  for (int i = 0; i < count; ++i) {
    const VoiceBlock& b = blocks[i];
    if (roles[i] != kSerialPair) {
      jobs[jobCount++] = {&b.voice->filters[0], b.signal, b.signal, nullptr, finishes[i]};
    }
  }
  renderFilterBatch(jobs, jobCount, n);

  jobCount = 0;
  for (int i = 0; i < count; ++i) {
    const VoiceBlock& b = blocks[i];
    if (roles[i] == kSerial) jobs[jobCount++] = {&b.voice->filters[1], b.signal, b.signal};
  }
  renderFilterBatch(jobs, jobCount, n);

  for (int i = 0; i < count; ++i) {
    const VoiceBlock& b = blocks[i];
    if (roles[i] == kParallel || roles[i] == kParallelLadder) {
      b.voice->mixFilters(b.signal, b.second, n);
    }
  }
}

// One voice's ramp alone, in place: the scaling half of addToChannel.
void rampVoice(const VoiceBlock& block, int n) {
  float* const voice = block.signal;
  float a = block.voice->amp;
  const float step = block.voice->ampStep;
  for (int k = 0; k < n; ++k) {
    voice[k] = voice[k] * a;
    a = a + step;
  }
  block.voice->amp = a;
}

#if !defined(__SSE2__)
// The pan and sum half of addToChannel, for a buffer already ramped.
void panVoice(const float* voice, float* channel, float left, float right, int n) {
  for (int k = 0; k < n; ++k) {
    const float s = voice[k];
    channel[2 * k] = channel[2 * k] + (s * left + kDenormalOffset);
    channel[2 * k + 1] = channel[2 * k + 1] + (s * right + kDenormalOffset);
  }
}
#endif

}  // namespace

void filterAndFinishVoices(const VoiceBlock* blocks, int count, int n, float dcCoefficient) {
  FilterFinish finishes[kVoiceCount];
  const FilterFinish* finishOf[kVoiceCount];
  VoiceBlock rest[kVoiceCount];
  int restCount = 0;
  // Only where every state-variable filter is low-pass: the groups of mixed outputs spend their
  // time on the selects already, and the finishes there cost more than their own pass.
  bool lowPass = true;
  for (int i = 0; i < count; ++i) lowPass &= onlyLowPass(*blocks[i].voice);
  for (int i = 0; i < count; ++i) {
    SynthVoice& v = *blocks[i].voice;
    finishOf[i] = nullptr;
    if (lowPass && finishedWithFilters(v)) {
      finishes[i] = {&v.dcFilter.previousInputLeft, &v.dcFilter.previousOutputLeft, &v.amp,
                     v.ampStep, dcCoefficient};
      finishOf[i] = &finishes[i];
    } else {
      rest[restCount++] = blocks[i];
    }
  }
  renderFilters(blocks, count, n, finishOf);
  for (int i = 0; i < restCount; ++i) {
    rest[i].voice->distortion.renderMono(rest[i].signal, rest[i].signal, n);
  }
  dcFilterAndRampVoices(rest, restCount, n, dcCoefficient);
  for (int i = 0; i < count; ++i) blocks[i].voice->containNonFinite(blocks[i].signal, n);
}

void dcFilterAndRampVoices(const VoiceBlock* blocks, int count, int n, float dcCoefficient) {
#if defined(__SSE2__)
  auto lanes = &sse2::renderDcRampLanes;
#if defined(KQX_HAVE_AVX2_LANES)
  if (simdPath() == SimdPath::avx2) lanes = &avx2::renderDcRampLanes;
#endif
#if defined(KQX_HAVE_AVX512_LANES)
  if (simdPath() == SimdPath::avx512) lanes = &avx512::renderDcRampLanes;
#endif
  const int group = maxLanesOnPath();
  for (int first = 0; first < count; first += group) {
    const int used = count - first < group ? count - first : group;
    if (used > 1) {
      lanes(blocks + first, used, n, dcCoefficient);
      continue;
    }
    const VoiceBlock& b = blocks[first];
    b.voice->dcFilter.renderMono(b.signal, b.signal, n, dcCoefficient);
    rampVoice(b, n);
  }
#else
  for (int i = 0; i < count; ++i) {
    const VoiceBlock& b = blocks[i];
    b.voice->dcFilter.renderMono(b.signal, b.signal, n, dcCoefficient);
    rampVoice(b, n);
  }
#endif
}

void panVoicesIntoChannels(const VoiceBlock* blocks, float* const* channels, int count, int n) {
#if defined(__SSE2__)
  auto pan = &sse2::panIntoChannel;
#if defined(KQX_HAVE_AVX2_LANES)
  if (simdPath() == SimdPath::avx2) pan = &avx2::panIntoChannel;
#endif
#if defined(KQX_HAVE_AVX512_LANES)
  if (simdPath() == SimdPath::avx512) pan = &avx512::panIntoChannel;
#endif
#else
  const auto pan = &panVoice;
#endif
  for (int i = 0; i < count; ++i) {
    const SynthVoice& v = *blocks[i].voice;
    pan(blocks[i].signal, channels[i], v.panLeft, v.panRight, n);
  }
}

}  // namespace kqx
