#include "tools/interrupt_guard.h"

#include <atomic>
#include <csignal>

namespace kqx {

namespace {

// Read by every rendering thread of a batch; lock-free, so the handler may set it.
std::atomic<int> raised{0};
static_assert(std::atomic<int>::is_always_lock_free);

void onSignal(int) {
  raised = 1;
}

}  // namespace

InterruptGuard::InterruptGuard(std::initializer_list<int> signals) {
  raised = 0;
  struct sigaction action {};
  action.sa_handler = &onSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : signals) {
    if (count_ == kMaxSignals) break;
    signals_[count_] = signal;
    sigaction(signal, &action, &saved_[count_]);
    ++count_;
  }
}

InterruptGuard::~InterruptGuard() {
  for (int i = 0; i < count_; ++i) sigaction(signals_[i], &saved_[i], nullptr);
}

bool InterruptGuard::interrupted() {
  return raised != 0;
}

}  // namespace kqx
