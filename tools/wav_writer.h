// Writes a 44100 Hz stereo WAV file whose length is known before the first sample: 16-bit PCM
// or 32-bit IEEE float (format tag 3).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kqx {

enum class SampleFormat { S16, F32 };

class WavWriter {
 public:
  ~WavWriter();
  // Creates the file and writes the header for `frames` frames.
  bool open(const std::string& path, SampleFormat format, std::uint32_t frames, int sampleRate);
  bool writeS16(const std::int16_t* samples, std::size_t count);
  bool writeF32(const float* samples, std::size_t count);
  // Flushes and closes; false if anything failed to reach the file.
  bool close();

 private:
  std::FILE* file_ = nullptr;
  bool ok_ = true;
};

}  // namespace kqx
