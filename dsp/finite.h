// Whether floats are finite, read from their bits: the units check their states and blocks
// with these once per block, so that an infinity or a NaN is caught where it arises and never
// stays in a recursion. No floating-point flags are involved, which WebAssembly lacks.
#pragma once

#include <cstdint>
#include <cstring>

namespace kqx {

// An infinity or a NaN has every exponent bit set; adding one more exponent step then carries
// into the sign bit, which no finite value reaches.
inline std::uint32_t nonFiniteBit(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return ((bits & 0x7f800000u) + 0x00800000u) & 0x80000000u;
}

template <class... Floats>
inline bool allFinite(Floats... x) {
  return (nonFiniteBit(x) | ...) == 0;
}

// The block as a whole: integer operations only, which the compiler may run in vector lanes.
inline bool blockFinite(const float* x, int count) {
  std::uint32_t any = 0;
  for (int i = 0; i < count; ++i) any |= nonFiniteBit(x[i]);
  return any == 0;
}

}  // namespace kqx
