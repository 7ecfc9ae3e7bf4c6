#include "synth/effects/distortion.h"

#include <algorithm>

namespace kqx {

void Distortion::reset() {
  holdPhase = 0;
  holdLeft = 0.0f;
  holdRight = 0.0f;
  filterA.reset();
  filterB.reset();
}

void Distortion::set(float /*distMode*/, float /*distInGain*/, float /*param1*/, float /*param2*/,
                     const RateConstants& /*rates*/) {}

void Distortion::renderMono(const float* in, float* out, int count) {
  if (in != out) std::copy(in, in + count, out);
}

void Distortion::renderStereo(const float* in, float* out, int frames) {
  if (in != out) std::copy(in, in + 2 * frames, out);
}

}  // namespace kqx
