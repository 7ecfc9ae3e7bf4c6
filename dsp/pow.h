// Single-precision power with the same bits on every target: glibc's powf, carried by the engine
// so that emscripten's (rounding differently on a few inputs) cannot change the speech voice's
// interpolation curve.
#pragma once

namespace kqx {

// x^y, glibc's powf(x, y) on x86-64 with fused multiply-adds (checked bit for bit over every
// float x in [0, 1] for the speech voice's exponents).
float powF(float x, float y);

}  // namespace kqx
