// The channel strip's 150 Hz low shelf, a biquad per side. Not built yet: render leaves the
// block as it is.
#pragma once

#include <cstdint>

#include "synth/rate_constants.h"

namespace kqx {

struct BassBoost {
  std::int32_t amount;       // rounded boost; 0 = off
  float a1, a2, b0, b1, b2;  // normalised by a0
  float x1Left, x1Right, x2Left, x2Right;
  float y1Left, y1Right, y2Left, y2Right;

  void set(float boost, const RateConstants& rates);
  void render(float* frames, int n);
};

}  // namespace kqx
