#include "synth/effects/dc_filter.h"

#include "synth/synth_constants.h"

namespace kqx {
namespace {

// Adding and removing 2^-18 rounds an output near zero to a multiple of 2^-42, so a decaying
// tail stalls around 1e-10 instead of running into the subnormal range.
inline float step(float x, float previousInput, float previousOutput, float coefficient) {
  return coefficient * previousOutput - previousInput + x + kDenormalOffset - kDenormalOffset;
}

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

}  // namespace kqx
