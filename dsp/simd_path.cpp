#include "dsp/simd_path.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "dsp/lane_kernels.h"

namespace kqx {
namespace {

SimdPath initialPath() {
  const char* wanted = std::getenv("KQX_SIMD");
  if (wanted != nullptr && std::strcmp(wanted, "sse2") == 0) return SimdPath::sse2;
  return simdPathAvailable(SimdPath::avx2) ? SimdPath::avx2 : SimdPath::sse2;
}

// -1 until the first use. Threads racing at the first use compute the same value, so there is
// nothing to guard (and no lock on the render path).
std::atomic<int> chosen{-1};

}  // namespace

bool simdPathAvailable(SimdPath path) {
  if (path == SimdPath::sse2) return true;
#if defined(KQX_HAVE_AVX2_LANES)
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

SimdPath simdPath() {
  int path = chosen.load(std::memory_order_relaxed);
  if (path < 0) {
    path = static_cast<int>(initialPath());
    chosen.store(path, std::memory_order_relaxed);
  }
  return static_cast<SimdPath>(path);
}

bool setSimdPath(SimdPath path) {
  if (!simdPathAvailable(path)) return false;
  chosen.store(static_cast<int>(path), std::memory_order_relaxed);
  return true;
}

int maxLanesOnPath() {
  return simdPath() == SimdPath::avx2 ? avx2::kMaxLanes : sse2::kMaxLanes;
}

int maxNoiseLanesOnPath() {
  return simdPath() == SimdPath::avx2 ? avx2::kMaxNoiseLanes : sse2::kMaxNoiseLanes;
}

const char* simdPathName(SimdPath path) {
  return path == SimdPath::avx2 ? "avx2" : "sse2";
}

}  // namespace kqx
