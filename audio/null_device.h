// A sound device without sound: its play cursor moves through the ring at 44100 frames per
// second of the monotonic clock, so a machine with no sound card still plays in real time.
#pragma once

#include <chrono>

#include "audio/ring_memory.h"
#include "audio/sound_device.h"

namespace kqx {

class NullDevice final : public SoundDevice {
 public:
  bool create() override { return true; }
  bool createRing(std::uint32_t bytes) override;
  DeviceResult lock(std::uint32_t offset, std::uint32_t bytes, RingSpan& span) override;
  void unlock(const RingSpan&) override { ring_.unlock(); }
  bool playLooping() override;
  DeviceResult playCursor(std::uint32_t& cursor) override;
  void restore() override {}
  void release() override { ring_.release(); }

 private:
  RingMemory ring_;
  bool playing_ = false;
  std::chrono::steady_clock::time_point started_{};
};

std::unique_ptr<SoundDevice> makeNullDevice();

}  // namespace kqx
