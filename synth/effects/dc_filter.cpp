#include "synth/effects/dc_filter.h"

#include "synth/effects/lanes.h"
#include "synth/synth_constants.h"

namespace kqx {
namespace {

// Adding and removing 2^-18 rounds an output near zero to a multiple of 2^-42, so a decaying
// tail stalls around 1e-10 instead of running into the subnormal range.
template <typename V>
inline V step(V x, V previousInput, V previousOutput, V coefficient, V offset) {
  return coefficient * previousOutput - previousInput + x + offset - offset;
}

inline float step(float x, float previousInput, float previousOutput, float coefficient) {
  return step<float>(x, previousInput, previousOutput, coefficient, kDenormalOffset);
}

// One chain alone.
void renderChain(const DcChain& chain, int count, int stride, float coefficient) {
  float x1 = *chain.previousInput;
  float y1 = *chain.previousOutput;
  float* samples = chain.samples;
  for (int k = 0; k < count; ++k) {
    const float x = samples[k * stride];
    y1 = step(x, x1, y1, coefficient);
    x1 = x;
    samples[k * stride] = y1;
  }
  *chain.previousInput = x1;
  *chain.previousOutput = y1;
}

#if defined(__SSE2__)
// Lanes past `used` repeat lane 0's chain: they compute lane 0's values and store exactly what
// lane 0 stores; only the used lanes' states are written back.
template <int kRegs>
void renderLanes(const DcChain* chains, int used, int count, int stride, float coefficient) {
  using V = lanes::Lanes<kRegs>;
  constexpr int kWidth = 4 * kRegs;
  float* b[kWidth];
  float x1[kWidth], y1[kWidth];
  for (int j = 0; j < kWidth; ++j) {
    const DcChain& chain = chains[j < used ? j : 0];
    b[j] = chain.samples;
    x1[j] = *chain.previousInput;
    y1[j] = *chain.previousOutput;
  }
  const V c = lanes::splat<kRegs>(coefficient);
  const V offset = lanes::splat<kRegs>(kDenormalOffset);
  V previousInput = lanes::fromArray<kRegs>(x1);
  V previousOutput = lanes::fromArray<kRegs>(y1);
  int k = 0;
  if (stride == 1) {
    // Four samples at a time, loaded and stored as rows: all loads of a group come before its
    // stores, and a repeated lane stores what lane 0 stores.
    for (; k + 4 <= count; k += 4) {
      V x[4], y[4];
      lanes::loadColumns<kRegs>(b, k, x);
      for (int t = 0; t < 4; ++t) {
        previousOutput = step(x[t], previousInput, previousOutput, c, offset);
        previousInput = x[t];
        y[t] = previousOutput;
      }
      lanes::storeColumns<kRegs>(b, k, y);
    }
  }
  for (int at = k * stride; k < count; ++k, at += stride) {
    V x;
    for (int i = 0; i < kRegs; ++i) {
      float* const* p = b + 4 * i;
      x.r[i] = _mm_setr_ps(p[0][at], p[1][at], p[2][at], p[3][at]);
    }
    previousOutput = step(x, previousInput, previousOutput, c, offset);
    previousInput = x;
    float y[kWidth];
    lanes::toArray(previousOutput, y);
    for (int j = 0; j < kWidth; ++j) b[j][at] = y[j];
  }
  lanes::toArray(previousInput, x1);
  lanes::toArray(previousOutput, y1);
  for (int j = 0; j < used; ++j) {
    *chains[j].previousInput = x1[j];
    *chains[j].previousOutput = y1[j];
  }
}
#endif

}  // namespace

void DcFilter::renderMono(const float* in, float* out, int count, float coefficient) {
  float x1 = previousInputLeft;
  float y1 = previousOutputLeft;
  for (int k = 0; k < count; ++k) {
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

void renderDcChains(const DcChain* chains, int chainCount, int count, int stride,
                    float coefficient) {
  if (count <= 0) return;
  constexpr int kGroup = 16;
  for (int first = 0; first < chainCount; first += kGroup) {
    const int used = chainCount - first < kGroup ? chainCount - first : kGroup;
#if defined(__SSE2__)
    if (used > 8) {
      renderLanes<4>(chains + first, used, count, stride, coefficient);
      continue;
    }
    if (used > 4) {
      renderLanes<2>(chains + first, used, count, stride, coefficient);
      continue;
    }
    if (used > 1) {
      renderLanes<1>(chains + first, used, count, stride, coefficient);
      continue;
    }
#endif
    renderChain(chains[first], count, stride, coefficient);
  }
}

}  // namespace kqx
