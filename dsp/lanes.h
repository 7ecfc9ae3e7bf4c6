// Several independent chains of float arithmetic side by side in SIMD lanes. Each operation is a
// single IEEE operation with round to nearest, never contracted, so every lane computes exactly
// what the same float code computes for its chain alone.
//
// The register is SSE's four floats, AVX's eight where the translation unit is compiled for
// AVX2, or AVX-512's sixteen where it is compiled for AVX-512F. The flavours live in namespaces
// of their own (kqx::lanes::sse2, ::avx2 and ::avx512, brought in inline), so that code built
// for one never links against inline code built for another. For the same reason a translation
// unit built for AVX2 or AVX-512 instantiates shared templates only over lane types, never over
// float.
//
// A routine written once over the value type runs on Lanes<k> (floats), ULanes<k> (32-bit
// unsigned words, wrapping) and LaneMask<k> (a comparison's result, one per lane), or on float,
// std::uint32_t and bool through the one-value counterparts just below.
#pragma once

#include <cstdint>
#include <cstring>

#include "dsp/numeric.h"

namespace kqx::lanes {

inline float select(bool mask, float yes, float no) {
  return mask ? yes : no;
}

// x as a float, for x below 2^31.
inline float toFloat(std::uint32_t x) {
  return static_cast<float>(x);
}

// All ones where the top bit is set, zero elsewhere.
inline std::uint32_t signFill(std::uint32_t x) {
  return 0u - (x >> 31);
}

// The float whose bit pattern is x.
inline float asFloat(std::uint32_t x) {
  float y;
  std::memcpy(&y, &x, sizeof y);
  return y;
}

}  // namespace kqx::lanes

#if defined(__SSE2__)
#include <immintrin.h>

#if defined(__AVX512F__)
#define KQX_LANES_ISA avx512
#elif defined(__AVX2__)
#define KQX_LANES_ISA avx2
#else
#define KQX_LANES_ISA sse2
#endif

namespace kqx::lanes {
inline namespace KQX_LANES_ISA {

// One register's operations. A comparison gives a mask register (MReg): with AVX-512 one bit
// per lane, before it a register of all ones or all zeros per lane. The comparisons are the
// ordered, signalling ones, and a lane holding NaN compares false, but for not-equal.
#if defined(__AVX512F__)
using Reg = __m512;
using IReg = __m512i;
using MReg = __mmask16;
inline constexpr int kPerReg = 16;
inline Reg regAdd(Reg a, Reg b) {
  return _mm512_add_ps(a, b);
}
inline Reg regSub(Reg a, Reg b) {
  return _mm512_sub_ps(a, b);
}
inline Reg regMul(Reg a, Reg b) {
  return _mm512_mul_ps(a, b);
}
inline Reg regDiv(Reg a, Reg b) {
  return _mm512_div_ps(a, b);
}
inline Reg regSplat(float x) {
  return _mm512_set1_ps(x);
}
inline Reg regLoad(const float* x) {
  return _mm512_loadu_ps(x);
}
inline void regStore(float* x, Reg v) {
  _mm512_storeu_ps(x, v);
}
// The bitwise float operations are AVX-512DQ's; the integer ones give the same bits.
inline Reg regAnd(Reg a, Reg b) {
  return _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(a), _mm512_castps_si512(b)));
}
inline Reg regOr(Reg a, Reg b) {
  return _mm512_castsi512_ps(_mm512_or_si512(_mm512_castps_si512(a), _mm512_castps_si512(b)));
}
inline Reg regXor(Reg a, Reg b) {
  return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(a), _mm512_castps_si512(b)));
}
inline Reg regAndNot(Reg a, Reg b) {  // ~a & b
  return _mm512_castsi512_ps(_mm512_andnot_si512(_mm512_castps_si512(a), _mm512_castps_si512(b)));
}
inline MReg maskAnd(MReg a, MReg b) {
  return static_cast<MReg>(a & b);
}
inline MReg maskOr(MReg a, MReg b) {
  return static_cast<MReg>(a | b);
}
inline MReg maskXor(MReg a, MReg b) {
  return static_cast<MReg>(a ^ b);
}
inline MReg maskNot(MReg a) {
  return static_cast<MReg>(~a);
}
inline std::uint32_t maskBits(MReg a) {
  return a;
}
// yes where the mask lane is set, no where it is clear.
inline Reg regSelect(MReg mask, Reg yes, Reg no) {
  return _mm512_mask_blend_ps(mask, no, yes);
}
inline MReg regLess(Reg a, Reg b) {
  return _mm512_cmp_ps_mask(a, b, _CMP_LT_OS);
}
inline MReg regLessEqual(Reg a, Reg b) {
  return _mm512_cmp_ps_mask(a, b, _CMP_LE_OS);
}
inline MReg regNotEqual(Reg a, Reg b) {
  return _mm512_cmp_ps_mask(a, b, _CMP_NEQ_UQ);
}
inline IReg iregAdd(IReg a, IReg b) {
  return _mm512_add_epi32(a, b);
}
inline IReg iregSub(IReg a, IReg b) {
  return _mm512_sub_epi32(a, b);
}
inline IReg iregXor(IReg a, IReg b) {
  return _mm512_xor_si512(a, b);
}
inline IReg iregMulLow(IReg a, IReg b) {
  return _mm512_mullo_epi32(a, b);
}
inline IReg iregSplat(std::uint32_t x) {
  return _mm512_set1_epi32(static_cast<std::int32_t>(x));
}
inline IReg iregLoad(const void* x) {
  return _mm512_loadu_si512(x);
}
inline void iregStore(void* x, IReg v) {
  _mm512_storeu_si512(x, v);
}
inline IReg iregShiftRight(IReg a, int n) {
  return _mm512_srli_epi32(a, static_cast<unsigned>(n));
}
inline IReg iregShiftLeft(IReg a, int n) {
  return _mm512_slli_epi32(a, static_cast<unsigned>(n));
}
inline IReg iregSignFill(IReg a) {
  return _mm512_srai_epi32(a, 31);
}
inline MReg iregEqual(IReg a, IReg b) {
  return _mm512_cmpeq_epi32_mask(a, b);
}
inline MReg iregGreaterSigned(IReg a, IReg b) {
  return _mm512_cmpgt_epi32_mask(a, b);
}
inline Reg iregToFloat(IReg a) {  // signed
  return _mm512_cvtepi32_ps(a);
}
inline Reg iregAsFloat(IReg a) {
  return _mm512_castsi512_ps(a);
}
// x - trunc(x / y) y per lane, in double, rounded to float; |x / y| below 2^31.
inline Reg regRemainderInDouble(Reg x, double y) {
  const __m512d yy = _mm512_set1_pd(y);
  const auto half = [&](__m256 h) {
    const __m512d v = _mm512_cvtps_pd(h);
    const __m512d q = _mm512_cvtepi32_pd(_mm512_cvttpd_epi32(_mm512_div_pd(v, yy)));
    return _mm512_castps_pd(
        _mm512_castps256_ps512(_mm512_cvtpd_ps(_mm512_sub_pd(v, _mm512_mul_pd(q, yy)))));
  };
  const __m512d bits = _mm512_castps_pd(x);
  const __m512d low = half(_mm256_castpd_ps(_mm512_castpd512_pd256(bits)));
  const __m512d high = half(_mm256_castpd_ps(_mm512_extractf64x4_pd(bits, 1)));
  return _mm512_castpd_ps(_mm512_insertf64x4(low, _mm512_castpd512_pd256(high), 1));
}
#elif defined(__AVX2__)
using Reg = __m256;
using IReg = __m256i;
using MReg = Reg;
inline constexpr int kPerReg = 8;
inline Reg regAdd(Reg a, Reg b) {
  return _mm256_add_ps(a, b);
}
inline Reg regSub(Reg a, Reg b) {
  return _mm256_sub_ps(a, b);
}
inline Reg regMul(Reg a, Reg b) {
  return _mm256_mul_ps(a, b);
}
inline Reg regDiv(Reg a, Reg b) {
  return _mm256_div_ps(a, b);
}
inline Reg regSplat(float x) {
  return _mm256_set1_ps(x);
}
inline Reg regLoad(const float* x) {
  return _mm256_loadu_ps(x);
}
inline void regStore(float* x, Reg v) {
  _mm256_storeu_ps(x, v);
}
inline Reg regAnd(Reg a, Reg b) {
  return _mm256_and_ps(a, b);
}
inline Reg regOr(Reg a, Reg b) {
  return _mm256_or_ps(a, b);
}
inline Reg regXor(Reg a, Reg b) {
  return _mm256_xor_ps(a, b);
}
inline Reg regAndNot(Reg a, Reg b) {  // ~a & b
  return _mm256_andnot_ps(a, b);
}
// yes where the mask lane is all ones, no where it is zero.
inline Reg regSelect(Reg mask, Reg yes, Reg no) {
  return _mm256_blendv_ps(no, yes, mask);
}
inline Reg regLess(Reg a, Reg b) {
  return _mm256_cmp_ps(a, b, _CMP_LT_OS);
}
inline Reg regLessEqual(Reg a, Reg b) {
  return _mm256_cmp_ps(a, b, _CMP_LE_OS);
}
inline Reg regNotEqual(Reg a, Reg b) {
  return _mm256_cmp_ps(a, b, _CMP_NEQ_UQ);
}
inline std::uint32_t maskBits(MReg a) {
  return static_cast<std::uint32_t>(_mm256_movemask_ps(a));
}
inline IReg iregAdd(IReg a, IReg b) {
  return _mm256_add_epi32(a, b);
}
inline IReg iregSub(IReg a, IReg b) {
  return _mm256_sub_epi32(a, b);
}
inline IReg iregXor(IReg a, IReg b) {
  return _mm256_xor_si256(a, b);
}
inline IReg iregMulLow(IReg a, IReg b) {
  return _mm256_mullo_epi32(a, b);
}
inline IReg iregSplat(std::uint32_t x) {
  return _mm256_set1_epi32(static_cast<std::int32_t>(x));
}
inline IReg iregLoad(const void* x) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(x));
}
inline void iregStore(void* x, IReg v) {
  _mm256_storeu_si256(static_cast<__m256i*>(x), v);
}
inline IReg iregShiftRight(IReg a, int n) {
  return _mm256_srli_epi32(a, n);
}
inline IReg iregShiftLeft(IReg a, int n) {
  return _mm256_slli_epi32(a, n);
}
inline IReg iregSignFill(IReg a) {
  return _mm256_srai_epi32(a, 31);
}
inline MReg iregEqual(IReg a, IReg b) {
  return _mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b));
}
inline MReg iregGreaterSigned(IReg a, IReg b) {
  return _mm256_castsi256_ps(_mm256_cmpgt_epi32(a, b));
}
inline Reg iregToFloat(IReg a) {  // signed
  return _mm256_cvtepi32_ps(a);
}
inline Reg iregAsFloat(IReg a) {
  return _mm256_castsi256_ps(a);
}
// x - trunc(x / y) y per lane, in double, rounded to float; |x / y| below 2^31.
inline Reg regRemainderInDouble(Reg x, double y) {
  const __m256d yy = _mm256_set1_pd(y);
  const auto half = [&](__m128 h) {
    const __m256d v = _mm256_cvtps_pd(h);
    const __m256d q = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(_mm256_div_pd(v, yy)));
    return _mm256_cvtpd_ps(_mm256_sub_pd(v, _mm256_mul_pd(q, yy)));
  };
  return _mm256_set_m128(half(_mm256_extractf128_ps(x, 1)), half(_mm256_castps256_ps128(x)));
}
#else
using Reg = __m128;
using IReg = __m128i;
using MReg = Reg;
inline constexpr int kPerReg = 4;
inline Reg regAdd(Reg a, Reg b) {
  return _mm_add_ps(a, b);
}
inline Reg regSub(Reg a, Reg b) {
  return _mm_sub_ps(a, b);
}
inline Reg regMul(Reg a, Reg b) {
  return _mm_mul_ps(a, b);
}
inline Reg regDiv(Reg a, Reg b) {
  return _mm_div_ps(a, b);
}
inline Reg regSplat(float x) {
  return _mm_set1_ps(x);
}
inline Reg regLoad(const float* x) {
  return _mm_loadu_ps(x);
}
inline void regStore(float* x, Reg v) {
  _mm_storeu_ps(x, v);
}
inline Reg regAnd(Reg a, Reg b) {
  return _mm_and_ps(a, b);
}
inline Reg regOr(Reg a, Reg b) {
  return _mm_or_ps(a, b);
}
inline Reg regXor(Reg a, Reg b) {
  return _mm_xor_ps(a, b);
}
inline Reg regAndNot(Reg a, Reg b) {  // ~a & b
  return _mm_andnot_ps(a, b);
}
// yes where the mask lane is all ones, no where it is zero.
inline Reg regSelect(Reg mask, Reg yes, Reg no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}
inline Reg regLess(Reg a, Reg b) {
  return _mm_cmplt_ps(a, b);
}
inline Reg regLessEqual(Reg a, Reg b) {
  return _mm_cmple_ps(a, b);
}
inline Reg regNotEqual(Reg a, Reg b) {
  return _mm_cmpneq_ps(a, b);
}
inline std::uint32_t maskBits(MReg a) {
  return static_cast<std::uint32_t>(_mm_movemask_ps(a));
}
inline IReg iregAdd(IReg a, IReg b) {
  return _mm_add_epi32(a, b);
}
inline IReg iregSub(IReg a, IReg b) {
  return _mm_sub_epi32(a, b);
}
inline IReg iregXor(IReg a, IReg b) {
  return _mm_xor_si128(a, b);
}
// The low 32 bits of each product; SSE2 multiplies only the even words, so twice.
inline IReg iregMulLow(IReg a, IReg b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}
inline IReg iregSplat(std::uint32_t x) {
  return _mm_set1_epi32(static_cast<std::int32_t>(x));
}
inline IReg iregLoad(const void* x) {
  return _mm_loadu_si128(static_cast<const __m128i*>(x));
}
inline void iregStore(void* x, IReg v) {
  _mm_storeu_si128(static_cast<__m128i*>(x), v);
}
inline IReg iregShiftRight(IReg a, int n) {
  return _mm_srli_epi32(a, n);
}
inline IReg iregShiftLeft(IReg a, int n) {
  return _mm_slli_epi32(a, n);
}
inline IReg iregSignFill(IReg a) {
  return _mm_srai_epi32(a, 31);
}
inline MReg iregEqual(IReg a, IReg b) {
  return _mm_castsi128_ps(_mm_cmpeq_epi32(a, b));
}
inline MReg iregGreaterSigned(IReg a, IReg b) {
  return _mm_castsi128_ps(_mm_cmpgt_epi32(a, b));
}
inline Reg iregToFloat(IReg a) {  // signed
  return _mm_cvtepi32_ps(a);
}
inline Reg iregAsFloat(IReg a) {
  return _mm_castsi128_ps(a);
}
// x - trunc(x / y) y per lane, in double, rounded to float; |x / y| below 2^31.
inline Reg regRemainderInDouble(Reg x, double y) {
  const __m128d yy = _mm_set1_pd(y);
  const auto half = [&](__m128 h) {
    const __m128d v = _mm_cvtps_pd(h);
    const __m128d q = _mm_cvtepi32_pd(_mm_cvttpd_epi32(_mm_div_pd(v, yy)));
    return _mm_cvtpd_ps(_mm_sub_pd(v, _mm_mul_pd(q, yy)));
  };
  return _mm_movelh_ps(half(x), half(_mm_movehl_ps(x, x)));
}
#endif

#if !defined(__AVX512F__)
inline MReg maskAnd(MReg a, MReg b) {
  return regAnd(a, b);
}
inline MReg maskOr(MReg a, MReg b) {
  return regOr(a, b);
}
inline MReg maskXor(MReg a, MReg b) {
  return regXor(a, b);
}
inline MReg maskNot(MReg a) {
  return regAndNot(a, iregAsFloat(iregSplat(~0u)));
}
#endif

// kPerReg * kRegs values, one per lane.
template <int kRegs>
struct Lanes {
  static constexpr int kWidth = kPerReg * kRegs;
  Reg r[kRegs];
};

template <int kRegs>
inline Lanes<kRegs> operator+(Lanes<kRegs> a, Lanes<kRegs> b) {
  for (int i = 0; i < kRegs; ++i) a.r[i] = regAdd(a.r[i], b.r[i]);
  return a;
}

template <int kRegs>
inline Lanes<kRegs> operator-(Lanes<kRegs> a, Lanes<kRegs> b) {
  for (int i = 0; i < kRegs; ++i) a.r[i] = regSub(a.r[i], b.r[i]);
  return a;
}

template <int kRegs>
inline Lanes<kRegs> operator*(Lanes<kRegs> a, Lanes<kRegs> b) {
  for (int i = 0; i < kRegs; ++i) a.r[i] = regMul(a.r[i], b.r[i]);
  return a;
}

template <int kRegs>
inline Lanes<kRegs> operator/(Lanes<kRegs> a, Lanes<kRegs> b) {
  for (int i = 0; i < kRegs; ++i) a.r[i] = regDiv(a.r[i], b.r[i]);
  return a;
}

template <int kRegs>
inline Lanes<kRegs> splat(float x) {
  Lanes<kRegs> v;
  for (int i = 0; i < kRegs; ++i) v.r[i] = regSplat(x);
  return v;
}

template <int kRegs>
inline Lanes<kRegs> fromArray(const float* x) {
  Lanes<kRegs> v;
  for (int i = 0; i < kRegs; ++i) v.r[i] = regLoad(x + kPerReg * i);
  return v;
}

template <int kRegs>
inline void toArray(Lanes<kRegs> v, float* x) {
  for (int i = 0; i < kRegs; ++i) regStore(x + kPerReg * i, v.r[i]);
}

// The same with one operand a float for every lane.
template <int kRegs>
inline Lanes<kRegs> operator+(Lanes<kRegs> a, float b) {
  return a + splat<kRegs>(b);
}

template <int kRegs>
inline Lanes<kRegs> operator+(float a, Lanes<kRegs> b) {
  return splat<kRegs>(a) + b;
}

template <int kRegs>
inline Lanes<kRegs> operator-(Lanes<kRegs> a, float b) {
  return a - splat<kRegs>(b);
}

template <int kRegs>
inline Lanes<kRegs> operator-(float a, Lanes<kRegs> b) {
  return splat<kRegs>(a) - b;
}

template <int kRegs>
inline Lanes<kRegs> operator*(Lanes<kRegs> a, float b) {
  return a * splat<kRegs>(b);
}

template <int kRegs>
inline Lanes<kRegs> operator*(float a, Lanes<kRegs> b) {
  return splat<kRegs>(a) * b;
}

// The sign flipped, as float negation does (NaN included).
template <int kRegs>
inline Lanes<kRegs> operator-(Lanes<kRegs> a) {
  for (int i = 0; i < kRegs; ++i) a.r[i] = regXor(a.r[i], regSplat(-0.0f));
  return a;
}

// x - trunc(x / y) y for each lane, computed in double and rounded to float: the quotient
// truncated in double, so |x / y| must stay below 2^31.
template <int kRegs>
inline Lanes<kRegs> remainderInDouble(Lanes<kRegs> x, double y) {
  for (int i = 0; i < kRegs; ++i) x.r[i] = regRemainderInDouble(x.r[i], y);
  return x;
}

// One comparison result per lane: all ones where it holds.
template <int kRegs>
struct LaneMask {
  static constexpr int kWidth = kPerReg * kRegs;
  MReg r[kRegs];
};

template <int kRegs>
inline LaneMask<kRegs> operator&(LaneMask<kRegs> a, LaneMask<kRegs> b) {
  for (int i = 0; i < kRegs; ++i) a.r[i] = maskAnd(a.r[i], b.r[i]);
  return a;
}

template <int kRegs>
inline LaneMask<kRegs> operator|(LaneMask<kRegs> a, LaneMask<kRegs> b) {
  for (int i = 0; i < kRegs; ++i) a.r[i] = maskOr(a.r[i], b.r[i]);
  return a;
}

template <int kRegs>
inline LaneMask<kRegs> operator^(LaneMask<kRegs> a, LaneMask<kRegs> b) {
  for (int i = 0; i < kRegs; ++i) a.r[i] = maskXor(a.r[i], b.r[i]);
  return a;
}

template <int kRegs>
inline LaneMask<kRegs> operator~(LaneMask<kRegs> a) {
  for (int i = 0; i < kRegs; ++i) a.r[i] = maskNot(a.r[i]);
  return a;
}

// Bit j set where lane j's mask is (up to 64 lanes).
template <int kRegs>
inline std::uint64_t bits(LaneMask<kRegs> m) {
  static_assert(kPerReg * kRegs <= 64);
  std::uint64_t b = 0;
  for (int i = 0; i < kRegs; ++i) b |= std::uint64_t{maskBits(m.r[i])} << (kPerReg * i);
  return b;
}

template <int kRegs>
inline Lanes<kRegs> select(LaneMask<kRegs> m, Lanes<kRegs> yes, Lanes<kRegs> no) {
  Lanes<kRegs> v;
  for (int i = 0; i < kRegs; ++i) v.r[i] = regSelect(m.r[i], yes.r[i], no.r[i]);
  return v;
}

template <int kRegs>
inline LaneMask<kRegs> operator<(Lanes<kRegs> a, Lanes<kRegs> b) {
  LaneMask<kRegs> m;
  for (int i = 0; i < kRegs; ++i) m.r[i] = regLess(a.r[i], b.r[i]);
  return m;
}

template <int kRegs>
inline LaneMask<kRegs> operator<=(Lanes<kRegs> a, Lanes<kRegs> b) {
  LaneMask<kRegs> m;
  for (int i = 0; i < kRegs; ++i) m.r[i] = regLessEqual(a.r[i], b.r[i]);
  return m;
}

template <int kRegs>
inline LaneMask<kRegs> operator>(Lanes<kRegs> a, Lanes<kRegs> b) {
  return b < a;
}

template <int kRegs>
inline LaneMask<kRegs> operator>=(Lanes<kRegs> a, Lanes<kRegs> b) {
  return b <= a;
}

template <int kRegs>
inline LaneMask<kRegs> operator!=(Lanes<kRegs> a, Lanes<kRegs> b) {
  LaneMask<kRegs> m;
  for (int i = 0; i < kRegs; ++i) m.r[i] = regNotEqual(a.r[i], b.r[i]);
  return m;
}

template <int kRegs>
inline LaneMask<kRegs> operator<(Lanes<kRegs> a, float b) {
  return a < splat<kRegs>(b);
}

template <int kRegs>
inline LaneMask<kRegs> operator<=(Lanes<kRegs> a, float b) {
  return a <= splat<kRegs>(b);
}

template <int kRegs>
inline LaneMask<kRegs> operator>(Lanes<kRegs> a, float b) {
  return a > splat<kRegs>(b);
}

template <int kRegs>
inline LaneMask<kRegs> operator>=(Lanes<kRegs> a, float b) {
  return a >= splat<kRegs>(b);
}

template <int kRegs>
inline LaneMask<kRegs> operator!=(Lanes<kRegs> a, float b) {
  return a != splat<kRegs>(b);
}

// kPerReg * kRegs unsigned 32-bit words, one per lane; + and - wrap modulo 2^32.
template <int kRegs>
struct ULanes {
  static constexpr int kWidth = kPerReg * kRegs;
  IReg r[kRegs];
};

template <int kRegs>
inline ULanes<kRegs> splatWords(std::uint32_t x) {
  ULanes<kRegs> v;
  for (int i = 0; i < kRegs; ++i) v.r[i] = iregSplat(x);
  return v;
}

template <int kRegs>
inline ULanes<kRegs> fromArray(const std::uint32_t* x) {
  ULanes<kRegs> v;
  for (int i = 0; i < kRegs; ++i) v.r[i] = iregLoad(x + kPerReg * i);
  return v;
}

template <int kRegs>
inline void toArray(ULanes<kRegs> v, std::uint32_t* x) {
  for (int i = 0; i < kRegs; ++i) iregStore(x + kPerReg * i, v.r[i]);
}

template <int kRegs>
inline ULanes<kRegs> operator+(ULanes<kRegs> a, ULanes<kRegs> b) {
  for (int i = 0; i < kRegs; ++i) a.r[i] = iregAdd(a.r[i], b.r[i]);
  return a;
}

template <int kRegs>
inline ULanes<kRegs> operator-(ULanes<kRegs> a, ULanes<kRegs> b) {
  for (int i = 0; i < kRegs; ++i) a.r[i] = iregSub(a.r[i], b.r[i]);
  return a;
}

template <int kRegs>
inline ULanes<kRegs> operator^(ULanes<kRegs> a, ULanes<kRegs> b) {
  for (int i = 0; i < kRegs; ++i) a.r[i] = iregXor(a.r[i], b.r[i]);
  return a;
}

template <int kRegs>
inline ULanes<kRegs> operator*(ULanes<kRegs> a, ULanes<kRegs> b) {
  for (int i = 0; i < kRegs; ++i) a.r[i] = iregMulLow(a.r[i], b.r[i]);
  return a;
}

template <int kRegs>
inline ULanes<kRegs> operator+(ULanes<kRegs> a, std::uint32_t b) {
  return a + splatWords<kRegs>(b);
}

template <int kRegs>
inline ULanes<kRegs> operator*(ULanes<kRegs> a, std::uint32_t b) {
  return a * splatWords<kRegs>(b);
}

template <int kRegs>
inline ULanes<kRegs> operator>>(ULanes<kRegs> a, int n) {
  for (int i = 0; i < kRegs; ++i) a.r[i] = iregShiftRight(a.r[i], n);
  return a;
}

template <int kRegs>
inline ULanes<kRegs> operator<<(ULanes<kRegs> a, int n) {
  for (int i = 0; i < kRegs; ++i) a.r[i] = iregShiftLeft(a.r[i], n);
  return a;
}

template <int kRegs>
inline ULanes<kRegs> signFill(ULanes<kRegs> a) {
  for (int i = 0; i < kRegs; ++i) a.r[i] = iregSignFill(a.r[i]);
  return a;
}

// Unsigned: the signed comparison with both top bits flipped.
template <int kRegs>
inline LaneMask<kRegs> operator<(ULanes<kRegs> a, ULanes<kRegs> b) {
  const IReg top = iregSplat(0x80000000u);
  LaneMask<kRegs> m;
  for (int i = 0; i < kRegs; ++i) {
    m.r[i] = iregGreaterSigned(iregXor(b.r[i], top), iregXor(a.r[i], top));
  }
  return m;
}

// The words as signed integers: a < b. Unsigned words offset by 2^31 compare this way as the
// words themselves compare unsigned, in one operation.
template <int kRegs>
inline LaneMask<kRegs> lessSigned(ULanes<kRegs> a, ULanes<kRegs> b) {
  LaneMask<kRegs> m;
  for (int i = 0; i < kRegs; ++i) m.r[i] = iregGreaterSigned(b.r[i], a.r[i]);
  return m;
}

template <int kRegs>
inline LaneMask<kRegs> operator==(ULanes<kRegs> a, ULanes<kRegs> b) {
  LaneMask<kRegs> m;
  for (int i = 0; i < kRegs; ++i) m.r[i] = iregEqual(a.r[i], b.r[i]);
  return m;
}

// Each word as a float, for words below 2^31.
template <int kRegs>
inline Lanes<kRegs> toFloat(ULanes<kRegs> a) {
  Lanes<kRegs> v;
  for (int i = 0; i < kRegs; ++i) v.r[i] = iregToFloat(a.r[i]);
  return v;
}

// The floats whose bit patterns the words are.
template <int kRegs>
inline Lanes<kRegs> asFloat(ULanes<kRegs> a) {
  Lanes<kRegs> v;
  for (int i = 0; i < kRegs; ++i) v.r[i] = iregAsFloat(a.r[i]);
  return v;
}

// phaseFraction of each lane.
template <int kRegs>
inline Lanes<kRegs> phaseFraction(ULanes<kRegs> phase) {
  return toFloat(phase >> 9) * kPhaseFractionUnit;
}

// Sample `at` of every lane's buffer.
template <int kRegs>
inline Lanes<kRegs> gatherSample(const float* const* buffers, int at) {
  float x[Lanes<kRegs>::kWidth];
  for (int j = 0; j < Lanes<kRegs>::kWidth; ++j) x[j] = buffers[j][at];
  return fromArray<kRegs>(x);
}

// A register from its four-float quarters, lowest first (one quarter with SSE2).
inline Reg fromQuarters(const __m128 (&q)[kPerReg / 4]) {
#if defined(__AVX512F__)
  Reg r = _mm512_castps128_ps512(q[0]);
  r = _mm512_insertf32x4(r, q[1], 1);
  r = _mm512_insertf32x4(r, q[2], 2);
  return _mm512_insertf32x4(r, q[3], 3);
#elif defined(__AVX2__)
  return _mm256_set_m128(q[1], q[0]);
#else
  return q[0];
#endif
}

// Quarter h of a register.
inline __m128 quarter(Reg r, int h) {
#if defined(__AVX512F__)
  // A shuffle that moves quarter h to the bottom; the extract would leave GCC warning about an
  // undefined operand inside its own header.
  switch (h) {
    case 0:
      return _mm512_castps512_ps128(r);
    case 1:
      return _mm512_castps512_ps128(_mm512_shuffle_f32x4(r, r, 1));
    case 2:
      return _mm512_castps512_ps128(_mm512_shuffle_f32x4(r, r, 2));
    default:
      return _mm512_castps512_ps128(_mm512_shuffle_f32x4(r, r, 3));
  }
#elif defined(__AVX2__)
  return h == 0 ? _mm256_castps256_ps128(r) : _mm256_extractf128_ps(r, 1);
#else
  (void)h;
  return r;
#endif
}

// Four consecutive samples, k .. k + 3, of each lane's mono buffer: column t holds sample k + t
// of every lane. One load per buffer and a transpose instead of a gather per sample.
template <int kRegs>
inline void loadColumns(const float* const* buffers, int k, Lanes<kRegs> (&columns)[4]) {
  for (int i = 0; i < kRegs; ++i) {
    __m128 t[kPerReg / 4][4];
    for (int h = 0; h < kPerReg / 4; ++h) {
      const float* const* p = buffers + kPerReg * i + 4 * h;
      __m128 r0 = _mm_loadu_ps(p[0] + k);
      __m128 r1 = _mm_loadu_ps(p[1] + k);
      __m128 r2 = _mm_loadu_ps(p[2] + k);
      __m128 r3 = _mm_loadu_ps(p[3] + k);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      t[h][0] = r0;
      t[h][1] = r1;
      t[h][2] = r2;
      t[h][3] = r3;
    }
    for (int c = 0; c < 4; ++c) {
      __m128 q[kPerReg / 4];
      for (int h = 0; h < kPerReg / 4; ++h) q[h] = t[h][c];
      columns[c].r[i] = fromQuarters(q);
    }
  }
}

// The inverse: column t's lane j goes to buffers[j][k + t].
template <int kRegs>
inline void storeColumns(float* const* buffers, int k, const Lanes<kRegs> (&columns)[4]) {
  for (int i = 0; i < kRegs; ++i) {
    for (int h = 0; h < kPerReg / 4; ++h) {
      __m128 r[4];
      for (int c = 0; c < 4; ++c) r[c] = quarter(columns[c].r[i], h);
      _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
      float* const* p = buffers + kPerReg * i + 4 * h;
      _mm_storeu_ps(p[0] + k, r[0]);
      _mm_storeu_ps(p[1] + k, r[1]);
      _mm_storeu_ps(p[2] + k, r[2]);
      _mm_storeu_ps(p[3] + k, r[3]);
    }
  }
}

// A square of kPerReg registers transposed in place: lane j of register t becomes lane t of
// register j.
inline void transposeSquare(Reg (&r)[kPerReg]) {
#if defined(__AVX512F__)
  // Pairs of rows interleaved, then fours, within each quarter; then the quarters across the
  // four groups of four rows.
  Reg t[16], u[16];
  for (int i = 0; i < 16; i += 2) {
    t[i] = _mm512_unpacklo_ps(r[i], r[i + 1]);
    t[i + 1] = _mm512_unpackhi_ps(r[i], r[i + 1]);
  }
  for (int g = 0; g < 16; g += 4) {
    u[g] = _mm512_shuffle_ps(t[g], t[g + 2], _MM_SHUFFLE(1, 0, 1, 0));
    u[g + 1] = _mm512_shuffle_ps(t[g], t[g + 2], _MM_SHUFFLE(3, 2, 3, 2));
    u[g + 2] = _mm512_shuffle_ps(t[g + 1], t[g + 3], _MM_SHUFFLE(1, 0, 1, 0));
    u[g + 3] = _mm512_shuffle_ps(t[g + 1], t[g + 3], _MM_SHUFFLE(3, 2, 3, 2));
  }
  // u[4 g + s] holds, in quarter i, sample 4 i + s of rows 4 g .. 4 g + 3.
  for (int s = 0; s < 4; ++s) {
    const Reg p0 = _mm512_shuffle_f32x4(u[s], u[4 + s], _MM_SHUFFLE(1, 0, 1, 0));
    const Reg p1 = _mm512_shuffle_f32x4(u[s], u[4 + s], _MM_SHUFFLE(3, 2, 3, 2));
    const Reg p2 = _mm512_shuffle_f32x4(u[8 + s], u[12 + s], _MM_SHUFFLE(1, 0, 1, 0));
    const Reg p3 = _mm512_shuffle_f32x4(u[8 + s], u[12 + s], _MM_SHUFFLE(3, 2, 3, 2));
    r[s] = _mm512_shuffle_f32x4(p0, p2, _MM_SHUFFLE(2, 0, 2, 0));
    r[4 + s] = _mm512_shuffle_f32x4(p0, p2, _MM_SHUFFLE(3, 1, 3, 1));
    r[8 + s] = _mm512_shuffle_f32x4(p1, p3, _MM_SHUFFLE(2, 0, 2, 0));
    r[12 + s] = _mm512_shuffle_f32x4(p1, p3, _MM_SHUFFLE(3, 1, 3, 1));
  }
#elif defined(__AVX2__)
  Reg t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
  }
  for (int g = 0; g < 8; g += 4) {
    u[g] = _mm256_shuffle_ps(t[g], t[g + 2], _MM_SHUFFLE(1, 0, 1, 0));
    u[g + 1] = _mm256_shuffle_ps(t[g], t[g + 2], _MM_SHUFFLE(3, 2, 3, 2));
    u[g + 2] = _mm256_shuffle_ps(t[g + 1], t[g + 3], _MM_SHUFFLE(1, 0, 1, 0));
    u[g + 3] = _mm256_shuffle_ps(t[g + 1], t[g + 3], _MM_SHUFFLE(3, 2, 3, 2));
  }
  // u[4 g + s] holds, in half i, sample 4 i + s of rows 4 g .. 4 g + 3.
  for (int s = 0; s < 4; ++s) {
    r[s] = _mm256_permute2f128_ps(u[s], u[4 + s], 0x20);
    r[4 + s] = _mm256_permute2f128_ps(u[s], u[4 + s], 0x31);
  }
#else
  _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
#endif
}

// kPerReg consecutive samples, k .. k + kPerReg - 1, of each lane's mono buffer: column t holds
// sample k + t of every lane. One full load per buffer and a square transpose: fewer shuffles
// for each sample than four at a time.
template <int kRegs>
inline void loadWideColumns(const float* const* buffers, int k, Lanes<kRegs> (&columns)[kPerReg]) {
  for (int i = 0; i < kRegs; ++i) {
    Reg r[kPerReg];
    for (int j = 0; j < kPerReg; ++j) r[j] = regLoad(buffers[kPerReg * i + j] + k);
    transposeSquare(r);
    for (int t = 0; t < kPerReg; ++t) columns[t].r[i] = r[t];
  }
}

// The inverse: column t's lane j goes to buffers[j][k + t].
template <int kRegs>
inline void storeWideColumns(float* const* buffers, int k, const Lanes<kRegs> (&columns)[kPerReg]) {
  for (int i = 0; i < kRegs; ++i) {
    Reg r[kPerReg];
    for (int t = 0; t < kPerReg; ++t) r[t] = columns[t].r[i];
    transposeSquare(r);
    for (int j = 0; j < kPerReg; ++j) regStore(buffers[kPerReg * i + j] + k, r[j]);
  }
}

// Runs step (one column of lanes in, the output column out, its state its own) over samples
// 0 .. n - 1 of the lanes' buffers in sample order: kPerReg samples at a time, then four, then
// one. Each stretch is loaded for every lane before any of it is stored, so a lane may work in
// place, and a lane that repeats another stores exactly what that one stores.
template <int kRegs, typename Step>
[[gnu::always_inline]] inline void runColumns(const float* const* in, float* const* out, int n,
                                              Step step) {
  int k = 0;
  for (; k + kPerReg <= n; k += kPerReg) {
    Lanes<kRegs> x[kPerReg];
    loadWideColumns<kRegs>(in, k, x);
    for (int t = 0; t < kPerReg; ++t) x[t] = step(x[t]);
    storeWideColumns<kRegs>(out, k, x);
  }
  for (; k + 4 <= n; k += 4) {
    Lanes<kRegs> x[4];
    loadColumns<kRegs>(in, k, x);
    for (int t = 0; t < 4; ++t) x[t] = step(x[t]);
    storeColumns<kRegs>(out, k, x);
  }
  for (; k < n; ++k) {
    float x[Lanes<kRegs>::kWidth];
    toArray(step(gatherSample<kRegs>(in, k)), x);
    for (int j = 0; j < Lanes<kRegs>::kWidth; ++j) out[j][k] = x[j];
  }
}

// a where a > b, else b: b where either is NaN, as `if (a > b) b = a` leaves it.
template <int kRegs>
inline Lanes<kRegs> maxOrSecond(Lanes<kRegs> a, Lanes<kRegs> b) {
  for (int i = 0; i < kRegs; ++i) {
#if defined(__AVX512F__)
    b.r[i] = _mm512_max_ps(a.r[i], b.r[i]);
#elif defined(__AVX2__)
    b.r[i] = _mm256_max_ps(a.r[i], b.r[i]);
#else
    b.r[i] = _mm_max_ps(a.r[i], b.r[i]);
#endif
  }
  return b;
}

// The sign bit cleared, as std::fabs does (NaN included).
template <int kRegs>
inline Lanes<kRegs> abs(Lanes<kRegs> a) {
  for (int i = 0; i < kRegs; ++i) a.r[i] = regAndNot(regSplat(-0.0f), a.r[i]);
  return a;
}

// a with its sign bit flipped where the sign bit of b is set: -a where b is negative (or -0,
// or a NaN with the bit set), as float negation gives it.
template <int kRegs>
inline Lanes<kRegs> flipSignBy(Lanes<kRegs> a, Lanes<kRegs> b) {
  for (int i = 0; i < kRegs; ++i) a.r[i] = regXor(a.r[i], regAnd(b.r[i], regSplat(-0.0f)));
  return a;
}

// Two registers of left and right samples as interleaved frames: low holds the frames of lanes
// 0 .. kPerReg / 2 - 1, high the rest.
inline void interleave(Reg left, Reg right, Reg& low, Reg& high) {
#if defined(__AVX512F__)
  // Index i < 16 picks left's lane i, 16 + i right's.
  const __m512i lowIndex =
      _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const __m512i highIndex =
      _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  low = _mm512_permutex2var_ps(left, lowIndex, right);
  high = _mm512_permutex2var_ps(left, highIndex, right);
#elif defined(__AVX2__)
  const __m256 a = _mm256_unpacklo_ps(left, right);  // frames 0 1 | 4 5
  const __m256 b = _mm256_unpackhi_ps(left, right);  // frames 2 3 | 6 7
  low = _mm256_permute2f128_ps(a, b, 0x20);
  high = _mm256_permute2f128_ps(a, b, 0x31);
#else
  low = _mm_unpacklo_ps(left, right);
  high = _mm_unpackhi_ps(left, right);
#endif
}

// Four consecutive frames, k .. k + 3, of interleaved stereo buffers, a buffer's left and right
// in neighbouring lanes: column t holds frame k + t of every buffer (buffer j in lanes 2j, 2j + 1).
template <int kRegs>
inline void loadFrameColumns(const float* const* buffers, int k, Lanes<kRegs> (&columns)[4]) {
  for (int i = 0; i < kRegs; ++i) {
    __m128 t[kPerReg / 4][4];
    for (int h = 0; h < kPerReg / 4; ++h) {
      const float* const* p = buffers + kPerReg / 2 * i + 2 * h;
      const __m128 a01 = _mm_loadu_ps(p[0] + 2 * k);
      const __m128 a23 = _mm_loadu_ps(p[0] + 2 * k + 4);
      const __m128 b01 = _mm_loadu_ps(p[1] + 2 * k);
      const __m128 b23 = _mm_loadu_ps(p[1] + 2 * k + 4);
      t[h][0] = _mm_movelh_ps(a01, b01);
      t[h][1] = _mm_movehl_ps(b01, a01);
      t[h][2] = _mm_movelh_ps(a23, b23);
      t[h][3] = _mm_movehl_ps(b23, a23);
    }
    for (int c = 0; c < 4; ++c) {
      __m128 q[kPerReg / 4];
      for (int h = 0; h < kPerReg / 4; ++h) q[h] = t[h][c];
      columns[c].r[i] = fromQuarters(q);
    }
  }
}

// The inverse of loadFrameColumns: column t's lanes 2j and 2j + 1 go to frame k + t of buffer j.
template <int kRegs>
inline void storeFrameColumns(float* const* frames, int k, const Lanes<kRegs> (&columns)[4]) {
  for (int i = 0; i < kRegs; ++i) {
    for (int h = 0; h < kPerReg / 4; ++h) {
      __m128 r[4];
      for (int c = 0; c < 4; ++c) r[c] = quarter(columns[c].r[i], h);
      float* const* p = frames + kPerReg / 2 * i + 2 * h;
      _mm_storeu_ps(p[0] + 2 * k, _mm_movelh_ps(r[0], r[1]));
      _mm_storeu_ps(p[0] + 2 * k + 4, _mm_movelh_ps(r[2], r[3]));
      _mm_storeu_ps(p[1] + 2 * k, _mm_movehl_ps(r[1], r[0]));
      _mm_storeu_ps(p[1] + 2 * k + 4, _mm_movehl_ps(r[3], r[2]));
    }
  }
}

}  // namespace KQX_LANES_ISA
}  // namespace kqx::lanes

#endif
