#include "synth/effects/dc_filter.h"

#include <algorithm>

namespace kqx {

void DcFilter::renderMono(const float* in, float* out, int count, float /*coefficient*/) {
  if (in != out) std::copy(in, in + count, out);
}

void DcFilter::renderStereo(const float* in, float* out, int frames, float /*coefficient*/) {
  if (in != out) std::copy(in, in + 2 * frames, out);
}

}  // namespace kqx
