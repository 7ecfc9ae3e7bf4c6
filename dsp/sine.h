// The sine approximation shared by the sine LFO and the sine and FM oscillators: an odd polynomial
// on [-pi/2, pi/2] and the general routine that folds any argument onto it. The polynomial and the
// fold near zero are written over the value type (lanes.h): one float, or lanes of floats.
#pragma once

#include <cmath>

#include "dsp/lanes.h"

namespace kqx {

inline constexpr float kPi = 3.14159265358979323846f;
inline constexpr float kHalfPi = 1.57079632679489661923f;
inline constexpr float kThreeHalfPi = 4.71238898038468985769f;
inline constexpr float kTwoPi = 6.28318530717958647692f;

// x (1 + x^2 (-0.16666 + x^2 (0.0083143 + x^2 (-0.00018542)))); meant for |x| <= pi/2.
// Always inlined, here and below: the oscillators evaluate it once per sample, and lanes passed to
// a call go through memory.
template <typename V>
[[gnu::always_inline]] inline V sinePolynomial(V x) {
  const V x2 = x * x;
  return x * (1.0f + x2 * (-0.16666f + x2 * (0.0083143f + x2 * -0.00018542f)));
}

// Within two cycles of zero, where the FM oscillator's arguments mostly lie, fmod(x, 2 pi) is x
// itself or one subtraction that is exact (x and 2 pi within a factor of two of each other), so
// it equals fmod's exact result, sign of zero included. Not at -2 pi itself, where fmod's
// remainder is -0 and the sum would be +0.
template <typename V>
[[gnu::always_inline]] inline auto withinTwoCycles(V x) {
  return (x < 2.0f * kTwoPi) & (x > -2.0f * kTwoPi) & (x != -kTwoPi);
}

// fmod(x, 2 pi) where withinTwoCycles(x).
template <typename V>
[[gnu::always_inline]] inline V nearRemainderTwoPi(V x) {
  return lanes::select(x >= kTwoPi, x - kTwoPi, lanes::select(x < -kTwoPi, x + kTwoPi, x));
}

// The polynomial of a remainder r of 2 pi (-2 pi < r < 2 pi) folded onto [-pi/2, pi/2]. A
// negative remainder is passed on unfolded: its polynomial value is the result.
template <typename V>
[[gnu::always_inline]] inline V sineOfRemainder(V r) {
  return sinePolynomial(
      lanes::select(r <= kHalfPi, r, lanes::select(r <= kThreeHalfPi, kPi - r, r - kTwoPi)));
}

// Below 1e8 in magnitude (the double quotient's range), fmod(x, 2 pi) is the exact remainder
// x - q 2pi with q = trunc(x / 2pi), in double: a float x lies at least 2^-24 of a cycle from a
// whole number of cycles, far more than the quotient's rounding error, so q is right; q 2pi and
// the difference are exact (24-bit operands, a remainder below 2^26 units of 2pi's last place),
// and the result is the float fmod gives. A zero remainder takes the sign of x. For lanes whose
// arguments lie in range.
template <int kRegs>
[[gnu::always_inline]] inline lanes::Lanes<kRegs> midRemainderTwoPi(lanes::Lanes<kRegs> x) {
  const lanes::Lanes<kRegs> r = lanes::remainderInDouble(x, double{kTwoPi});
  const lanes::Lanes<kRegs> zero =
      lanes::select(x < 0.0f, lanes::splat<kRegs>(-0.0f), lanes::splat<kRegs>(0.0f));
  return lanes::select(~(r != 0.0f), zero, r);
}

// Whether fmod(x, 2 pi) is the remainder midRemainderTwoPi computes.
template <typename V>
[[gnu::always_inline]] inline auto withinDoubleQuotient(V x) {
  return (x < 1e8f) & (x > -1e8f);
}

// fmod(x, 2 pi) without the library call near zero. Further out the same exact remainder is
// computed in double; huge arguments, NaN and infinities go to fmod.
inline float remainderTwoPi(float x) {
  if (withinTwoCycles(x)) return nearRemainderTwoPi(x);
  if (std::fabs(x) < 1e8f) {  // as midRemainderTwoPi
    const double y = kTwoPi;
    const double r = double(x) - std::trunc(double(x) / y) * y;
    if (r == 0.0) return x < 0.0f ? -0.0f : 0.0f;  // zero takes the sign of x
    return static_cast<float>(r);
  }
  return std::fmod(x, kTwoPi);
}

// Folds x modulo 2 pi onto [-pi/2, pi/2] and evaluates the polynomial there. Inline: the FM
// oscillator calls it once per sample.
inline float generalSine(float x) {
  return sineOfRemainder(remainderTwoPi(x));  // the remainder is exact and keeps the sign of x
}

}  // namespace kqx
