// The channel strip's 150 Hz low shelf: one biquad per side, its coefficients recomputed every
// block from the patch's boost. The shelf lifts DC by A^2 = 2^(boost/64) and leaves the top of
// the band at unity.
#pragma once

#include <cstdint>

#include "dsp/rate_constants.h"

namespace kqx {

struct BassBoost {
  std::int32_t amount;       // rounded boost; 0 = off
  float a1, a2, b0, b1, b2;  // normalised by a0
  float x1Left, x1Right, x2Left, x2Right;
  float y1Left, y1Right, y2Left, y2Right;

  // Zeroes the eight states; amount and coefficients stay.
  void reset();
  // True when the eight states are finite; they keep any non-finite sample that passed.
  bool finite() const;
  // boost: patch scale, A = 2^(boost/128). A boost that rounds to 0 keeps the old coefficients.
  void set(float boost, const RateConstants& rates);
  // Stereo interleaved, in place.
  void render(float* frames, int n);
  // True when render leaves the frames and the unit as they are.
  bool passesThrough() const;
};

}  // namespace kqx
