// Conversions shared by the synthesizer units. Every float-to-integer conversion rounds to
// nearest with ties to even and saturates, so out-of-range patch values never reach undefined
// behaviour.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kqx {

// Round to nearest, ties to even, saturated to int32 (NaN gives 0).
inline std::int32_t roundToInt(float x) {
  if (!(x == x)) return 0;
  if (x >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (x < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(std::nearbyint(x));
}

inline std::int32_t roundToInt(double x) {
  if (!(x == x)) return 0;
  if (x >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
  if (x < -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(std::nearbyint(x));
}

// Round to nearest, ties to even, saturated to uint32 (NaN and negatives give 0).
inline std::uint32_t roundToUint(float x) {
  if (!(x > 0.0f)) return 0;
  if (x >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::nearbyint(x));
}

inline std::uint32_t floatBits(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

inline float clampParam(float x) {
  return x < 0.0f ? 0.0f : (x > 128.0f ? 128.0f : x);
}

// Fraction of a cycle from the top 23 bits of a 32-bit phase, so that 1 + fraction is exact.
inline float phaseFraction(std::uint32_t phase) {
  return static_cast<float>(phase >> 9) * 1.1920928955078125e-07f;  // 2^-23
}

}  // namespace kqx
