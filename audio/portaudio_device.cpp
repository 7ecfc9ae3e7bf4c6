/*
 * Plays the ring through a PortAudio output stream. create starts PortAudio and picks the device,
 * createRing makes the ring and opens the stream, and playLooping starts it, in that order. From
 * then on PortAudio's thread runs play, which copies from the ring and advances cursor_; the
 * feeder reads that cursor to learn which bytes it may write again.
 */
#include "audio/portaudio_device.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <portaudio.h>
#include <unistd.h>

namespace kqx {

namespace {

// ALSA reports every card it cannot open on stderr while PortAudio probes the devices; a player
// that falls back to another device has no use for those lines.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// The JACK client library that PortAudio probes writes to stderr directly when no JACK server
// runs; stderr is pointed at /dev/null for the probe only.
PaError initialiseQuietly() {
  snd_lib_error_set_handler(&quietAlsa);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // saved stays -1 when /dev/null cannot be opened or stderr cannot be duplicated; the probe then
  // runs with stderr untouched and there is nothing to restore.
  const int saved = null >= 0 ? dup(STDERR_FILENO) : -1;
  if (saved >= 0) dup2(null, STDERR_FILENO);
  const PaError result = Pa_Initialize();
  if (saved >= 0) {
    dup2(saved, STDERR_FILENO);
    ::close(saved);
  }
  if (null >= 0) ::close(null);
  return result;
}

int streamCallback(const void* input, void* output, unsigned long frames,
                   const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags flags,
                   void* self);

}  // namespace

PortAudioDevice::~PortAudioDevice() {
  release();
}

namespace {

// The index of the output device called `name` (the default device for ""), or paNoDevice.
int outputDeviceIndex(const std::string& name) {
  if (name.empty()) return Pa_GetDefaultOutputDevice();
  for (int i = 0, n = Pa_GetDeviceCount(); i < n; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info != nullptr && info->maxOutputChannels > 0 && info->name == name) return i;
  }
  return paNoDevice;
}

}  // namespace

bool PortAudioDevice::create() {
  if (initialiseQuietly() != paNoError) return false;
  // Set before the device is looked up, so release still calls Pa_Terminate when no device is
  // found.
  initialised_ = true;
  device_ = outputDeviceIndex(name_);
  return device_ != paNoDevice;
}

bool PortAudioDevice::createRing(std::uint32_t bytes) {
  if (!initialised_ || device_ == paNoDevice) return false;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device_);
  if (info == nullptr) return false;
  ring_.create(bytes);
  cursor_.store(0, std::memory_order_relaxed);
  PaStreamParameters out{};
  out.device = device_;
  out.channelCount = kStreamChannels;
  out.sampleFormat = paInt16;
  // The ring already holds 371 ms; a relaxed device latency spares the sound server underruns.
  out.suggestedLatency = info->defaultHighOutputLatency;
  PaStream* stream = nullptr;
  if (Pa_OpenStream(&stream, nullptr, &out, kStreamRate, paFramesPerBufferUnspecified, paNoFlag,
                    &streamCallback, this) != paNoError) {
    ring_.release();
    return false;
  }
  stream_ = stream;
  return true;
}

DeviceResult PortAudioDevice::lock(std::uint32_t offset, std::uint32_t bytes, RingSpan& span) {
  if (!ring_.exists()) return DeviceResult::Failed;
  ring_.lock(offset, bytes, span);
  return DeviceResult::Ok;
}

bool PortAudioDevice::playLooping() {
  return stream_ != nullptr && Pa_StartStream(stream_) == paNoError;
}

DeviceResult PortAudioDevice::playCursor(std::uint32_t& cursor) {
  if (stream_ == nullptr) return DeviceResult::Failed;
  // The acquire pairs with the release store in play: whoever sees the new cursor knows that the
  // bytes before it have been copied out and may be overwritten.
  cursor = cursor_.load(std::memory_order_acquire);
  return DeviceResult::Ok;
}

void PortAudioDevice::release() {
  // The stream is stopped and closed before the ring goes, because play reads the ring until then.
  // Each field is reset as it is released, so the destructor can call this again after an explicit
  // release without harm.
  if (stream_ != nullptr) {
    Pa_StopStream(stream_);
    Pa_CloseStream(stream_);
    stream_ = nullptr;
  }
  ring_.release();
  if (initialised_) {
    Pa_Terminate();
    initialised_ = false;
  }
  device_ = -1;
}

int PortAudioDevice::play(const void*, void* output, unsigned long frames, const void*,
                          unsigned long, void* self) {
  auto& device = *static_cast<PortAudioDevice*>(self);
  const std::uint32_t bytes = static_cast<std::uint32_t>(frames) * kBytesPerFrame;
  const std::uint32_t cursor = device.cursor_.load(std::memory_order_relaxed);
  device.ring_.read(cursor, bytes, static_cast<std::uint8_t*>(output));
  // The cursor wraps with the ring: in 65536 bytes, 65024 plus 256 frames (1024 bytes) gives 512.
  device.cursor_.store((cursor + bytes) % device.ring_.size(), std::memory_order_release);
  return paContinue;
}

namespace {

// Has the exact callback type Pa_OpenStream expects and passes on to play, which takes plain
// pointers so that the class declaration needs no PortAudio types.
int streamCallback(const void* input, void* output, unsigned long frames,
                   const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags flags,
                   void* self) {
  return PortAudioDevice::play(input, output, frames, timeInfo, flags, self);
}

}  // namespace

std::unique_ptr<SoundDevice> makePortAudioDevice() {
  return std::make_unique<PortAudioDevice>();
}

DeviceFactory portAudioDeviceNamed(const std::string& name) {
  // The lambda holds its own copy of the name, so it can make a device at each start after the
  // caller's string is gone.
  return [name] { return std::make_unique<PortAudioDevice>(name); };
}

std::vector<OutputDeviceName> portAudioOutputs() {
  std::vector<OutputDeviceName> names;
  if (initialiseQuietly() != paNoError) return names;
  const int fallback = Pa_GetDefaultOutputDevice();
  for (int i = 0, n = Pa_GetDeviceCount(); i < n; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info != nullptr && info->maxOutputChannels > 0)
      names.push_back({info->name, i == fallback});
  }
  // Pa_Terminate comes after the loop because the device names belong to PortAudio until they are
  // copied into the list. It balances this function's own Pa_Initialize, so an open device
  // elsewhere keeps PortAudio running.
  Pa_Terminate();
  return names;
}

}  // namespace kqx
