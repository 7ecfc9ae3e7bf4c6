// The streaming sound output: a looping 64 KiB ring on a sound device and a feeder thread that,
// every 21 ms or when woken, asks the RenderCallback for exactly the frames the device has played
// since the last refill, converts them to 16-bit samples with the volume and writes them behind
// the play cursor. A refill is heard about one ring length (371 ms) after it was rendered.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/sound_device.h"
#include "player/output.h"
#include "song/silent_tail.h"

namespace kqx {

inline constexpr int kFloatBlockFrames = 16384;  // more than the largest refill, 16376 frames

class AudioOutput final : public Output {
 public:
  // `device` makes the device at every start; when it cannot start and there is a `fallback`,
  // the fallback device is tried. The default is the sound card through PortAudio alone.
  explicit AudioOutput(DeviceFactory device, DeviceFactory fallback = {});
  AudioOutput();
  ~AudioOutput() override;
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Opens the device and starts streaming; false (nothing streamed, no callback) when the device
  // or its ring cannot be made or played. Only on a closed output.
  bool start(RenderCallback callback, void* context) override;
  // Stops the feeder and releases the device. Waits for a refill under way to finish, however
  // long it takes: the device and the lock outlive the feeder.
  void close() override;
  void setVolume(float gain) override;
  void lock() override { outputLock_.lock(); }
  void unlock() override { outputLock_.unlock(); }

  // Byte position, in the stream handed out, of the sound heard now: negative while the silent
  // ring written by start plays, then 4 bytes per frame of the callback's output.
  std::int32_t playPosition();
  // Byte position of the end of what the callback has rendered so far.
  std::int32_t handedPosition();
  // Makes the feeder refill at once.
  void wake();
  bool running() const { return feeder_.joinable(); }
  // Whether the running output plays on the fallback device.
  bool onFallback() const { return onFallback_; }
  // Since the last start: the samples converted, those of them clamped, and how many frames at
  // the end of what was handed out are silent (all samples zero).
  std::int64_t convertedSamples() const { return converted_.load(std::memory_order_relaxed); }
  std::int64_t clampedSamples() const { return clamped_.load(std::memory_order_relaxed); }
  std::int64_t silentFrames() const override {
    return silentFrames_.load(std::memory_order_relaxed);
  }
  // The longest refill (render and conversion) so far, in nanoseconds.
  std::int64_t worstRefillNanoseconds() const {
    return worstRefill_.load(std::memory_order_relaxed);
  }

 private:
  void feed();
  void refill();
  void releaseDevice();
  bool openDevice(const DeviceFactory& factory);

  DeviceFactory factory_;
  DeviceFactory fallback_;
  bool onFallback_ = false;
  std::unique_ptr<SoundDevice> device_;
  RenderCallback callback_ = nullptr;
  void* context_ = nullptr;
  std::atomic<float> volumeScale_{32768.0f};
  std::atomic<int> stopRequested_{0};
  std::thread feeder_;

  // The wake event: auto-reset, waited on with a time-out.
  std::mutex wakeMutex_;
  std::condition_variable wakeSignal_;
  bool woken_ = false;

  std::recursive_mutex outputLock_;
  // Under outputLock_. The byte counts wrap modulo 2^32 like the int32 they stand for (after
  // about 3.4 hours of streaming).
  std::uint32_t writePosition_ = 0;
  std::uint32_t bytesHanded_ = 0;
  std::uint32_t lastPosition_ = 0;
  std::unique_ptr<float[]> floatBlock_;
  std::atomic<std::int64_t> worstRefill_{0};
  // Written by the feeder alone, read by anyone.
  std::atomic<std::int64_t> converted_{0};
  std::atomic<std::int64_t> clamped_{0};
  std::atomic<std::int64_t> silentFrames_{0};
  ZeroRun zeroRun_;  // the feeder's own count behind silentFrames_
};

}  // namespace kqx
