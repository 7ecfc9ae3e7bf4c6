// Prints the floating-point mode once at the start of every test executable: a run whose
// rounding mode or flush-to-zero bits differ from the defaults would not test the real
// arithmetic.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdio>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

class PrintFpMode : public ::testing::Environment {
 public:
  void SetUp() override {
    const int round = std::fegetround();
    const char* name = round == FE_TONEAREST    ? "to nearest"
                       : round == FE_DOWNWARD   ? "downward"
                       : round == FE_UPWARD     ? "upward"
                       : round == FE_TOWARDZERO ? "toward zero"
                                                : "unknown";
#if defined(__SSE__)
    const unsigned csr = _mm_getcsr();
    std::printf("floating point: rounding %s, flush-to-zero %s, denormals-are-zero %s\n", name,
                (csr & 0x8000) ? "on" : "off", (csr & 0x0040) ? "on" : "off");
#else
    std::printf("floating point: rounding %s\n", name);
#endif
  }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new PrintFpMode);

}  // namespace
