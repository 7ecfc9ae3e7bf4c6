// The rounding conversions against the library's nearbyint, in every rounding mode, on ties,
// at the saturation bounds and on random bit patterns.
#include "dsp/numeric.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace kqx {
namespace {

// Two reference conversions supply the expected results: NaN gives 0, inputs past the integer
// range saturate, and the rest go through nearbyint, which obeys the current rounding mode. The
// test gathers edge values and random floats into one list, then compares the conversions with
// these references under four rounding modes. Both sides must run under the same mode, as it is
// floating-point environment state rather than an argument.
std::int32_t libraryInt(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
  if (x < -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(std::nearbyint(x));
}

std::uint32_t libraryUint(float x) {
  // NaN fails the comparison, so the negated form sends it to 0 along with zero and negatives; x
  // <= 0.0f would let it reach the cast.
  if (!(x > 0.0f)) return 0;
  if (x >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::nearbyint(x));
}

TEST(Numeric, RoundingConversionsMatchNearbyintInEveryMode) {
  std::vector<float> xs = {0.5f,
                           1.5f,
                           2.5f,
                           -0.5f,
                           -1.5f,
                           -2.5f,
                           0.49999997f,
                           -0.0f,
                           2147483520.0f,
                           2147483648.0f,
                           -2147483648.0f,
                           -2147483904.0f,
                           4294967040.0f,
                           4294967296.0f,
                           3000000000.5f,
                           8388607.5f,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
  std::mt19937 random(3);
  for (int i = 0; i < 200000; ++i) {
    // Exponents up to 2^34 and sign both ways; about a fifth land on an exact half.
    const std::uint32_t bits = (random() & 0x807FFFFFu) | ((100u + random() % 60u) << 23);
    float x;
    // The biased exponent stays within 100 to 159, never 255, so NaN and infinities come only from
    // the list above.
    std::memcpy(&x, &bits, sizeof x);
    // For example 2.7 becomes 2.5 and -2.7 becomes -2.5; from 2^23 up, floats have no halves and
    // the sum rounds to a whole number.
    xs.push_back(i % 5 == 0 ? std::floor(x) + 0.5f : x);
  }
  const int saved = std::fegetround();
  for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    std::fesetround(mode);
    for (const float x : xs) {
      ASSERT_EQ(roundToInt(x), libraryInt(x)) << x << " mode " << mode;
      // Dividing in double yields fractions finer than a float can hold.
      ASSERT_EQ(roundToInt(double(x) / 3.0), libraryInt(double(x) / 3.0)) << x << " mode " << mode;
      ASSERT_EQ(roundToUint(x), libraryUint(x)) << x << " mode " << mode;
    }
  }
  // Without this, code run later on this thread would keep rounding toward zero, the last mode
  // set.
  std::fesetround(saved);
}

}  // namespace
}  // namespace kqx
