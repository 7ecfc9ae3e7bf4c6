#include "synth/sine.h"

#include <cmath>

namespace kqx {

float sinePolynomial(float x) {
  const float x2 = x * x;
  return x * (1.0f + x2 * (-0.16666f + x2 * (0.0083143f + x2 * -0.00018542f)));
}

float generalSine(float x) {
  const float r = std::fmod(x, kTwoPi);  // exact, keeps the sign of x
  float s;
  if (r <= kHalfPi) {
    s = r;
  } else if (r <= kThreeHalfPi) {
    s = kPi - r;
  } else {
    s = r - kTwoPi;
  }
  return sinePolynomial(s);
}

}  // namespace kqx
