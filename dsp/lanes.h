// Several independent chains of float arithmetic side by side in SIMD lanes. Each operation is a
// single IEEE operation with round to nearest, never contracted, so every lane computes exactly
// what the same float code computes for its chain alone.
//
// The register is SSE's four floats, or AVX's eight where the translation unit is compiled for
// AVX2. The two flavours live in namespaces of their own (kqx::lanes::sse2 and ::avx2, brought
// in inline), so that code built for one never links against inline code built for the other.
#pragma once

#if defined(__SSE2__)
#include <immintrin.h>

#if defined(__AVX2__)
#define KQX_LANES_ISA avx2
#else
#define KQX_LANES_ISA sse2
#endif

namespace kqx::lanes {
inline namespace KQX_LANES_ISA {

#if defined(__AVX2__)
using Reg = __m256;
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
inline Reg regSplat(float x) {
  return _mm256_set1_ps(x);
}
inline Reg regLoad(const float* x) {
  return _mm256_loadu_ps(x);
}
inline void regStore(float* x, Reg v) {
  _mm256_storeu_ps(x, v);
}
#else
using Reg = __m128;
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
inline Reg regSplat(float x) {
  return _mm_set1_ps(x);
}
inline Reg regLoad(const float* x) {
  return _mm_loadu_ps(x);
}
inline void regStore(float* x, Reg v) {
  _mm_storeu_ps(x, v);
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

// Sample `at` of every lane's buffer.
template <int kRegs>
inline Lanes<kRegs> gatherSample(const float* const* buffers, int at) {
  float x[Lanes<kRegs>::kWidth];
  for (int j = 0; j < Lanes<kRegs>::kWidth; ++j) x[j] = buffers[j][at];
  return fromArray<kRegs>(x);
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
#if defined(__AVX2__)
      columns[c].r[i] = _mm256_set_m128(t[1][c], t[0][c]);
#else
      columns[c].r[i] = t[0][c];
#endif
    }
  }
}

// The inverse: column t's lane j goes to buffers[j][k + t].
template <int kRegs>
inline void storeColumns(float* const* buffers, int k, const Lanes<kRegs> (&columns)[4]) {
  for (int i = 0; i < kRegs; ++i) {
    for (int h = 0; h < kPerReg / 4; ++h) {
      __m128 r[4];
      for (int c = 0; c < 4; ++c) {
#if defined(__AVX2__)
        r[c] = h == 0 ? _mm256_castps256_ps128(columns[c].r[i])
                      : _mm256_extractf128_ps(columns[c].r[i], 1);
#else
        r[c] = columns[c].r[i];
#endif
      }
      _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
      float* const* p = buffers + kPerReg * i + 4 * h;
      _mm_storeu_ps(p[0] + k, r[0]);
      _mm_storeu_ps(p[1] + k, r[1]);
      _mm_storeu_ps(p[2] + k, r[2]);
      _mm_storeu_ps(p[3] + k, r[3]);
    }
  }
}

}  // namespace KQX_LANES_ISA
}  // namespace kqx::lanes

#endif
