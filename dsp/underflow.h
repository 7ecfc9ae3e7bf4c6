// The underflow decision of x86 SSE with the exception masked, computed from the operands, for
// targets without floating-point exception flags (WebAssembly) and so that every build clears
// the reverb's tail at the same frames.
#pragma once

#include <cfloat>
#include <cmath>

// Whether the floating-point exception flags exist and can be read (not in WebAssembly).
#ifndef KQX_FP_FLAGS
#if defined(__wasm__)
#define KQX_FP_FLAGS 0
#else
#define KQX_FP_FLAGS 1
#endif
#endif

namespace kqx {

// Whether a * b raises the underflow flag: the rounded result is inexact and tiny, tininess
// judged after rounding (a product that rounds up to FLT_MIN with an unbounded exponent does not
// count, and an exact subnormal product does not either). Sums and differences never underflow:
// a sum of floats in the subnormal range is exact.
inline bool productUnderflows(float a, float b) {
  const double exact = static_cast<double>(a) * static_cast<double>(b);  // 48 bits: exact
  constexpr double kTiny = 0x1p-126 * (1.0 - 0x1p-25);
  return exact != 0.0 && std::fabs(exact) < kTiny &&
         static_cast<double>(static_cast<float>(exact)) != exact;
}

// a * b, setting `underflow` when the product underflowed. Only a result at or below FLT_MIN can
// have, so the exact test stays off the common path.
inline float multiplyNotingUnderflow(float a, float b, bool& underflow) {
  const float p = a * b;
  if (std::fabs(p) <= FLT_MIN) [[unlikely]] {
    underflow = underflow || productUnderflows(a, b);
  }
  return p;
}

}  // namespace kqx
