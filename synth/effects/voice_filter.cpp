#include "synth/effects/voice_filter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "dsp/finite.h"
#include "dsp/numeric.h"
#include "dsp/synth_constants.h"
#include "synth/effects/voice_filter_steps.h"

namespace kqx {
namespace {

using filter_steps::kSixth;
using filter_steps::SvfOutput;

constexpr float kEps = kDenormalOffset;

// Only 4 and 8 are ever set; a record that was never reset (stride 0) reads as mono rather
// than reading one sample over and over.
int floatStep(const VoiceFilter& f) {
  return f.stride == 8 ? 2 : 1;
}

// Copies whole 32-bit values without regard to stride: off is only reached on mono buffers.
void renderOff(VoiceFilter&, const float* in, float* out, int count) {
  if (in != out && count > 0) std::copy(in, in + count, out);
}

template <SvfOutput kOutput>
void renderSvf(VoiceFilter& f, const float* in, float* out, int count) {
  const int step = floatStep(f);
  const float freq = f.svfFreq;
  const float damp = f.svfDamp;
  float low = f.svfLow;
  float band = f.svfBand;
  for (int k = 0; k < count; ++k) {
    out[k * step] = filter_steps::svf<kOutput>(in[k * step], freq, damp, kEps, low, band);
  }
  f.svfLow = low;
  f.svfBand = band;
}

template <bool kHigh>
void renderLadder(VoiceFilter& f, const float* in, float* out, int count) {
  const int step = floatStep(f);
  const float gain = f.ladderGain;
  const float decay = f.ladderDecay;
  const float feedback = f.ladderFeedback;
  float s0 = f.ladder[0], s1 = f.ladder[1], s2 = f.ladder[2], s3 = f.ladder[3];
  float s4 = f.ladder[4];
  for (int k = 0; k < count; ++k) {
    out[k * step] = filter_steps::ladder<kHigh>(in[k * step], gain, decay, feedback, kEps, kSixth,
                                                s0, s1, s2, s3, s4);
  }
  f.ladder[0] = s0;
  f.ladder[1] = s1;
  f.ladder[2] = s2;
  f.ladder[3] = s3;
  f.ladder[4] = s4;
}

using RenderRoutine = void (*)(VoiceFilter&, const float*, float*, int);

constexpr RenderRoutine kRender[VoiceFilter::kModeCount] = {
    renderOff,
    renderSvf<SvfOutput::low>,
    renderSvf<SvfOutput::band>,
    renderSvf<SvfOutput::high>,
    renderSvf<SvfOutput::notch>,
    renderSvf<SvfOutput::all>,
    renderLadder<false>,
    renderLadder<true>,
};

}  // namespace

void VoiceFilter::reset() {
  svfLow = 0.0f;
  svfBand = 0.0f;
  std::fill(std::begin(ladder), std::end(ladder), 0.0f);
  stride = 4;
}

bool VoiceFilter::finite() const {
  return allFinite(svfLow, svfBand, ladder[0], ladder[1], ladder[2], ladder[3], ladder[4]);
}

void VoiceFilter::set(float filterMode, float cutoff, float resonance, const RateConstants& rates) {
  const std::int32_t m = roundToInt(filterMode);
  mode = m >= 0 && m < kModeCount ? m : 0;
  // Patch bytes above 128 would put the state-variable filter past F = 1 and Q below 0, where
  // it diverges; the patch scale ends at 128.
  const float c = clampParam(cutoff) / 128.0f;
  const float r = clampParam(resonance) / 128.0f;
  // 2^-10 at cutoff 0 up to 1.0 at 128, tuned at 44100 Hz.
  const float base = std::exp2(10.0f * (c - 1.0f)) * rates.rateScale;
  if (mode < 6) {
    svfFreq = base;
    svfDamp = 1.0f - r;
  } else {
    const float f = base / 4.0f;
    const float q1 = 1.0f - f;
    const float p = f + 0.8f * f * q1;
    ladderGain = p;
    ladderDecay = -(2.0f * p - 1.0f);
    // The polynomial in q1 raises the feedback at low cutoffs to keep the resonance even.
    ladderFeedback = 4.0f * r * (1.0f + 0.5f * q1 * (1.0f - q1 + 5.6f * (q1 * q1)));
  }
}

void VoiceFilter::render(const float* in, float* out, int count) {
  // set only stores 0..7; the check covers a record whose mode was written by hand.
  const auto m = static_cast<std::uint32_t>(mode);
  kRender[m < kModeCount ? m : 0](*this, in, out, count);
}

}  // namespace kqx
