#include "audio/test_device.h"

namespace kqx {

namespace {

// Owns nothing: the test keeps the TestDevice alive for as long as the output uses it.
class BorrowedDevice final : public SoundDevice {
 public:
  explicit BorrowedDevice(TestDevice& device) : device_(device) {}
  bool create() override { return device_.create(); }
  bool createRing(std::uint32_t bytes) override { return device_.createRing(bytes); }
  DeviceResult lock(std::uint32_t offset, std::uint32_t bytes, RingSpan& span) override {
    return device_.lock(offset, bytes, span);
  }
  void unlock(const RingSpan& span) override { device_.unlock(span); }
  bool playLooping() override { return device_.playLooping(); }
  DeviceResult playCursor(std::uint32_t& cursor) override { return device_.playCursor(cursor); }
  void restore() override { device_.restore(); }
  void release() override { device_.release(); }

 private:
  TestDevice& device_;
};

}  // namespace

DeviceFactory TestDevice::factory() {
  // Destroying the wrapper leaves this object intact, so its counters and flags can still be
  // queried afterwards.
  return [this] { return std::make_unique<BorrowedDevice>(*this); };
}

bool TestDevice::create() {
  std::lock_guard<std::mutex> lock(mutex_);
  released_ = false;
  return !failures_.create;
}

bool TestDevice::createRing(std::uint32_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failures_.ring) return false;
  ring_.create(bytes);
  cursor_ = 0;  // a new ring plays from its start, as a device's does
  return true;
}

DeviceResult TestDevice::lock(std::uint32_t offset, std::uint32_t bytes, RingSpan& span) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts attempts, including those that end in Lost or Failed.
  ++locks_;
  if (lostLock_) {
    // One-shot: the next attempt reaches the ring without any call to restore.
    lostLock_ = false;
    return DeviceResult::Lost;
  }
  if (!ring_.exists()) return DeviceResult::Failed;
  ring_.lock(offset, bytes, span);
  return DeviceResult::Ok;
}

void TestDevice::unlock(const RingSpan&) {
  // Takes no mutex; the ring's counter is atomic.
  ring_.unlock();
}

bool TestDevice::playLooping() {
  std::lock_guard<std::mutex> lock(mutex_);
  playing_ = !failures_.play;
  return playing_;
}

DeviceResult TestDevice::playCursor(std::uint32_t& cursor) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A lost read neither sets the cursor nor wakes the waiter: after loseOnCursorReads(2), the
  // third read is the first to do both.
  if (lostReads_ > 0) {
    --lostReads_;
    return DeviceResult::Lost;
  }
  cursor = cursor_;
  readSinceMove_ = true;
  cursorRead_.notify_all();
  return DeviceResult::Ok;
}

void TestDevice::restore() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++restores_;
}

void TestDevice::release() {
  std::lock_guard<std::mutex> lock(mutex_);
  // From here samples() returns an empty vector, while the lock and restore counts are kept.
  ring_.release();
  playing_ = false;
  released_ = true;
}

void TestDevice::moveCursorTo(std::uint32_t cursor) {
  std::lock_guard<std::mutex> lock(mutex_);
  cursor_ = cursor;
  // Cleared under the same lock as the new position, so a read of the old cursor cannot satisfy
  // the wait.
  readSinceMove_ = false;
}

std::uint32_t TestDevice::cursor() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cursor_;
}

void TestDevice::loseOnCursorReads(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  lostReads_ = count;
}

void TestDevice::loseOnNextLock() {
  std::lock_guard<std::mutex> lock(mutex_);
  lostLock_ = true;
}

void TestDevice::waitUntilCursorRead() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Waiting gives up the mutex, which playCursor needs to set the flag. If the read has already
  // happened, this returns at once.
  cursorRead_.wait(lock, [this] { return readSinceMove_; });
}

std::vector<std::int16_t> TestDevice::samples() {
  // Held during the copy so that release cannot free the array meanwhile.
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::int16_t> out(ring_.size() / 2);
  if (ring_.exists()) ring_.read(0, ring_.size(), reinterpret_cast<std::uint8_t*>(out.data()));
  return out;
}

int TestDevice::restores() {
  std::lock_guard<std::mutex> lock(mutex_);
  return restores_;
}

int TestDevice::locks() {
  std::lock_guard<std::mutex> lock(mutex_);
  return locks_;
}

bool TestDevice::playing() {
  std::lock_guard<std::mutex> lock(mutex_);
  return playing_;
}

bool TestDevice::released() {
  std::lock_guard<std::mutex> lock(mutex_);
  return released_;
}

}  // namespace kqx
