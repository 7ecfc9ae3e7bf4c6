// Single-precision sine and cosine that give the same bits on every target: glibc's sinf and
// cosf (evaluated in double with fixed polynomials), carried by the engine so that a C library
// with another algorithm (emscripten's) cannot change a coefficient computed from them.
#pragma once

namespace kqx {

// sin(x) and cos(x), bit for bit glibc's sinf(x) and cosf(x) on x86-64 with fused multiply-adds,
// for every float x (NaN for NaN and infinities). Not for the sample loop: each is a few dozen
// double operations.
float sinF(float x);
float cosF(float x);

}  // namespace kqx
