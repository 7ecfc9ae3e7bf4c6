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

}  // namespace kqx::lanes

#endif
