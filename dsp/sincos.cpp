// A port of glibc's single-precision sine and cosine (sysdeps/ieee754/flt-32), which come from
// Arm's optimized-routines (math/sinf.c, cosf.c, sincosf.h, sincosf_data.c):
//
//   Copyright (c) 2018, Arm Limited.
//   SPDX-License-Identifier: MIT (sinf.c, cosf.c, sincosf_data.c); Apache-2.0 (sincosf.h)
//
// The operations, their order and the constants are theirs. On a processor with fused
// multiply-adds (the machines the golden renders come from) glibc runs a build of this code in
// which each a * b + c is one rounding; std::fma does that here, explicitly, as the engine is
// built without contraction. std::fma rounds once on every target (in software where there is no
// instruction, as in wasm), so all give glibc's bits; unfused sums would differ from them on a
// few dozen of the 2^32 inputs.
#include "dsp/sincos.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kqx {
namespace {

struct SinCosTable {
  double sign[4];
  double hpiInv;              // 2 / pi, times 2^24 so that the quadrant lands in bits 24..31
  double hpi;                 // pi / 2
  double c0, c1, c2, c3, c4;  // cosine polynomial in x^2
  double s1, s2, s3;          // sine polynomial in x^2, after x
};

// The second entry gives -cos, so that quadrants 2 and 3 negate for free.
constexpr SinCosTable kTables[2] = {
    {{1.0, -1.0, -1.0, 1.0},
     0x1.45F306DC9C883p+23,
     0x1.921FB54442D18p0,
     0x1p0,
     -0x1.ffffffd0c621cp-2,
     0x1.55553e1068f19p-5,
     -0x1.6c087e89a359dp-10,
     0x1.99343027bf8c3p-16,
     -0x1.555545995a603p-3,
     0x1.1107605230bc4p-7,
     -0x1.994eb3774cf24p-13},
    {{1.0, -1.0, -1.0, 1.0},
     0x1.45F306DC9C883p+23,
     0x1.921FB54442D18p0,
     -0x1p0,
     0x1.ffffffd0c621cp-2,
     -0x1.55553e1068f19p-5,
     0x1.6c087e89a359dp-10,
     -0x1.99343027bf8c3p-16,
     -0x1.555545995a603p-3,
     0x1.1107605230bc4p-7,
     -0x1.994eb3774cf24p-13},
};

// 4 / pi to 192 bits, each entry 8 bits further on, so that any 96-bit window is three aligned
// reads.
constexpr std::uint32_t kInvPio4[24] = {
    0xa2,       0xa2f9,     0xa2f983,   0xa2f9836e, 0xf9836e4e, 0x836e4e44, 0x6e4e4415, 0x4e441529,
    0x441529fc, 0x1529fc27, 0x29fc2757, 0xfc2757d1, 0x2757d1f5, 0x57d1f534, 0xd1f534dd, 0xf534ddc0,
    0x34ddc0db, 0xddc0db62, 0xc0db6295, 0xdb629599, 0x6295993c, 0x95993c43, 0x993c4390, 0x3c439041};

constexpr double kPi64 = 0x1.921FB54442D18p-62;  // pi * 2^-64
constexpr double kPio4 = 0x1.921FB54442D18p-1;

std::uint32_t bitsOf(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// The exponent and top three fraction bits of |x|: the range tests need no finer resolution.
std::uint32_t absTop12(float x) {
  return (bitsOf(x) >> 20) & 0x7ff;
}

// The sine polynomial of x (|x| <= pi/4) for an even quadrant n, the cosine polynomial for an
// odd one.
float polynomial(double x, double x2, const SinCosTable* p, int n) {
  if ((n & 1) == 0) {
    const double x3 = x * x2;
    const double s1 = std::fma(x2, p->s3, p->s2);
    const double x7 = x3 * x2;
    const double s = std::fma(x3, p->s1, x);
    return static_cast<float>(std::fma(x7, s1, s));
  }
  const double x4 = x2 * x2;
  const double c2 = std::fma(x2, p->c4, p->c3);
  const double c1 = std::fma(x2, p->c1, p->c0);
  const double x6 = x4 * x2;
  const double c = std::fma(x4, p->c2, c1);
  return static_cast<float>(std::fma(x6, c2, c));
}

// x - n pi/2 with n the nearest quadrant, for |x| < 120 (pi/2 in double is accurate enough there).
// The quadrant is rounded in 2^24 fixed point, which truncation toward zero cannot bias.
double reduceFast(double x, const SinCosTable* p, int* quadrant) {
  const double r = x * p->hpiInv;
  const int n = (static_cast<std::int32_t>(r) + 0x800000) >> 24;
  *quadrant = n;
  return std::fma(-static_cast<double>(n), p->hpi, x);
}

// The same for larger finite |x| (bits xi, sign ignored), exactly in 2.62 fixed point from a
// 32 x 96 bit product with 4 / pi.
double reduceLarge(std::uint32_t xi, int* quadrant) {
  const std::uint32_t* arr = &kInvPio4[(xi >> 26) & 15];
  const int shift = (xi >> 23) & 7;
  xi = ((xi & 0xffffff) | 0x800000) << shift;
  std::uint64_t res0 = xi * arr[0];  // only the low 32 bits matter
  const std::uint64_t res1 = std::uint64_t{xi} * arr[4];
  const std::uint64_t res2 = std::uint64_t{xi} * arr[8];
  res0 = (res2 >> 32) | (res0 << 32);
  res0 += res1;
  const std::uint64_t n = (res0 + (std::uint64_t{1} << 61)) >> 62;
  res0 -= n << 62;
  *quadrant = static_cast<int>(n);
  return static_cast<double>(static_cast<std::int64_t>(res0)) * kPi64;
}

// sin(y) when cosine is false, cos(y) when it is: a cosine is the sine a quadrant on.
float sineOrCosine(float y, bool cosine) {
  const SinCosTable* p = &kTables[0];
  const int shift = cosine ? 1 : 0;
  const std::uint32_t top = absTop12(y);
  if (top < absTop12(static_cast<float>(kPio4))) {
    if (top < absTop12(0x1p-12f)) return cosine ? 1.0f : y;
    const double x = static_cast<double>(y);
    return polynomial(x, x * x, p, shift);
  }
  int n;
  double x;
  int signedQuadrant;
  if (top < absTop12(120.0f)) {
    x = reduceFast(static_cast<double>(y), p, &n);
    signedQuadrant = n;
  } else if (top < absTop12(std::numeric_limits<float>::infinity())) {
    const std::uint32_t xi = bitsOf(y);
    x = reduceLarge(xi, &n);
    signedQuadrant = n + static_cast<int>(xi >> 31);
  } else {
    return std::numeric_limits<float>::quiet_NaN();
  }
  const double s = p->sign[signedQuadrant & 3];
  if (signedQuadrant & 2) p = &kTables[1];
  return polynomial(x * s, x * x, p, n ^ shift);
}

}  // namespace

float sinF(float x) {
  return sineOrCosine(x, false);
}

float cosF(float x) {
  return sineOrCosine(x, true);
}

}  // namespace kqx
