#include "synth/effects/distortion.h"

#include <algorithm>
#include <cmath>

#include "dsp/finite.h"
#include "dsp/numeric.h"
#include "synth/effects/fast_atan.h"

namespace kqx {
namespace {

constexpr float kSampleScale = 3.0517578125e-05f;  // 2^-15: a 16-bit sample back to +-1
constexpr std::int32_t kSampleLimit = 32767;
constexpr std::int32_t kFirstFilterMode = 5;  // distortion mode 5 is filter mode 1

// Overdrive and clip move the signal off centre by a bias in units of the input gain.
float biasFor(float p2, float gain) {
  return (p2 - 64.0f) / 64.0f * gain;
}

using SetRoutine = void (*)(Distortion&, float p1, float p2, const RateConstants&);

void setOff(Distortion&, float, float, const RateConstants&) {}

void setOverdrive(Distortion& d, float p1, float p2, const RateConstants&) {
  // The exact arctangent of the gain makes full scale at the input reach p1/128.
  const auto atanGain = static_cast<float>(std::atan(static_cast<double>(d.inGain)));
  d.outScale = p1 / 128.0f / atanGain;
  d.bias = biasFor(p2, d.inGain);
}

void setClip(Distortion& d, float p1, float p2, const RateConstants&) {
  d.outScale = p1 / 128.0f;
  d.bias = biasFor(p2, d.inGain);
}

void setBitCrush(Distortion& d, float p1, float p2, const RateConstants&) {
  // Quantise to 16 bits over (256 p1 + 1) steps, then scale back up: p1 = 0 is plain 16-bit.
  const float steps = 256.0f * p1 + 1.0f;
  d.crushFactor = roundToInt(steps);
  d.crushGain = 32768.0f / steps * d.inGain;
  d.crushXor = static_cast<std::int32_t>(static_cast<std::uint32_t>(roundToInt(p2)) << 9);
}

void setDecimate(Distortion& d, float p1, float, const RateConstants&) {
  // 2^(10 (p1/128 - 1)) held samples per input sample. The step is built as twice a 31-bit
  // value, so p1 = 128 gives 2^32, which wraps to 0: the held value then never changes.
  const float rate = std::exp2(10.0f * (p1 / 128.0f - 1.0f));
  d.holdStep = 2u * roundToUint(rate * 2147483648.0f);
}

void setFilter(Distortion& d, float p1, float p2, const RateConstants& rates) {
  const auto filterMode = static_cast<float>(d.mode - kFirstFilterMode + 1);
  d.filterA.set(filterMode, p1, p2, rates);
  d.filterB.set(filterMode, p1, p2, rates);
}

constexpr SetRoutine kSet[Distortion::kModeCount] = {
    setOff,    setOverdrive, setClip,   setBitCrush, setDecimate, setFilter,
    setFilter, setFilter,    setFilter, setFilter,   setFilter,   setFilter,
};

// Sample routines. The stateless ones see a stereo buffer as 2 * frames values in a row.
using RenderRoutine = void (*)(Distortion&, const float*, float*, int);

void renderOff(Distortion&, const float* in, float* out, int count) {
  if (in != out && count > 0) std::copy(in, in + count, out);
}

void renderOverdrive(Distortion& d, const float* in, float* out, int count) {
  const float gain = d.inGain;
  const float bias = d.bias;
  const float scale = d.outScale;
  int k = 0;
#if defined(__SSE2__)
  // Samples side by side: the form is a select, not a branch the audio keeps mispredicting.
  constexpr int kWidth = lanes::Lanes<1>::kWidth;
  for (; k + kWidth <= count; k += kWidth) {
    lanes::toArray(fastAtan(lanes::fromArray<1>(in + k) * gain + bias) * scale, out + k);
  }
#endif
  for (; k < count; ++k) out[k] = fastAtan(in[k] * gain + bias) * scale;
}

void renderClip(Distortion& d, const float* in, float* out, int count) {
  const float gain = d.inGain;
  const float bias = d.bias;
  const float scale = d.outScale;
  for (int k = 0; k < count; ++k) {
    out[k] = std::min(std::max(in[k] * gain + bias, -1.0f), 1.0f) * scale;
  }
}

void renderBitCrush(Distortion& d, const float* in, float* out, int count) {
  const float gain = d.crushGain;
  const auto factor = static_cast<std::uint32_t>(d.crushFactor);
  const std::int32_t mask = d.crushXor;
  for (int k = 0; k < count; ++k) {
    // The product is a 32-bit one and wraps like it; the clamp comes after.
    const auto wide = static_cast<std::uint32_t>(roundToInt(in[k] * gain)) * factor;
    const std::int32_t i = std::clamp(static_cast<std::int32_t>(wide), -kSampleLimit, kSampleLimit);
    out[k] = static_cast<float>(i ^ mask) * kSampleScale;
  }
}

// The input gain does not apply: the held value is the raw input at each phase wrap.
void renderDecimateMono(Distortion& d, const float* in, float* out, int count) {
  const std::uint32_t step = d.holdStep;
  std::uint32_t phase = d.holdPhase;
  float held = d.holdLeft;
  for (int k = 0; k < count; ++k) {
    phase += step;
    if (phase < step) held = in[k];
    out[k] = held;
  }
  d.holdPhase = phase;
  d.holdLeft = held;
}

void renderDecimateStereo(Distortion& d, const float* in, float* out, int frames) {
  const std::uint32_t step = d.holdStep;
  std::uint32_t phase = d.holdPhase;
  float left = d.holdLeft;
  float right = d.holdRight;
  for (int k = 0; k < frames; ++k) {
    phase += step;
    if (phase < step) {
      left = in[2 * k];
      right = in[2 * k + 1];
    }
    out[2 * k] = left;
    out[2 * k + 1] = right;
  }
  d.holdPhase = phase;
  d.holdLeft = left;
  d.holdRight = right;
}

void renderFilterMono(Distortion& d, const float* in, float* out, int count) {
  // A mono owner never uses the stereo stride; restating it keeps a stray 8 from reading twice
  // the buffer.
  d.filterA.stride = 4;
  d.filterA.render(in, out, count);
}

void renderFilterStereo(Distortion& d, const float* in, float* out, int frames) {
  d.filterA.stride = 8;
  d.filterB.stride = 8;
  d.filterA.render(in, out, frames);
  d.filterB.render(in + 1, out + 1, frames);
}

template <RenderRoutine kMono>
void renderInterleaved(Distortion& d, const float* in, float* out, int frames) {
  kMono(d, in, out, 2 * frames);
}

constexpr RenderRoutine kRenderMono[Distortion::kModeCount] = {
    renderOff,          renderOverdrive,  renderClip,       renderBitCrush,
    renderDecimateMono, renderFilterMono, renderFilterMono, renderFilterMono,
    renderFilterMono,   renderFilterMono, renderFilterMono, renderFilterMono,
};

constexpr RenderRoutine kRenderStereo[Distortion::kModeCount] = {
    renderInterleaved<renderOff>,
    renderInterleaved<renderOverdrive>,
    renderInterleaved<renderClip>,
    renderInterleaved<renderBitCrush>,
    renderDecimateStereo,
    renderFilterStereo,
    renderFilterStereo,
    renderFilterStereo,
    renderFilterStereo,
    renderFilterStereo,
    renderFilterStereo,
    renderFilterStereo,
};

// set only stores 0..11; the check covers a record whose mode was written by hand.
std::uint32_t tableIndex(std::int32_t mode) {
  const auto m = static_cast<std::uint32_t>(mode);
  return m < Distortion::kModeCount ? m : 0;
}

}  // namespace

void Distortion::reset() {
  holdPhase = 0;
  holdLeft = 0.0f;
  holdRight = 0.0f;
  filterA.reset();
  filterB.reset();
}

bool Distortion::finite() const {
  return allFinite(holdLeft, holdRight) && filterA.finite() && filterB.finite();
}

void Distortion::set(float distMode, float distInGain, float param1, float param2,
                     const RateConstants& rates) {
  const std::int32_t m = roundToInt(distMode);
  mode = m >= 0 && m < kModeCount ? m : 0;
  // 32 gives 1.0, 0 gives 0.25, 127 about 61.
  inGain = std::exp2((distInGain - 32.0f) * 0.0625f);
  kSet[mode](*this, param1, param2, rates);
}

void Distortion::renderMono(const float* in, float* out, int count) {
  kRenderMono[tableIndex(mode)](*this, in, out, count);
}

void Distortion::renderStereo(const float* in, float* out, int frames) {
  kRenderStereo[tableIndex(mode)](*this, in, out, frames);
}

bool Distortion::passesThrough() const {
  return tableIndex(mode) == 0;
}

}  // namespace kqx
