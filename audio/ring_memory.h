// The ring's samples in ordinary memory, for devices that play from a buffer of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/sound_device.h"

namespace kqx {

class RingMemory {
 public:
  void create(std::uint32_t bytes);
  void release();
  bool exists() const { return samples_ != nullptr; }
  std::uint32_t size() const { return bytes_; }

  // Offsets are taken modulo the ring; a span longer than the ring is cut to its size.
  void lock(std::uint32_t offset, std::uint32_t bytes, RingSpan& span);
  // Publishes what was written into the span to the thread that reads the ring.
  void unlock() { published_.fetch_add(1, std::memory_order_release); }

  // Copies `bytes` bytes starting at `offset` into `out`, wrapping at the end (reader side).
  void read(std::uint32_t offset, std::uint32_t bytes, std::uint8_t* out) const;

 private:
  std::unique_ptr<std::int16_t[]> samples_;
  std::uint32_t bytes_ = 0;
  std::atomic<std::uint32_t> published_{0};
};

}  // namespace kqx
