// Several independent chains of float arithmetic side by side in SSE lanes. Each operation is a
// single IEEE operation with round to nearest, never contracted, so every lane computes exactly
// what the same float code computes for its chain alone.
#pragma once

#if defined(__SSE2__)
#include <immintrin.h>

namespace kqx::lanes {

// 4 * kRegs values, one per lane.
template <int kRegs>
struct Lanes {
  __m128 r[kRegs];
};

template <int kRegs>
inline Lanes<kRegs> operator+(Lanes<kRegs> a, Lanes<kRegs> b) {
  for (int i = 0; i < kRegs; ++i) a.r[i] = _mm_add_ps(a.r[i], b.r[i]);
  return a;
}

template <int kRegs>
inline Lanes<kRegs> operator-(Lanes<kRegs> a, Lanes<kRegs> b) {
  for (int i = 0; i < kRegs; ++i) a.r[i] = _mm_sub_ps(a.r[i], b.r[i]);
  return a;
}

template <int kRegs>
inline Lanes<kRegs> operator*(Lanes<kRegs> a, Lanes<kRegs> b) {
  for (int i = 0; i < kRegs; ++i) a.r[i] = _mm_mul_ps(a.r[i], b.r[i]);
  return a;
}

template <int kRegs>
inline Lanes<kRegs> splat(float x) {
  Lanes<kRegs> v;
  for (int i = 0; i < kRegs; ++i) v.r[i] = _mm_set1_ps(x);
  return v;
}

template <int kRegs>
inline Lanes<kRegs> fromArray(const float* x) {
  Lanes<kRegs> v;
  for (int i = 0; i < kRegs; ++i) v.r[i] = _mm_loadu_ps(x + 4 * i);
  return v;
}

template <int kRegs>
inline void toArray(Lanes<kRegs> v, float* x) {
  for (int i = 0; i < kRegs; ++i) _mm_storeu_ps(x + 4 * i, v.r[i]);
}

// Four consecutive samples, k .. k + 3, of each lane's mono buffer: column t holds sample k + t
// of every lane. One load per buffer and a transpose instead of a gather per sample.
template <int kRegs>
inline void loadColumns(const float* const* buffers, int k, Lanes<kRegs> (&columns)[4]) {
  for (int i = 0; i < kRegs; ++i) {
    const float* const* p = buffers + 4 * i;
    __m128 r0 = _mm_loadu_ps(p[0] + k);
    __m128 r1 = _mm_loadu_ps(p[1] + k);
    __m128 r2 = _mm_loadu_ps(p[2] + k);
    __m128 r3 = _mm_loadu_ps(p[3] + k);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    columns[0].r[i] = r0;
    columns[1].r[i] = r1;
    columns[2].r[i] = r2;
    columns[3].r[i] = r3;
  }
}

// The inverse: column t's lane j goes to buffers[j][k + t].
template <int kRegs>
inline void storeColumns(float* const* buffers, int k, const Lanes<kRegs> (&columns)[4]) {
  for (int i = 0; i < kRegs; ++i) {
    float* const* p = buffers + 4 * i;
    __m128 r0 = columns[0].r[i];
    __m128 r1 = columns[1].r[i];
    __m128 r2 = columns[2].r[i];
    __m128 r3 = columns[3].r[i];
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_storeu_ps(p[0] + k, r0);
    _mm_storeu_ps(p[1] + k, r1);
    _mm_storeu_ps(p[2] + k, r2);
    _mm_storeu_ps(p[3] + k, r3);
  }
}

}  // namespace kqx::lanes

#endif
