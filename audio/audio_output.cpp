/*
 * Keeps a looping ring of 16-bit sound filled just behind the device's play cursor. start silences
 * the ring, sets it playing and then launches the feeder thread; feed waits for a time-out or a
 * wake and calls refill, which renders floats through the callback, converts them and moves the
 * write position up to the cursor. outputLock_ is held while the callback runs, so a caller
 * holding lock() keeps rendering out. close joins the feeder before it releases the device that
 * refill uses.
 */
#include "audio/audio_output.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>

#include "audio/portaudio_device.h"
#include "song/convert_block.h"

namespace kqx {

namespace {

constexpr auto kFeederPeriod = std::chrono::milliseconds(21);
constexpr std::uint32_t kRefillGranule = 32;   // bytes: 8 frames
constexpr std::uint32_t kRecentSpan = 0x4000;  // playPosition trusts a cursor this close
// Counting from one ring below zero puts the first rendered byte at position 0, heard after one
// silent lap. With the cursor at 4096 before any refill, playPosition gives -65536 + 4096 =
// -61440.
constexpr std::uint32_t kSilentRing = std::uint32_t(0) - kRingBytes;  // -65536

std::int32_t asInt32(std::uint32_t v) {
  return static_cast<std::int32_t>(v);  // modular since C++20
}

// The feeder should win against the UI for the processor. Real-time scheduling needs a right
// that ordinary users may lack; without it the feeder keeps normal priority.
void raisePriority(std::thread& thread) {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  pthread_setschedparam(thread.native_handle(), SCHED_FIFO, &param);
}

}  // namespace

AudioOutput::AudioOutput(DeviceFactory device, DeviceFactory fallback)
    : factory_(std::move(device)),
      fallback_(std::move(fallback)),
      floatBlock_(std::make_unique<float[]>(2 * kFloatBlockFrames)) {}

AudioOutput::AudioOutput() : AudioOutput(&makePortAudioDevice) {}

AudioOutput::~AudioOutput() {
  close();
}

bool AudioOutput::start(RenderCallback callback, void* context) {
  if (running()) return false;
  {
    std::lock_guard<std::recursive_mutex> guard(outputLock_);
    callback_ = callback;
    context_ = context;
    writePosition_ = 0;
    bytesHanded_ = lastPosition_ = kSilentRing;
    std::fill(floatBlock_.get(), floatBlock_.get() + 2 * kFloatBlockFrames, 0.0f);
    stopRequested_.store(0, std::memory_order_relaxed);
    converted_.store(0, std::memory_order_relaxed);
    clamped_.store(0, std::memory_order_relaxed);
    silentFrames_.store(0, std::memory_order_relaxed);
    zeroRun_ = ZeroRun{};
    {
      // The last close may have left woken_ set, which would make the new feeder skip its first
      // wait.
      std::lock_guard<std::mutex> wakeGuard(wakeMutex_);
      woken_ = false;
    }

    onFallback_ = false;
    if (!openDevice(factory_)) {
      if (!fallback_ || !openDevice(fallback_)) return false;
      onFallback_ = true;
    }
    // This replaces any volume set earlier, so setVolume has to follow start to last.
    volumeScale_.store(32768.0f, std::memory_order_relaxed);
  }
  feeder_ = std::thread(&AudioOutput::feed, this);
  raisePriority(feeder_);
  return true;
}

// Creates the device and its ring, writes the ring silent and starts it playing; on any failure
// releases what exists.
bool AudioOutput::openDevice(const DeviceFactory& factory) {
  device_ = factory ? factory() : nullptr;
  if (!device_ || !device_->create() || !device_->createRing(kRingBytes)) {
    releaseDevice();
    return false;
  }
  RingSpan span;
  if (device_->lock(0, kRingBytes, span) != DeviceResult::Ok) {
    releaseDevice();
    return false;
  }
  std::fill(span.first, span.first + span.firstBytes / 2, std::int16_t(0));
  if (span.second != nullptr)
    std::fill(span.second, span.second + span.secondBytes / 2, std::int16_t(0));
  device_->unlock(span);
  if (!device_->playLooping()) {
    releaseDevice();
    return false;
  }
  return true;
}

void AudioOutput::close() {
  // The flag goes up before the wake, so the woken feeder sees it and leaves without another
  // refill.
  stopRequested_.store(1, std::memory_order_release);
  wake();
  // Never with the lock held: the feeder may be waiting for it to finish its refill.
  if (feeder_.joinable()) feeder_.join();
  std::lock_guard<std::recursive_mutex> guard(outputLock_);
  releaseDevice();
  callback_ = nullptr;
  context_ = nullptr;
}

void AudioOutput::releaseDevice() {
  if (device_) device_->release();
  device_.reset();
}

void AudioOutput::setVolume(float gain) {
  volumeScale_.store(volumeScaleFor(gain), std::memory_order_relaxed);
}

void AudioOutput::wake() {
  {
    // Setting woken_ under the mutex keeps a wake that arrives between two waits; several before
    // the next wait merge into one refill.
    std::lock_guard<std::mutex> guard(wakeMutex_);
    woken_ = true;
  }
  wakeSignal_.notify_one();
}

std::int32_t AudioOutput::playPosition() {
  std::lock_guard<std::recursive_mutex> guard(outputLock_);
  std::uint32_t cursor = 0;
  if (device_ && device_->playCursor(cursor) == DeviceResult::Ok) {
    // d is how far the cursor has run past the end of the last refill. From 0x4000 bytes (4096
    // frames, about 93 ms) upwards it is not used, and the last known position is returned again.
    const std::uint32_t d = (cursor + kRingBytes - writePosition_) % kRingBytes;
    if (d < kRecentSpan) lastPosition_ = bytesHanded_ + d;
  }
  return asInt32(lastPosition_);
}

std::int32_t AudioOutput::handedPosition() {
  std::lock_guard<std::recursive_mutex> guard(outputLock_);
  return asInt32(bytesHanded_ + kRingBytes);
}

void AudioOutput::feed() {
  while (stopRequested_.load(std::memory_order_acquire) == 0) {
    {
      std::unique_lock<std::mutex> wait(wakeMutex_);
      wakeSignal_.wait_for(wait, kFeederPeriod, [this] { return woken_; });
      woken_ = false;
    }
    // A close that woke us wants no further refill.
    if (stopRequested_.load(std::memory_order_acquire) != 0) break;
    std::lock_guard<std::recursive_mutex> guard(outputLock_);
    refill();
  }
}

void AudioOutput::refill() {
  for (;;) {
    std::uint32_t cursor = 0;
    DeviceResult read;
    while ((read = device_->playCursor(cursor)) == DeviceResult::Lost) device_->restore();
    if (read != DeviceResult::Ok) return;
    // Rounding down to 32 bytes keeps the target on a frame boundary and never ahead of the
    // cursor. With the cursor at 1000 and writePosition_ at 65504, target is 992 and n is 992 +
    // 65536 - 65504 = 1024 bytes, or 256 frames. n is at most 65504, so the frames fit
    // floatBlock_.
    const std::uint32_t target = (cursor % kRingBytes) & ~(kRefillGranule - 1);
    const std::uint32_t n = (target + kRingBytes - writePosition_) % kRingBytes;
    if (n == 0) return;
    // Both positions move on whatever the lock returns, so a span that is lost or refused still
    // counts and playPosition stays in step with the cursor.
    bytesHanded_ += n;
    RingSpan span;
    const DeviceResult locked = device_->lock(writePosition_, n, span);
    writePosition_ = target;
    if (locked == DeviceResult::Lost) {
      // That span stays as it was; the next pass starts from a fresh cursor reading.
      device_->restore();
      continue;
    }
    if (locked != DeviceResult::Ok) return;

    const auto began = std::chrono::steady_clock::now();
    const int frames = static_cast<int>(n / kBytesPerFrame);
    callback_(context_, floatBlock_.get(), frames);
    // One reading gives both parts of a wrapped span the same volume; taken after the callback, it
    // includes a change made during rendering.
    const float scale = volumeScale_.load(std::memory_order_relaxed);
    int clamped =
        convertBlock(floatBlock_.get(), span.first, static_cast<int>(span.firstBytes / 2), scale);
    zeroRun_.add(span.first, static_cast<int>(span.firstBytes / kBytesPerFrame), INT64_MAX);
    if (span.second != nullptr) {
      // The second part continues where the first stopped: one float per 2-byte sample, so a first
      // part of 32 bytes used 16 floats.
      clamped += convertBlock(floatBlock_.get() + span.firstBytes / 2, span.second,
                              static_cast<int>(span.secondBytes / 2), scale);
      zeroRun_.add(span.second, static_cast<int>(span.secondBytes / kBytesPerFrame), INT64_MAX);
    }
    converted_.store(converted_.load(std::memory_order_relaxed) + 2 * frames,
                     std::memory_order_relaxed);
    clamped_.store(clamped_.load(std::memory_order_relaxed) + clamped, std::memory_order_relaxed);
    silentFrames_.store(zeroRun_.frames, std::memory_order_relaxed);
    device_->unlock(span);
    const std::int64_t took = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now() - began)
                                  .count();
    if (took > worstRefill_.load(std::memory_order_relaxed))
      worstRefill_.store(took, std::memory_order_relaxed);
    return;
  }
}

}  // namespace kqx
