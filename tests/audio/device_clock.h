// The test device's play cursor, moved by the test from where it stands (a new ring's starts at
// 0): the feeder refills on its own thread from the cursor it reads, and the test never waits on
// the wall clock.
#pragma once

#include <cstdint>

#include "audio/audio_output.h"
#include "audio/sound_device.h"
#include "audio/test_device.h"

namespace kqx::test {

class DeviceClock {
 public:
  DeviceClock(TestDevice& device, AudioOutput& output) : device_(device), output_(output) {}

  // Plays `frames` more and wakes the feeder, without waiting for the refill: the test acts
  // while it renders. The previous move has been read first, so the feeder is never more than
  // one move behind (and never a whole ring).
  void play(std::uint32_t frames) {
    if (output_.running()) {
      output_.wake();  // a feeder started since the last move has not been woken yet
      device_.waitUntilCursorRead();
    }
    move(frames);
  }
  // Plays `frames` more and returns once the feeder's refill of them is done.
  void playAndRefill(std::uint32_t frames) {
    move(frames);
    if (!output_.running()) return;
    device_.waitUntilCursorRead();
    output_.lock();  // held by the feeder through the refill that read the cursor
    output_.unlock();
  }

 private:
  void move(std::uint32_t frames) {
    device_.moveCursorTo((device_.cursor() + frames * kBytesPerFrame) % kRingBytes);
    output_.wake();
  }

  TestDevice& device_;
  AudioOutput& output_;
};

}  // namespace kqx::test
