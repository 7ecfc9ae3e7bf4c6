/*
 * Keeps the callback set between start and close, and runs it on the thread that calls pull.
 */
#include "song/offline_output.h"

#include <algorithm>

namespace kqx {

bool OfflineOutput::start(RenderCallback callback, void* context) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  callback_ = callback;
  context_ = context;
  volume_ = 1.0f;
  return callback_ != nullptr;
}

void OfflineOutput::close() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  callback_ = nullptr;
  context_ = nullptr;
}

void OfflineOutput::setVolume(float gain) {
  volume_ = gain;
}

void OfflineOutput::pull(float* block, int frames) {
  // The mutex is recursive, so a thread already holding lock() can still pull.
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (callback_ == nullptr) {
    // A negative count becomes 0 before the cast, which would otherwise make it huge.
    std::fill(block, block + 2 * std::size_t(std::max(frames, 0)), 0.0f);
    return;
  }
  callback_(context_, block, frames);
}

}  // namespace kqx
