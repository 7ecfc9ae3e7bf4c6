#include "synth/effects/mod_delay.h"

#include <algorithm>

namespace kqx {

void ModDelay::assign(float* left, float* right, int ringMask) {
  bufferLeft = left;
  bufferRight = right;
  mask = ringMask;
}

void ModDelay::reset() {
  writePos = 0;
  lfoPhase = 0;
  std::fill(bufferLeft, bufferLeft + mask + 1, 0.0f);
  std::fill(bufferRight, bufferRight + mask + 1, 0.0f);
}

void ModDelay::set(const float* /*p*/, const RateConstants& /*rates*/) {}

void ModDelay::renderChorus(float* /*frames*/, int /*n*/) {}

void ModDelay::renderGlobal(const float* /*send*/, float* /*mainMix*/, int /*n*/) {}

}  // namespace kqx
