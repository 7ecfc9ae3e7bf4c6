// A port of glibc's single-precision power (sysdeps/ieee754/flt-32), which comes from Arm's
// optimized-routines (math/powf.c, powf_log2_data.c, exp2f_data.c):
//
//   Copyright (c) 2017-2018, Arm Limited.
//   SPDX-License-Identifier: MIT
//
// The operations, their order and the constants are theirs; each a * b + c that glibc's build
// for processors with fused multiply-adds rounds once is std::fma here (see dsp/sincos.cpp).
// Emscripten's powf differs from these results on 15 of the 45.8e9 inputs the speech voice can
// give (every float in [0, 1] for each of its exponents); those checked are where unfused sums
// round the other way.
#include "dsp/pow.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kqx {
namespace {

// log2 on 16 subintervals of [0x3f330000, 2 * 0x3f330000] as floats: 1 / c and log2(c) near
// each centre c.
struct Log2Entry {
  double invc, logc;
};
constexpr Log2Entry kLog2Table[16] = {
    {0x1.661ec79f8f3bep+0, -0x1.efec65b963019p-2}, {0x1.571ed4aaf883dp+0, -0x1.b0b6832d4fca4p-2},
    {0x1.49539f0f010bp+0, -0x1.7418b0a1fb77bp-2},  {0x1.3c995b0b80385p+0, -0x1.39de91a6dcf7bp-2},
    {0x1.30d190c8864a5p+0, -0x1.01d9bf3f2b631p-2}, {0x1.25e227b0b8eap+0, -0x1.97c1d1b3b7afp-3},
    {0x1.1bb4a4a1a343fp+0, -0x1.2f9e393af3c9fp-3}, {0x1.12358f08ae5bap+0, -0x1.960cbbf788d5cp-4},
    {0x1.0953f419900a7p+0, -0x1.a6f9db6475fcep-5}, {0x1p+0, 0x0p+0},
    {0x1.e608cfd9a47acp-1, 0x1.338ca9f24f53dp-4},  {0x1.ca4b31f026aap-1, 0x1.476a9543891bap-3},
    {0x1.b2036576afce6p-1, 0x1.e840b4ac4e4d2p-3},  {0x1.9c2d163a1aa2dp-1, 0x1.40645f0c6651cp-2},
    {0x1.886e6037841edp-1, 0x1.88e9c2c1b9ff8p-2},  {0x1.767dcf5534862p-1, 0x1.ce0a44eb17bccp-2},
};
constexpr double kLog2Poly[5] = {0x1.27616c9496e0bp-2, -0x1.71969a075c67ap-2, 0x1.ec70a6ca7baddp-2,
                                 -0x1.7154748bef6c8p-1, 0x1.71547652ab82bp0};
constexpr std::uint32_t kOff = 0x3f330000;

// 2^(i/32) as bits, less i << 47, so that adding k << 47 gives 2^(k/32) for any k.
constexpr std::uint64_t kExp2Table[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51,
    0x3fef72b83c7d517b, 0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1,
    0x3fef06fe0a31b715, 0x3feef1a7373aa9cb, 0x3feedea64c123422, 0x3feece086061892d,
    0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429, 0x3feea47eb03a5585,
    0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d,
    0x3feee89f995ad3ad, 0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069,
    0x3fef5818dcfba487, 0x3fef7c97337b9b5f, 0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};
constexpr double kExp2Poly[3] = {0x1.c6af84b912394p-5, 0x1.ebfce50fac4f3p-3, 0x1.62e42ff0c52d6p-1};
constexpr double kExp2Shift = 0x1.8p+52 / 32;  // rounds to a multiple of 1/32 when added
constexpr std::uint64_t kSignBias = std::uint64_t{1} << (5 + 11);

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

std::uint64_t bitsOf(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

double doubleOf(std::uint64_t u) {
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

// log2 of the positive float with bits ix (a subnormal one normalized, its exponent negative).
double log2Inline(std::uint32_t ix) {
  const std::uint32_t tmp = ix - kOff;
  const int i = static_cast<int>((tmp >> (23 - 4)) % 16);
  const std::uint32_t top = tmp & 0xff800000;
  const std::uint32_t iz = ix - top;
  const int k = static_cast<std::int32_t>(top) >> 23;
  const double invc = kLog2Table[i].invc;
  const double logc = kLog2Table[i].logc;
  const double z = static_cast<double>(floatOf(iz));
  // log2(x) = log1p(z / c - 1) / ln 2 + log2(c) + k
  const double r = std::fma(z, invc, -1.0);
  const double y0 = logc + static_cast<double>(k);
  const double r2 = r * r;
  double y = std::fma(kLog2Poly[0], r, kLog2Poly[1]);
  const double p = std::fma(kLog2Poly[2], r, kLog2Poly[3]);
  const double r4 = r2 * r2;
  double q = std::fma(kLog2Poly[4], r, y0);
  q = std::fma(p, r2, q);
  y = std::fma(y, r4, q);
  return y;
}

// 2^xd for xd in [-1021, 1023], negated when signBias is set.
float exp2Inline(double xd, std::uint64_t signBias) {
  double kd = xd + kExp2Shift;
  const std::uint64_t ki = bitsOf(kd);
  kd -= kExp2Shift;  // k / 32
  const double r = xd - kd;
  // 2^xd = 2^(k/32) 2^r ~= s (C0 r^3 + C1 r^2 + C2 r + 1)
  std::uint64_t t = kExp2Table[ki % 32];
  t += (ki + signBias) << (52 - 5);
  const double s = doubleOf(t);
  const double z = std::fma(kExp2Poly[0], r, kExp2Poly[1]);
  const double r2 = r * r;
  double y = std::fma(kExp2Poly[2], r, 1.0);
  y = std::fma(z, r2, y);
  return static_cast<float>(y * s);
}

// 0 when the finite non-zero float with bits iy is not an integer, 1 when odd, 2 when even.
int checkInt(std::uint32_t iy) {
  const int e = static_cast<int>(iy >> 23 & 0xff);
  if (e < 0x7f) return 0;
  if (e > 0x7f + 23) return 2;
  if (iy & ((1u << (0x7f + 23 - e)) - 1)) return 0;
  if (iy & (1u << (0x7f + 23 - e))) return 1;
  return 2;
}

bool isSignaling(std::uint32_t ix) {
  return 2 * (ix ^ 0x00400000) > 2u * 0x7fc00000;
}

bool zeroInfNan(std::uint32_t ix) {
  return 2 * ix - 1 >= 2u * 0x7f800000 - 1;
}

}  // namespace

float powF(float x, float y) {
  std::uint64_t signBias = 0;
  std::uint32_t ix = bitsOf(x);
  const std::uint32_t iy = bitsOf(y);
  if (ix - 0x00800000 >= 0x7f800000 - 0x00800000 || zeroInfNan(iy)) {
    // x below 2^-126, infinite or NaN, or y zero, infinite or NaN.
    if (zeroInfNan(iy)) {
      if (2 * iy == 0) return isSignaling(ix) ? x + y : 1.0f;
      if (ix == 0x3f800000) return isSignaling(iy) ? x + y : 1.0f;
      if (2 * ix > 2u * 0x7f800000 || 2 * iy > 2u * 0x7f800000) return x + y;
      if (2 * ix == 2 * 0x3f800000) return 1.0f;
      if ((2 * ix < 2 * 0x3f800000) == !(iy & 0x80000000)) return 0.0f;
      return y * y;
    }
    if (zeroInfNan(ix)) {
      float x2 = x * x;
      if (ix & 0x80000000 && checkInt(iy) == 1) x2 = -x2;
      return iy & 0x80000000 ? 1.0f / x2 : x2;
    }
    // x and y finite and non-zero.
    if (ix & 0x80000000) {
      const int yint = checkInt(iy);
      if (yint == 0) return std::numeric_limits<float>::quiet_NaN();
      if (yint == 1) signBias = kSignBias;
      ix &= 0x7fffffff;
    }
    if (ix < 0x00800000) {  // subnormal: normalize, leaving a negative exponent
      ix = bitsOf(floatOf(ix) * 0x1p23f);
      ix &= 0x7fffffff;
      ix -= 23 << 23;
    }
  }
  const double logx = log2Inline(ix);
  const double ylogx = static_cast<double>(y) * logx;  // cannot overflow: y is a float
  if ((bitsOf(ylogx) >> 47 & 0xffff) >= bitsOf(126.0) >> 47) {
    // |y log2(x)| >= 126
    const float sign = signBias ? -1.0f : 1.0f;
    if (ylogx > 0x1.fffffffd1d571p+6) return sign * std::numeric_limits<float>::infinity();
    if (ylogx <= -150.0) return sign * 0.0f;
  }
  return exp2Inline(ylogx, signBias);
}

}  // namespace kqx
