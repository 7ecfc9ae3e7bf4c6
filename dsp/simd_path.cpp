/*
 * Picks the instruction set for the lane routines and reports the lane limits that go with it. The
 * choice sits in one process-wide atomic, filled by the first simdPath() call or by setSimdPath(),
 * and both consult simdPathAvailable(). The limits are looked up from the current path at each
 * call, so one obtained before a switch may not fit afterwards.
 */
#include "dsp/simd_path.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "dsp/lane_kernels.h"

namespace kqx {
namespace {

// Narrowest first: initialPath() keeps the last available entry, so this order decides the
// default.
constexpr SimdPath kPaths[] = {SimdPath::sse2, SimdPath::avx2, SimdPath::avx512};

SimdPath initialPath() {
  const char* wanted = std::getenv("KQX_SIMD");
  for (const SimdPath path : kPaths) {
    // An unset variable gives null, which strcmp must not receive; an unknown name matches no
    // entry and leaves the default.
    if (wanted != nullptr && std::strcmp(wanted, simdPathName(path)) == 0 &&
        simdPathAvailable(path)) {
      return path;
    }
  }
  SimdPath widest = SimdPath::sse2;
  for (const SimdPath path : kPaths) {
    if (simdPathAvailable(path)) widest = path;
  }
  return widest;
}

// -1 until the first use. Threads racing at the first use compute the same value, so there is
// nothing to guard (and no lock on the render path).
std::atomic<int> chosen{-1};

}  // namespace

bool simdPathAvailable(SimdPath path) {
  switch (path) {
    case SimdPath::sse2:
      return true;
    case SimdPath::avx2:
#if defined(KQX_HAVE_AVX2_LANES)
      return __builtin_cpu_supports("avx2") != 0;
#else
      return false;
#endif
    case SimdPath::avx512:
#if defined(KQX_HAVE_AVX512_LANES)
      return __builtin_cpu_supports("avx512f") != 0;
#else
      return false;
#endif
  }
  return false;
}

SimdPath simdPath() {
  // Relaxed order suffices because the integer is the whole state and publishes no other data.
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
  switch (simdPath()) {
    case SimdPath::avx512:
      return avx512::kMaxLanes;
    case SimdPath::avx2:
      return avx2::kMaxLanes;
    default:
      return sse2::kMaxLanes;
  }
}

int maxNoiseLanesOnPath() {
  switch (simdPath()) {
    case SimdPath::avx512:
      return avx512::kMaxNoiseLanes;
    case SimdPath::avx2:
      return avx2::kMaxNoiseLanes;
    default:
      return sse2::kMaxNoiseLanes;
  }
}

// These strings are also the values KQX_SIMD is matched against, exactly and case-sensitively.
const char* simdPathName(SimdPath path) {
  switch (path) {
    case SimdPath::avx512:
      return "avx512";
    case SimdPath::avx2:
      return "avx2";
    default:
      return "sse2";
  }
}

}  // namespace kqx
