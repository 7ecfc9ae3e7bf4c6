// The engine's power against glibc's powf where emscripten's differs, on the speech voice's
// exponents (ratios of phoneme ranks): a quick guard for the port. Every float in [0, 1] is
// checked by hand (scripts/web-libm-sweep kqx-powf-rank).
#include "dsp/pow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kqx {
namespace {

std::uint32_t bitsOf(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

float floatOf(std::uint32_t u) {
  float x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

TEST(Pow, GivesGlibcBitsWhereEmscriptenDiffers) {
  struct Case {
    std::uint32_t x;
    float rankB, rankA;   // the exponent is rankB / rankA, as the voice divides them
    std::uint32_t power;  // glibc 2.36's powf on a processor with fused multiply-adds
  };
  constexpr Case kCases[] = {
      {0x3f0a3847, 10, 2, 0x3d3befd6},   // 0.539921224^5
      {0x3f77af74, 10, 2, 0x3f590a81},   // 0.967520952^5
      {0x3b2099db, 30, 31, 0x3b42f80e},  // 0.00245057675^0.967741907
      {0x1339feec, 23, 31, 0x1ea52979},  // 2.3475969e-27^0.741935492
      {0x1f441153, 10, 11, 0x223117fd},  // 4.15189447e-20^0.909090936
      {0x23e6f26d, 11, 9, 0x1dc17f9a},   // 2.50393213e-17^1.22222221
      {0x1e0b40e5, 30, 29, 0x1ce14175},  // 7.3720186e-21^1.03448272
      {0x18906884, 31, 26, 0x1113cbfc},  // 3.73286614e-24^1.19230771
  };
  for (const Case& c : kCases) {
    const float x = floatOf(c.x);
    EXPECT_EQ(bitsOf(powF(x, c.rankB / c.rankA)), c.power) << x << "^" << c.rankB / c.rankA;
  }
}

TEST(Pow, EdgesMatchTheCLibrary) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float xs[] = {
      0.0f, -0.0f, 0x1p-149f, 0x1.fffffcp-127f, 0.5f, 1.0f, 2.0f, -2.0f, -0.5f, 3e38f,
      inf,  -inf,  nan};
  const float ys[] = {0.0f, -0.0f, 1.0f,   -1.0f,  2.0f,    3.0f, -3.0f, 0.5f,
                      5.0f, 1e10f, -1e10f, 200.0f, -200.0f, inf,  -inf,  nan};
  for (const float x : xs)
    for (const float y : ys) {
      const float expected = std::pow(x, y), got = powF(x, y);
      if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(got)) << x << "^" << y;
      else
        EXPECT_EQ(bitsOf(got), bitsOf(expected)) << x << "^" << y;
    }
}

}  // namespace
}  // namespace kqx
