// A sound device for deterministic tests: the play cursor moves only when the test moves it
// (from the start of each new ring), the ring can be made to report itself lost, and the test can
// wait until the output's feeder has read the cursor it set. One TestDevice serves one output;
// `factory` hands it out by reference so that the test keeps access to it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "audio/ring_memory.h"
#include "audio/sound_device.h"

namespace kqx {

class TestDevice final : public SoundDevice {
 public:
  // What the device does when the output asks for it.
  struct Failures {
    bool create = false;
    bool ring = false;
    bool play = false;
  };

  explicit TestDevice(Failures failures) : failures_(failures) {}
  TestDevice() = default;

  DeviceFactory factory();

  bool create() override;
  bool createRing(std::uint32_t bytes) override;
  DeviceResult lock(std::uint32_t offset, std::uint32_t bytes, RingSpan& span) override;
  void unlock(const RingSpan& span) override;
  bool playLooping() override;
  DeviceResult playCursor(std::uint32_t& cursor) override;
  void restore() override;
  void release() override;

  // Test side.
  void moveCursorTo(std::uint32_t cursor);
  std::uint32_t cursor();
  // The next `count` cursor reads (or span locks) report the ring as lost.
  void loseOnCursorReads(int count);
  void loseOnNextLock();
  // Blocks until the cursor set by the last moveCursorTo has been read at least once.
  void waitUntilCursorRead();
  // A copy of the ring's samples.
  std::vector<std::int16_t> samples();
  int restores();
  int locks();
  bool playing();
  bool released();

 private:
  Failures failures_{};
  std::mutex mutex_;
  std::condition_variable cursorRead_;
  RingMemory ring_;
  std::uint32_t cursor_ = 0;
  bool readSinceMove_ = false;
  int lostReads_ = 0;
  bool lostLock_ = false;
  int restores_ = 0;
  int locks_ = 0;
  bool playing_ = false;
  bool released_ = false;
};

}  // namespace kqx
