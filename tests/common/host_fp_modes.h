// The floating-point modes an audio host may leave on the thread it calls in on: flush-to-zero
// with denormals-are-zero, each rounding direction other than to nearest, every exception
// unmasked (an exception raised there is a SIGFPE), and all of them at once. With the registers
// that hold them, read back to check that a call leaves the caller's mode as it found it.
#pragma once

#include <cfenv>
#include <cstdint>
#include <ostream>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kqx::test {

struct FpRegisters {
  unsigned csr = 0;       // MXCSR: SSE rounding, masks, FTZ (bit 15), DAZ (bit 6)
  std::uint16_t x87 = 0;  // x87 control word
  int round = 0;          // fegetround()
  int unmasked = 0;       // fegetexcept(): the exceptions that trap
  bool operator==(const FpRegisters&) const = default;
};

inline FpRegisters fpRegisters() {
  FpRegisters r;
#if defined(__x86_64__)
  r.csr = _mm_getcsr();
  asm volatile("fnstcw %0" : "=m"(r.x87));
#endif
  r.round = std::fegetround();
  r.unmasked = fegetexcept();
  return r;
}

inline constexpr unsigned kCsrFlushing = 0x8040;  // FTZ and DAZ

inline void flushToZero() {
#if defined(__x86_64__)
  _mm_setcsr(_mm_getcsr() | kCsrFlushing);
#endif
}

inline void unmaskExceptions() {
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW | FE_INEXACT);
}

struct HostFpMode {
  const char* name;  // a test name
  void (*enter)();   // sets the mode on the calling thread
};

inline void PrintTo(const HostFpMode& mode, std::ostream* out) {
  *out << mode.name;
}

inline constexpr HostFpMode kHostFpModes[] = {
    {"FlushToZeroDenormalsAreZero", flushToZero},
    {"RoundTowardZero", [] { std::fesetround(FE_TOWARDZERO); }},
    {"RoundUpward", [] { std::fesetround(FE_UPWARD); }},
    {"RoundDownward", [] { std::fesetround(FE_DOWNWARD); }},
    {"ExceptionsUnmasked", unmaskExceptions},
    {"AllAtOnce",
     [] {
       flushToZero();
       std::fesetround(FE_DOWNWARD);
       unmaskExceptions();
     }},
};

}  // namespace kqx::test
