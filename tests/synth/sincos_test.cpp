// The engine's sine and cosine against glibc's sinf and cosf where another C library (emscripten's)
// rounds differently: a quick guard for the port. The whole float range is checked by hand
// (scripts/web-libm-sweep kqx-sinf kqx-cosf).
#include "dsp/sincos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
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

struct Case {
  std::uint32_t x, sin, cos;  // bits of x and of glibc 2.36's sinf(x) and cosf(x)
};

// Inputs where emscripten's sinf or cosf is 1 ulp off glibc's: near pi/4 and in the resonator's
// range (polynomial only), below 120 (one-step reduction), beyond (the 4/pi table), both signs.
constexpr Case kCases[] = {
    {0x3f000019, 0x3ef5776f, 0x3f60a934},  // 0.50000149
    {0x3f10c707, 0x3f092eb9, 0x3f58241c},  // 0.565536916
    {0x3f33539d, 0x3f25043d, 0x3f43b7cf},  // 0.700494587
    {0x3f490fd4, 0x3f3504ee, 0x3f3504f8},  // 0.785397768
    {0x3f490fdd, 0x3f3504f5, 0x3f3504f1},  // 0.785398304
    {0x3f84c6f0, 0x3f5c6d72, 0x3f022ef0},  // 1.03732109
    {0x3fb34a85, 0x3f7c4e58, 0x3e2d5404},  // 1.40071166
    {0x3fffffcf, 0x3f68c7e0, 0xbed51080},  // 1.99999416
    {0x42000024, 0x3f0d31ce, 0x3f558ab3},  // 32.0001373
    {0x42567b4f, 0xbe58cf6a, 0xbf7a3233},  // 53.6204185
    {0x4200ce45, 0x3f350a11, 0x3f34ffd5},  // 32.2014351
    {0x42ffff54, 0x3f38d17a, 0xbf312393},  // 127.998688
    {0xc2aa017b, 0x3e373722, 0xbf7bde79},  // -85.0028915
    {0xc2fce5e4, 0xbf35005a, 0x3f35098c},  // -126.449005
    {0xc2abd1f6, 0x3f62a12e, 0xbeee1e28},  // -85.91008
    {0xc251a3f0, 0xbf56ff74, 0xbf0af7a3},  // -52.4100952
    {0x4700013a, 0x3f2a083a, 0xbf3f6075},  // 32769.2266
    {0x47ffff8b, 0xbf24b122, 0xbf43fdc3},  // 131071.086
    {0x4755a643, 0xbf4311c4, 0x3f25c865},  // 54694.2617
    {0x47ab12ae, 0x3f7b9ced, 0xbe3cc2ab},  // 87589.3594
    {0xc7555f9c, 0x3f2c38bf, 0xbf3d68a8},  // -54623.6094
    {0xc7aab9f9, 0xbe89379e, 0x3f76a294},  // -87411.9453
    {0xc700000b, 0xbf7169bc, 0x3eaa5c83},  // -32768.043
    {0xc7ffffdb, 0x3f783ba7, 0xbe7a52d5},  // -131071.711
};

// Near multiples of pi/2 below 120, where glibc's results on a processor with fused multiply-adds
// (which the port follows) differ from its results without them: the reduction's x - n pi/2
// must be one rounding.
constexpr Case kFusedCases[] = {
    {0x418a3adb, 0xbf800000, 0xb7b4f770},  // 17.278738
    {0x4202eb4b, 0x3f779884, 0x3e821ce2},  // 32.7297783
    {0x4255b0a9, 0xbc7d08a9, 0xbf7ff82f},  // 53.4225197
    {0xc2a35c07, 0x3adaa3b4, 0x3f7fffe9},  // -81.6797409
    {0xc2c55faa, 0x3f767f39, 0xbe8a34d1},  // -98.6868439
    {0x42e87a55, 0xb5d2257c, 0xbf800000},  // 116.23893
};

void expectCases(const Case* begin, const Case* end, bool againstCLibrary) {
  for (const Case* c = begin; c != end; ++c) {
    const float x = floatOf(c->x);
    EXPECT_EQ(bitsOf(sinF(x)), c->sin) << "sin " << x;
    EXPECT_EQ(bitsOf(cosF(x)), c->cos) << "cos " << x;
    if (!againstCLibrary) continue;
    // The table is glibc's: this machine's C library must still say so.
    EXPECT_EQ(bitsOf(std::sin(x)), c->sin) << "C library sin " << x;
    EXPECT_EQ(bitsOf(std::cos(x)), c->cos) << "C library cos " << x;
  }
}

TEST(SinCos, GivesGlibcBitsWhereOtherLibrariesDiffer) {
  expectCases(std::begin(kCases), std::end(kCases), true);
  // The C library's own results here depend on the processor it runs on.
  expectCases(std::begin(kFusedCases), std::end(kFusedCases), false);
}

TEST(SinCos, EdgesMatchTheCLibrary) {
  const float inf = std::numeric_limits<float>::infinity();
  for (const float x : {0.0f, -0.0f, 0x1p-149f, -0x1p-13f, 0x1p-12f, 0.75f, 120.0f, -120.0f,
                        0x1.fffffep127f, -0x1.fffffep127f}) {
    EXPECT_EQ(bitsOf(sinF(x)), bitsOf(std::sin(x))) << x;
    EXPECT_EQ(bitsOf(cosF(x)), bitsOf(std::cos(x))) << x;
  }
  for (const float x : {inf, -inf, std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_TRUE(std::isnan(sinF(x))) << x;
    EXPECT_TRUE(std::isnan(cosF(x))) << x;
  }
}

}  // namespace
}  // namespace kqx
