// Runs a test body on every lane path this build and this processor offer.
#pragma once

#include <vector>

#include "dsp/simd_path.h"

namespace kqx::test {

inline std::vector<SimdPath> availableSimdPaths() {
  std::vector<SimdPath> paths;
  for (const SimdPath p : {SimdPath::sse2, SimdPath::avx2, SimdPath::avx512}) {
    if (simdPathAvailable(p)) paths.push_back(p);
  }
  return paths;
}

// Selects a path for the scope and restores the previous one.
class ScopedSimdPath {
 public:
  explicit ScopedSimdPath(SimdPath path) : saved_(simdPath()) { setSimdPath(path); }
  ~ScopedSimdPath() { setSimdPath(saved_); }
  ScopedSimdPath(const ScopedSimdPath&) = delete;
  ScopedSimdPath& operator=(const ScopedSimdPath&) = delete;

 private:
  SimdPath saved_;
};

}  // namespace kqx::test
