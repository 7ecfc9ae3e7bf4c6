// The sound card through PortAudio: an output stream on the default device (or one named)
// whose callback plays the ring from the play cursor onwards and moves the cursor on.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "audio/ring_memory.h"
#include "audio/sound_device.h"

namespace kqx {

class PortAudioDevice final : public SoundDevice {
 public:
  // `name`: a device name as portAudioOutputs lists it; empty for the default output device.
  explicit PortAudioDevice(std::string name = {}) : name_(std::move(name)) {}
  ~PortAudioDevice() override;
  bool create() override;
  bool createRing(std::uint32_t bytes) override;
  DeviceResult lock(std::uint32_t offset, std::uint32_t bytes, RingSpan& span) override;
  void unlock(const RingSpan&) override { ring_.unlock(); }
  bool playLooping() override;
  DeviceResult playCursor(std::uint32_t& cursor) override;
  void restore() override {}
  void release() override;

  // The stream's callback, on PortAudio's audio thread: copies from the ring at the cursor
  // and moves the cursor on, nothing else.
  static int play(const void* input, void* output, unsigned long frames, const void* timeInfo,
                  unsigned long flags, void* self);

 private:
  std::string name_;
  bool initialised_ = false;
  int device_ = -1;
  void* stream_ = nullptr;
  RingMemory ring_;
  std::atomic<std::uint32_t> cursor_{0};
};

std::unique_ptr<SoundDevice> makePortAudioDevice();
// Makes the output device of that exact name at every start.
DeviceFactory portAudioDeviceNamed(const std::string& name);

struct OutputDeviceName {
  std::string name;
  bool isDefault = false;
};
// PortAudio's output devices in its own order; empty when PortAudio cannot start.
std::vector<OutputDeviceName> portAudioOutputs();

}  // namespace kqx
