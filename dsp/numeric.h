// Conversions shared by the synthesizer units. Every float-to-integer conversion rounds to
// nearest with ties to even and saturates, so out-of-range patch values never reach undefined
// behaviour.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kqx {

// x rounded in the current rounding mode, as nearbyint does, for x within the int32 range (or
// the int64 range for the 64-bit form). SSE's conversion reads the same mode and takes one
// instruction where the library call also saves and restores the exception flags.
inline std::int32_t convertInRange(float x) {
#if defined(__SSE2__)
  return _mm_cvtss_si32(_mm_set_ss(x));
#else
  return static_cast<std::int32_t>(std::nearbyint(x));
#endif
}

inline std::int32_t convertInRange(double x) {
#if defined(__SSE2__)
  return _mm_cvtsd_si32(_mm_set_sd(x));
#else
  return static_cast<std::int32_t>(std::nearbyint(x));
#endif
}

inline std::int64_t convertInRange64(float x) {
#if defined(__SSE2__) && defined(__x86_64__)
  return _mm_cvtss_si64(_mm_set_ss(x));
#else
  return static_cast<std::int64_t>(std::nearbyint(x));
#endif
}

// Round to nearest, ties to even, saturated to int32 (NaN gives 0).
inline std::int32_t roundToInt(float x) {
  if (!(x == x)) return 0;
  if (x >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (x < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return convertInRange(x);
}

inline std::int32_t roundToInt(double x) {
  if (!(x == x)) return 0;
  if (x >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
  if (x < -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return convertInRange(x);
}

// Round to nearest, ties to even, saturated to uint32 (NaN and negatives give 0).
inline std::uint32_t roundToUint(float x) {
  if (!(x > 0.0f)) return 0;
  if (x >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(convertInRange64(x));
}

inline std::uint32_t floatBits(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// True when the count floats hold the same bits: -0.0 differs from 0.0 and a NaN equals only
// itself, as a computation from them would see them.
inline bool sameBits(const float* a, const float* b, int count) {
  return std::memcmp(a, b, sizeof(float) * static_cast<std::size_t>(count)) == 0;
}

inline float clampParam(float x) {
  return x < 0.0f ? 0.0f : (x > 128.0f ? 128.0f : x);
}

// 2^-23: one unit of a phase fraction.
inline constexpr float kPhaseFractionUnit = 1.1920928955078125e-07f;

// Fraction of a cycle from the top 23 bits of a 32-bit phase, so that 1 + fraction is exact.
inline float phaseFraction(std::uint32_t phase) {
  return static_cast<float>(phase >> 9) * kPhaseFractionUnit;
}

}  // namespace kqx
