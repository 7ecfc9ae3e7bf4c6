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

#if defined(__SSE2__)
// Lanes past `used` repeat lane 0's filter and buffer: they compute lane 0's values and store
// exactly what lane 0 stores; only the used lanes' states are written back.
template <int kRegs>
void renderLanes(DcFilter* const* filters, float* const* buffers, int used, int count,
                 float coefficient) {
  using V = lanes::Lanes<kRegs>;
  constexpr int kWidth = 4 * kRegs;
  float* b[kWidth];
  float x1[kWidth], y1[kWidth];
  for (int j = 0; j < kWidth; ++j) {
    const int from = j < used ? j : 0;
    b[j] = buffers[from];
    x1[j] = filters[from]->previousInputLeft;
    y1[j] = filters[from]->previousOutputLeft;
  }
  const V c = lanes::splat<kRegs>(coefficient);
  const V offset = lanes::splat<kRegs>(kDenormalOffset);
  V previousInput = lanes::fromArray<kRegs>(x1);
  V previousOutput = lanes::fromArray<kRegs>(y1);
  for (int k = 0; k < count; ++k) {
    V x;
    for (int i = 0; i < kRegs; ++i) {
      float* const* p = b + 4 * i;
      x.r[i] = _mm_setr_ps(p[0][k], p[1][k], p[2][k], p[3][k]);
    }
    previousOutput = step(x, previousInput, previousOutput, c, offset);
    previousInput = x;
    float y[kWidth];
    lanes::toArray(previousOutput, y);
    for (int j = 0; j < kWidth; ++j) b[j][k] = y[j];
  }
  lanes::toArray(previousInput, x1);
  lanes::toArray(previousOutput, y1);
  for (int j = 0; j < used; ++j) {
    filters[j]->previousInputLeft = x1[j];
    filters[j]->previousOutputLeft = y1[j];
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

void renderDcFilterBatch(DcFilter* const* filters, float* const* buffers, int filterCount,
                         int count, float coefficient) {
  if (count <= 0) return;
  constexpr int kGroup = 8;
  for (int first = 0; first < filterCount; first += kGroup) {
    const int used = filterCount - first < kGroup ? filterCount - first : kGroup;
#if defined(__SSE2__)
    if (used > 4) {
      renderLanes<2>(filters + first, buffers + first, used, count, coefficient);
      continue;
    }
    if (used > 1) {
      renderLanes<1>(filters + first, buffers + first, used, count, coefficient);
      continue;
    }
#endif
    for (int j = first; j < first + used; ++j) {
      filters[j]->renderMono(buffers[j], buffers[j], count, coefficient);
    }
  }
}

}  // namespace kqx
