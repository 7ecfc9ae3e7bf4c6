// What the streaming output needs of a sound device: the default output opened for 16-bit
// stereo at 44100 Hz, a looping ring of samples that plays on its own, spans of that ring to
// write (two regions when a span wraps), and the play cursor. A device may report its ring as
// lost; the output then restores it and tries again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace kqx {

inline constexpr int kStreamRate = 44100;
inline constexpr int kStreamChannels = 2;
inline constexpr std::uint32_t kBytesPerFrame = 4;  // left int16, then right int16
inline constexpr std::uint32_t kRingBytes = 65536;  // 16384 frames, about 371.5 ms

enum class DeviceResult { Ok, Lost, Failed };

// A span of the ring: the first region, and a second one from byte 0 when the span wraps.
struct RingSpan {
  std::int16_t* first = nullptr;
  std::uint32_t firstBytes = 0;
  std::int16_t* second = nullptr;
  std::uint32_t secondBytes = 0;
};

class SoundDevice {
 public:
  virtual ~SoundDevice() = default;
  // Opens the default output device; false when there is none.
  virtual bool create() = 0;
  // Creates the ring of `bytes` bytes in the stream format, silent and not yet playing.
  virtual bool createRing(std::uint32_t bytes) = 0;
  virtual DeviceResult lock(std::uint32_t offset, std::uint32_t bytes, RingSpan& span) = 0;
  virtual void unlock(const RingSpan& span) = 0;
  // Plays the ring over and over from its start.
  virtual bool playLooping() = 0;
  // Byte offset in the ring of the sample being played.
  virtual DeviceResult playCursor(std::uint32_t& cursor) = 0;
  virtual void restore() = 0;
  // Releases the ring, then the device. Safe to call on a device that was never created.
  virtual void release() = 0;
};

using DeviceFactory = std::function<std::unique_ptr<SoundDevice>()>;

}  // namespace kqx
