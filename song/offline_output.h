// An Output driven by its caller: `pull` runs the RenderCallback under the lock, exactly as a
// device's feeder would. Used by `kqx render` and by the tests.
#pragma once

#include <mutex>

#include "player/output.h"

namespace kqx {

class OfflineOutput final : public Output {
 public:
  bool start(RenderCallback callback, void* context) override;
  void close() override;
  void setVolume(float gain) override;
  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }

  bool started() const { return callback_ != nullptr; }
  float volume() const { return volume_; }

  // Renders `frames` frames into `block` (interleaved float). Silence when not started.
  void pull(float* block, int frames);

 private:
  std::recursive_mutex mutex_;
  RenderCallback callback_ = nullptr;
  void* context_ = nullptr;
  float volume_ = 1.0f;
};

}  // namespace kqx
