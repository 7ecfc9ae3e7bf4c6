// Writes a stereo WAV file: 16-bit PCM or 32-bit IEEE float (format tag 3). The header is
// written for the expected length and rewritten at close when the length came out different.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kqx {

enum class SampleFormat { S16, F32 };

class WavWriter {
 public:
  ~WavWriter();
  // Creates the file and writes the header for `frames` frames (0 when not yet known).
  bool open(const std::string& path, SampleFormat format, std::uint32_t frames, int sampleRate);
  bool writeS16(const std::int16_t* samples, std::size_t count);
  bool writeF32(const float* samples, std::size_t count);
  // Flushes and closes; false if anything failed to reach the file.
  bool close();

 private:
  bool writeHeader(std::uint32_t frames);

  std::FILE* file_ = nullptr;
  bool ok_ = true;
  SampleFormat format_ = SampleFormat::S16;
  int sampleRate_ = 0;
  std::uint32_t headerFrames_ = 0;
  std::uint64_t samplesWritten_ = 0;
};

}  // namespace kqx
