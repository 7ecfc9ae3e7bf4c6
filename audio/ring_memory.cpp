/*
 * Keeps a looping ring of 16-bit samples in one heap array and maps byte offsets onto it modulo
 * its size. A writer fills the spans from lock and then calls unlock, whose release increment
 * pairs with the acquire load in read.
 */
#include "audio/ring_memory.h"

#include <algorithm>
#include <cstring>

namespace kqx {

void RingMemory::create(std::uint32_t bytes) {
  // Rounds down to whole 4-byte stereo frames, so 10 bytes become 8.
  bytes_ = bytes & ~3u;
  samples_ = std::make_unique<std::int16_t[]>(bytes_ / 2);  // zeroed: silence
}

void RingMemory::release() {
  samples_.reset();
  bytes_ = 0;
}

void RingMemory::lock(std::uint32_t offset, std::uint32_t bytes, RingSpan& span) {
  span = RingSpan{};
  if (bytes_ == 0) return;
  offset %= bytes_;
  bytes = std::min(bytes, bytes_);
  // In a 16-byte ring, offset 12 with 8 bytes gives 4 bytes here and 4 from the start.
  const std::uint32_t first = std::min(bytes, bytes_ - offset);
  span.first = samples_.get() + offset / 2;
  span.firstBytes = first;
  if (first < bytes) {
    span.second = samples_.get();
    span.secondBytes = bytes - first;
  }
}

void RingMemory::read(std::uint32_t offset, std::uint32_t bytes, std::uint8_t* out) const {
  published_.load(std::memory_order_acquire);
  const auto* base = reinterpret_cast<const std::uint8_t*>(samples_.get());
  while (bytes > 0) {
    // Needs a ring of nonzero size, since the modulo divides by it.
    offset %= bytes_;
    const std::uint32_t n = std::min(bytes, bytes_ - offset);
    std::memcpy(out, base + offset, n);
    out += n;
    offset += n;
    bytes -= n;
  }
}

}  // namespace kqx
