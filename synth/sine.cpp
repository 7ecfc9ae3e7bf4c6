#include "synth/sine.h"

#include <cmath>

namespace kqx {

namespace {

// fmod(x, 2 pi) without the library call for arguments within two cycles of zero, where the
// FM oscillator's arguments mostly lie: there the remainder is x itself or one subtraction that
// is exact (x and 2 pi within a factor of two of each other), so it equals fmod's exact result,
// sign of zero included. Everything else, NaN and infinities too, goes to fmod.
float remainderTwoPi(float x) {
  if (x >= 0.0f) {
    if (x < kTwoPi) return x;
    if (x < 2.0f * kTwoPi) return x - kTwoPi;
  } else {
    if (x > -kTwoPi) return x;
    // Not at -2 pi itself, where fmod's remainder is -0 and the sum would be +0.
    if (x < -kTwoPi && x > -2.0f * kTwoPi) return x + kTwoPi;
  }
  return std::fmod(x, kTwoPi);
}

}  // namespace

float generalSine(float x) {
  const float r = remainderTwoPi(x);  // exact, keeps the sign of x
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
