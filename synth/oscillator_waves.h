// The sine, FM sine, tri-saw and pulse waveforms, written once over the value type: one
// oscillator on floats (Oscillator::render), or many side by side in lanes (the lane routines of
// oscillator_lanes.cpp). A tri-saw or pulse interval that crosses the breakpoint or the cycle
// start, and an FM argument beyond two cycles, have a scalar form only.
#pragma once

#include <cstdint>

#include "dsp/lanes.h"
#include "dsp/numeric.h"
#include "dsp/sine.h"

namespace kqx {

// One sine, FM sine, tri-saw, pulse or noise oscillator's block: the buffer it renders into, its
// phase and noise state, and what render derives from the oscillator once per block.
// fall = -g / (1 - c) and rise = g / c are half the tri-saw's slopes; gd = g / d is the pulse's
// factor; f and q are the noise filter's frequency and damping.
struct WaveJob {
  float* buffer;
  std::uint32_t phase, step, threshold, seed;
  float d, c, g, fall, rise, gd, low, band, f, q;
};

// The waves of the lane routines (lane_kernels.h).
inline constexpr int kLaneSine = 0;
inline constexpr int kLaneFmSine = 1;
inline constexpr int kLaneTriSaw = 2;
inline constexpr int kLanePulse = 3;
inline constexpr int kLaneNoise = 4;

// The scalar form the FM lane routine falls back on: g generalSine(argument). Out of line, so that
// a lane routine built for AVX2 never instantiates scalar code that the baseline build shares.
float fmSineSample(float g, float argument);

namespace waves {

enum class Combine { add, replace, multiply };

template <Combine kCombine, typename V>
[[gnu::always_inline]] inline V combine(V b, V y) {
  if constexpr (kCombine == Combine::add) {
    return b + y;
  } else if constexpr (kCombine == Combine::replace) {
    return y;
  } else {
    return b * y;
  }
}

// g sin(2 pi phase / 2^32), 0 at phase 0 and rising: the phase a quarter cycle ahead, folded into
// a triangle v in [0, 1), maps onto [-pi/2, pi/2].
template <typename V, typename U>
[[gnu::always_inline]] inline V sine(U phase, V g) {
  const U u = phase + 0x40000000u;
  const V v = lanes::toFloat((u ^ lanes::signFill(u)) >> 8) * kPhaseFractionUnit;
  return g * sinePolynomial(kPi * (1.0f + v) - kThreeHalfPi);
}

// The FM sine's argument: the buffer sample m moves the phase by 2m cycles, 0.5 is one full cycle.
template <typename V, typename U>
[[gnu::always_inline]] inline V fmArgument(U phase, V m) {
  return kTwoPi * (1.0f + phaseFraction(phase) + 2.0f * m);
}

// The tri-saw's mean over an interval inside one segment, x the interval's end relative to the
// peak, slope the segment's fall or rise.
template <typename V>
[[gnu::always_inline]] inline V triSawWithin(V x, V d, V slope, V g) {
  return (2.0f * x - d) * slope + g;
}

// The tri-saw's mean over an interval that crosses a corner is numerator / d + g. Across the
// peak (the interval starts on the rising segment and ends on the falling one):
template <typename V>
[[gnu::always_inline]] inline V triSawPeakNumerator(V x, V d, V fall, V rise) {
  const V e = x - d;
  return x * x * fall - e * e * rise;
}

// Across the cycle start, from the falling segment onto the rising one:
template <typename V>
[[gnu::always_inline]] inline V triSawWrapNumerator(V x, V d, V fall, V rise, V g) {
  const V e = 1.0f + x - d;
  return -(e * e * fall - x * x * rise + g);
}

// Across the cycle start and a whole segment: slope = fall when the interval ends past the peak,
// rise when it starts before it.
template <typename V>
[[gnu::always_inline]] inline V triSawSpanNumerator(V x, V d, V slope, V g) {
  return -((1.0f - d) * (2.0f * x + 1.0f - d) * slope + g);
}

// Linear congruential noise through a Chamberlin state-variable filter (frequency f, damping q):
// one sample, advancing the seed and the filter. The output mixes low, high and band so that
// q = 1 passes the noise nearly flat.
template <typename V, typename U>
[[gnu::always_inline]] inline V noise(U& seed, V& low, V& band, V f, V q, V g) {
  seed = seed * 196314165u + 907633515u;
  const V r = lanes::asFloat((seed >> 9) + 0x40000000u) - 3.0f;  // [2, 4) - 3
  low = low + f * band;
  const V high = r - low - q * band;
  band = band + f * high;
  return g * (q * (low + high) + band);
}

}  // namespace waves
}  // namespace kqx
