#include "synth/sine.h"

#include <cmath>

namespace kqx {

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
