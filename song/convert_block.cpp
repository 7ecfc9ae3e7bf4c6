#include "song/convert_block.h"

#include "dsp/numeric.h"

namespace kqx {

int convertBlock(const float* in, std::int16_t* out, int samples, float volumeScale) {
  int clamped = 0;
  for (int i = 0; i < samples; ++i) {
    const float x = in[i] * volumeScale;
    // The out-of-range value is the one a hardware conversion produces (the 32-bit minimum).
    std::int32_t v = -2147483647 - 1;
    if (x >= -2147483648.0f && x < 2147483648.0f) v = convertInRange(x);
    if (v > kSampleClamp || v < -kSampleClamp) {
      v = v > 0 ? kSampleClamp : -kSampleClamp;
      ++clamped;
    }
    out[i] = static_cast<std::int16_t>(v);
  }
  return clamped;
}

}  // namespace kqx
