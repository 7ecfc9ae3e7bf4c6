#include "fuzz_check.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kqx::fuzz {

std::uint32_t readLe(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= std::uint32_t(p[i]) << (8 * i);
  return v;
}

void fail(const char* target, const char* what, long long a, long long b) {
  std::fprintf(stderr, "%s: %s (%lld, %lld)\n", target, what, a, b);
  std::abort();
}

void requireFinite(const char* target, const float* samples, std::size_t count,
                   std::int64_t frame) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(samples[i])) {
      std::fprintf(stderr, "%s: sample %zu of the call at frame %lld is %f\n", target, i,
                   static_cast<long long>(frame), double(samples[i]));
      std::abort();
    }
  }
}

}  // namespace kqx::fuzz
