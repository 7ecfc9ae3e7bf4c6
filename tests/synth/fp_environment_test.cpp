// The floating-point guard around the synthesizer's entry points: audio hosts often run with
// flush-to-zero and denormals-are-zero set, which would change the synthesizer's results where
// values get that small. Inside the guard subnormals are kept; outside it the caller's mode
// comes back.
#include "dsp/fp_environment.h"

#include <gtest/gtest.h>

#include <cfenv>

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>

namespace kqx {
namespace {

TEST(FpEnvironmentGuard, KeepsSubnormalsWhenTheCallerFlushesThem) {
  struct Case {
    const char* name;
    int round;  // the caller's rounding on both units: FE_TONEAREST takes the guard's short way
  };
  const Case cases[] = {{"to nearest", FE_TONEAREST}, {"upward", FE_UPWARD}};
  constexpr unsigned kFlushing = 0x8040;  // flush-to-zero, denormals-are-zero
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned saved = _mm_getcsr();
    const int savedRound = std::fegetround();
    std::fesetround(c.round);
    _mm_setcsr(_mm_getcsr() | kFlushing);
    const unsigned callers = _mm_getcsr();
    volatile float tiny = 3e-39f;  // subnormal
    volatile float half = 0.5f;
    float inside = 0.0f;
    float afterNested = 0.0f;  // inside the outer guard, once a nested one has ended
    {
      FpEnvironmentGuard guard;
      {
        FpEnvironmentGuard nested;
        inside = tiny * half;
      }
      afterNested = tiny * half;
    }
    const unsigned after = _mm_getcsr();
    const float outside = tiny * half;
    _mm_setcsr(saved);
    std::fesetround(savedRound);
    EXPECT_EQ(inside, 1.5e-39f);
    EXPECT_EQ(afterNested, 1.5e-39f);             // the nested guard left the outer's mode
    EXPECT_EQ(outside, 0.0f);                     // the caller's mode was in force
    EXPECT_EQ(after & ~0x3Fu, callers & ~0x3Fu);  // its mode back (the flags may differ)
  }
}

}  // namespace
}  // namespace kqx

#endif
