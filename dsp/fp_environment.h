// Saves the caller's floating-point environment, sets round-to-nearest with every exception
// masked and subnormals kept (no flush-to-zero, no denormals-are-zero, which audio hosts often
// set), and restores the caller's environment on scope exit. A guard inside another on the same
// thread finds the environment already set and does nothing, so a caller that makes many Synth
// calls in a row (a chase) can pay for the switch once.
#pragma once

#include <cfenv>
#include <cstdint>

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kqx {

class FpEnvironmentGuard {
 public:
  FpEnvironmentGuard() {
    if (depth++ > 0) {
      nested_ = true;
      return;
    }
#if defined(__x86_64__) && defined(__SSE2__)
    // The synthesizer's float work runs on SSE alone. When the x87 unit already rounds to
    // nearest with its exceptions masked and no flag raised (clearing one, as the reverb does,
    // then loses nothing), switching MXCSR is all there is to do: the library's full save and
    // restore of both units costs more than a small EventBuffer.
    std::uint16_t control;
    std::uint16_t status;
    asm volatile("fnstcw %0" : "=m"(control));
    asm volatile("fnstsw %0" : "=m"(status));
    if ((control & kX87Control) == kX87Nearest && (status & kX87Flags) == 0) {
      csr_ = _mm_getcsr();
      _mm_setcsr((csr_ & ~(kCsrRounding | kCsrFlags | kCsrFlushing)) | kCsrMasks);
      fast_ = true;
      return;
    }
#endif
    std::feholdexcept(&saved_);
    std::fesetround(FE_TONEAREST);
#if defined(__x86_64__) && defined(__SSE2__)
    _mm_setcsr(_mm_getcsr() & ~kCsrFlushing);
#endif
  }
  ~FpEnvironmentGuard() {
    --depth;
    if (nested_) return;
#if defined(__x86_64__) && defined(__SSE2__)
    if (fast_) {
      _mm_setcsr(csr_);  // the caller's mode, masks and flags; ours are dropped
      return;
    }
#endif
    std::fesetenv(&saved_);
  }
  FpEnvironmentGuard(const FpEnvironmentGuard&) = delete;
  FpEnvironmentGuard& operator=(const FpEnvironmentGuard&) = delete;

 private:
  static constexpr unsigned kCsrFlags = 0x003F;         // exception flags
  static constexpr unsigned kCsrMasks = 0x1F80;         // exception masks
  static constexpr unsigned kCsrRounding = 0x6000;      // rounding control
  static constexpr unsigned kCsrFlushing = 0x8040;      // flush-to-zero, denormals-are-zero
  static constexpr std::uint16_t kX87Control = 0x0C3F;  // rounding control and exception masks
  static constexpr std::uint16_t kX87Nearest = 0x003F;  // to nearest, all masked
  static constexpr std::uint16_t kX87Flags = 0x003F;    // exception flags in the status word

  static inline thread_local int depth = 0;  // guards alive on this thread

  bool nested_ = false;
  std::fenv_t saved_{};
#if defined(__x86_64__) && defined(__SSE2__)
  unsigned csr_ = 0;
  bool fast_ = false;
#endif
};

}  // namespace kqx
