// While a command runs, Ctrl-C and a kill (and a hang-up, where asked) only raise a flag that the
// command's loop looks at, so that it ends its own way: the terminal restored, temporary files
// removed. The signals' previous handling comes back when the guard goes.
#pragma once

#include <signal.h>

#include <initializer_list>

namespace kqx {

class InterruptGuard {
 public:
  explicit InterruptGuard(std::initializer_list<int> signals = {SIGINT, SIGTERM});
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // True once one of the signals came since the guard was made.
  static bool interrupted();

 private:
  static constexpr int kMaxSignals = 4;
  int signals_[kMaxSignals]{};
  struct sigaction saved_[kMaxSignals] {};
  int count_ = 0;
};

}  // namespace kqx
