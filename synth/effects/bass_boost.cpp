#include "synth/effects/bass_boost.h"

#include <cmath>

#include "dsp/finite.h"
#include "dsp/numeric.h"
#include "dsp/synth_constants.h"

namespace kqx {
namespace {

struct Coefficients {
  float b0, b1, b2, a1, a2;
};

struct Side {
  float x1, x2, y1, y2;
};

// The input carries 2^-18 so that a silent channel never leaves a subnormal in the recursion.
inline float step(const Coefficients& f, Side& s, float x) {
  const float in = x + kDenormalOffset;
  const float y = f.b0 * in + f.b1 * s.x1 + f.b2 * s.x2 - f.a1 * s.y1 - f.a2 * s.y2;
  s.x2 = s.x1;
  s.x1 = in;
  s.y2 = s.y1;
  s.y1 = y;
  return y;
}

}  // namespace

void BassBoost::reset() {
  x1Left = x1Right = x2Left = x2Right = 0.0f;
  y1Left = y1Right = y2Left = y2Right = 0.0f;
}

bool BassBoost::finite() const {
  return allFinite(x1Left, x1Right, x2Left, x2Right, y1Left, y1Right, y2Left, y2Right);
}

void BassBoost::set(float boost, const RateConstants& rates) {
  amount = roundToInt(boost);
  if (amount == 0) return;
  const float a = std::exp2(boost / 128.0f);
  const float cs = rates.boostCos;
  const float sn = rates.boostSin;
  // A^2 + 1 - (A - 1)^2 is 2A written the long way; kept as written, it rounds as written.
  const float beta = std::sqrt(a * a + 1.0f - (a - 1.0f) * (a - 1.0f)) * sn;
  const float a0 = (a + 1.0f) + (a - 1.0f) * cs + beta;
  b0 = a * ((a + 1.0f) - (a - 1.0f) * cs + beta) / a0;
  b1 = 2.0f * a * ((a - 1.0f) - (a + 1.0f) * cs) / a0;
  b2 = a * ((a + 1.0f) - (a - 1.0f) * cs - beta) / a0;
  a1 = -2.0f * ((a - 1.0f) + (a + 1.0f) * cs) / a0;
  a2 = ((a + 1.0f) + (a - 1.0f) * cs - beta) / a0;
}

bool BassBoost::passesThrough() const {
  // Only the low byte of the amount switches the shelf: a boost of 256 is off as well.
  return (amount & 0xff) == 0;
}

void BassBoost::render(float* frames, int n) {
  if (passesThrough()) return;
  // Locals, so that the stores into the block need not reload the coefficients.
  const Coefficients c{b0, b1, b2, a1, a2};
  Side left{x1Left, x2Left, y1Left, y2Left};
  Side right{x1Right, x2Right, y1Right, y2Right};
  for (int k = 0; k < n; ++k) {
    frames[2 * k] = step(c, left, frames[2 * k]);
    frames[2 * k + 1] = step(c, right, frames[2 * k + 1]);
  }
  x1Left = left.x1;
  x2Left = left.x2;
  y1Left = left.y1;
  y2Left = left.y2;
  x1Right = right.x1;
  x2Right = right.x2;
  y1Right = right.y1;
  y2Right = right.y2;
}

}  // namespace kqx
