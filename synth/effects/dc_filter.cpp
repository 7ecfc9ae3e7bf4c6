/*
 * Filters DC out of blocks of samples, either one filter at a time or many independent chains
 * together. Each output depends on the previous one, so a single chain cannot be spread over SIMD
 * lanes; renderDcChains instead puts different chains side by side and picks the kernel for the
 * active path. State is loaded into locals, run through the block and stored back, so consecutive
 * blocks continue seamlessly.
 */
#include "synth/effects/dc_filter.h"

#include "dsp/lane_kernels.h"
#include "dsp/simd_path.h"
#include "dsp/synth_constants.h"
#include "synth/effects/dc_filter_step.h"

namespace kqx {
namespace {

inline float step(float x, float previousInput, float previousOutput, float coefficient) {
  return dc_steps::step<float>(x, previousInput, previousOutput, coefficient, kDenormalOffset);
}

// One chain alone.
void renderChain(const DcChain& chain, int count, int stride, float coefficient) {
  float x1 = *chain.previousInput;
  float y1 = *chain.previousOutput;
  float* samples = chain.samples;
  for (int k = 0; k < count; ++k) {
    const float x = samples[k * stride];
    y1 = step(x, x1, y1, coefficient);
    // x1 must be the raw input, which the next line overwrites with the output.
    x1 = x;
    samples[k * stride] = y1;
  }
  *chain.previousInput = x1;
  *chain.previousOutput = y1;
}

void renderDcLanesOnPath(const DcChain* chains, const DcChain* then, int used, int count,
                         int stride, float coefficient) {
#if defined(__SSE2__)
#if defined(KQX_HAVE_AVX512_LANES)
  // The path is tested at run time among the kernels compiled in; when no wider one is taken, the
  // SSE2 kernels do the work.
  if (simdPath() == SimdPath::avx512) {
    avx512::renderDcLanes(chains, then, used, count, stride, coefficient);
    return;
  }
#endif
#if defined(KQX_HAVE_AVX2_LANES)
  if (simdPath() == SimdPath::avx2) {
    avx2::renderDcLanes(chains, then, used, count, stride, coefficient);
    return;
  }
#endif
  sse2::renderDcLanes(chains, then, used, count, stride, coefficient);
#else
  for (int j = 0; j < used; ++j) {
    renderChain(chains[j], count, stride, coefficient);
    // The second filter runs over the samples the first has just finished, which gives the same
    // result as interleaving them, since neither feeds back into the other.
    if (then != nullptr && then[j].previousInput != nullptr) {
      renderChain(then[j], count, stride, coefficient);
    }
  }
#endif
}

}  // namespace

void DcFilter::renderMono(const float* in, float* out, int count, float coefficient) {
  float x1 = previousInputLeft;
  float y1 = previousOutputLeft;
  for (int k = 0; k < count; ++k) {
    // The input is copied before out is written, because both may be the same buffer.
    const float x = in[k];
    y1 = step(x, x1, y1, coefficient);
    x1 = x;
    out[k] = y1;
  }
  previousInputLeft = x1;
  previousOutputLeft = y1;
}

void DcFilter::renderStereo(const float* in, float* out, int frames, float coefficient) {
  float x1Left = previousInputLeft;
  float y1Left = previousOutputLeft;
  float x1Right = previousInputRight;
  float y1Right = previousOutputRight;
  for (int k = 0; k < frames; ++k) {
    const float left = in[2 * k];
    const float right = in[2 * k + 1];
    y1Left = step(left, x1Left, y1Left, coefficient);
    y1Right = step(right, x1Right, y1Right, coefficient);
    x1Left = left;
    x1Right = right;
    out[2 * k] = y1Left;
    out[2 * k + 1] = y1Right;
  }
  previousInputLeft = x1Left;
  previousOutputLeft = y1Left;
  previousInputRight = x1Right;
  previousOutputRight = y1Right;
}

void renderDcChains(const DcChain* chains, int chainCount, int count, int stride, float coefficient,
                    const DcChain* then) {
  // With nothing to filter, the states stay untouched.
  if (count <= 0) return;
  const int group = maxLanesOnPath();
  for (int first = 0; first < chainCount; first += group) {
    // The last group may be partial: 20 chains in groups of 8 run as 8, 8 and 4.
    const int used = chainCount - first < group ? chainCount - first : group;
    const DcChain* const second = then != nullptr ? then + first : nullptr;
    if (used > 1) {
      renderDcLanesOnPath(chains + first, second, used, count, stride, coefficient);
      continue;
    }
    // A lone chain gains nothing from lanes, so it takes the scalar loop; 17 chains in groups of
    // 16 leave one such chain.
    renderChain(chains[first], count, stride, coefficient);
    if (second != nullptr && second->previousInput != nullptr) {
      renderChain(*second, count, stride, coefficient);
    }
  }
}

}  // namespace kqx
