/*
 * Holds a ring that is never heard and works out the play cursor from the time since playLooping,
 * so no thread has to move it and reading it late loses nothing.
 */
#include "audio/null_device.h"

namespace kqx {

bool NullDevice::createRing(std::uint32_t bytes) {
  ring_.create(bytes);
  return true;
}

DeviceResult NullDevice::lock(std::uint32_t offset, std::uint32_t bytes, RingSpan& span) {
  if (!ring_.exists()) return DeviceResult::Failed;
  ring_.lock(offset, bytes, span);
  return DeviceResult::Ok;
}

bool NullDevice::playLooping() {
  if (!ring_.exists()) return false;
  playing_ = true;
  started_ = std::chrono::steady_clock::now();
  return true;
}

DeviceResult NullDevice::playCursor(std::uint32_t& cursor) {
  if (!ring_.exists()) return DeviceResult::Failed;
  cursor = 0;
  if (!playing_) return DeviceResult::Ok;
  const auto elapsed = std::chrono::steady_clock::now() - started_;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  // Whole frames played; the ring wraps long before 64 bits would.
  const auto frames = static_cast<std::uint64_t>(ns) * kStreamRate / 1000000000u;
  // Truncating to whole frames first keeps the cursor on a frame boundary: after 21 ms, 926.1
  // becomes 926 frames, or byte 3704.
  cursor = static_cast<std::uint32_t>((frames * kBytesPerFrame) % ring_.size());
  return DeviceResult::Ok;
}

std::unique_ptr<SoundDevice> makeNullDevice() {
  return std::make_unique<NullDevice>();
}

}  // namespace kqx
