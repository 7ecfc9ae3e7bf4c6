// What the Player needs of a sound output: a device that repeatedly asks a RenderCallback for
// frames, a volume, and the lock that the output holds around every callback.
#pragma once

#include <cstdint>

namespace kqx {

// Fills `frames` interleaved stereo float frames at `block`. Called with the output's lock held.
using RenderCallback = void (*)(void* context, float* block, int frames);

class Output {
 public:
  virtual ~Output() = default;
  virtual bool start(RenderCallback callback, void* context) = 0;
  // Returns once no callback is running or will run again.
  virtual void close() = 0;
  virtual void setVolume(float gain) = 0;
  // Recursive: the callback may call back into operations that take it again.
  virtual void lock() = 0;
  virtual void unlock() = 0;
  // How many frames at the end of what was last rendered came out as all-zero 16-bit samples,
  // or -1 when the output does not count them.
  virtual std::int64_t silentFrames() const { return -1; }
};

class OutputLock {
 public:
  explicit OutputLock(Output* output) : output_(output) {
    if (output_) output_->lock();
  }
  ~OutputLock() {
    if (output_) output_->unlock();
  }
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;

 private:
  Output* output_;
};

}  // namespace kqx
