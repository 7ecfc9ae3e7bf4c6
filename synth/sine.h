// The sine approximation shared by the sine LFO and the FM oscillator: an odd polynomial on
// [-pi/2, pi/2] and the general routine that folds any argument onto it.
#pragma once

namespace kqx {

inline constexpr float kPi = 3.14159265358979323846f;
inline constexpr float kHalfPi = 1.57079632679489661923f;
inline constexpr float kThreeHalfPi = 4.71238898038468985769f;
inline constexpr float kTwoPi = 6.28318530717958647692f;

// x (1 + x^2 (-0.16666 + x^2 (0.0083143 + x^2 (-0.00018542)))); meant for |x| <= pi/2.
// Inline: the sine oscillator evaluates it once per sample.
inline float sinePolynomial(float x) {
  const float x2 = x * x;
  return x * (1.0f + x2 * (-0.16666f + x2 * (0.0083143f + x2 * -0.00018542f)));
}

// Folds x modulo 2 pi onto [-pi/2, pi/2] and evaluates the polynomial there. A negative
// remainder is passed on unfolded: its polynomial value is the result.
float generalSine(float x);

}  // namespace kqx
