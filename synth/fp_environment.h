// Saves the caller's floating-point environment, sets round-to-nearest with every exception
// masked, and restores the caller's environment on scope exit.
#pragma once

#include <cfenv>

namespace kqx {

class FpEnvironmentGuard {
 public:
  FpEnvironmentGuard() {
    std::feholdexcept(&saved_);
    std::fesetround(FE_TONEAREST);
  }
  ~FpEnvironmentGuard() { std::fesetenv(&saved_); }
  FpEnvironmentGuard(const FpEnvironmentGuard&) = delete;
  FpEnvironmentGuard& operator=(const FpEnvironmentGuard&) = delete;

 private:
  std::fenv_t saved_{};
};

}  // namespace kqx
