// Writes the rendered stereo frames through libsndfile: WAV (s16, s24, f32), 16-bit FLAC or
// headerless little-endian PCM. The output is a seekable file, or memory that is handed to a
// stream at close (for stdout), so the header always holds the exact length, also when that
// length was not known before rendering.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kqx {

enum class FileFormat { S16, S24, F32, Flac, Raw };

// "s16" ... "raw"; nullopt for anything else.
std::optional<FileFormat> fileFormatNamed(const std::string& name);
// From the output's extension: .flac is FLAC, .raw raw 16-bit PCM, anything else s16 WAV.
FileFormat fileFormatForPath(const std::string& path);

class AudioFileWriter {
 public:
  AudioFileWriter();
  ~AudioFileWriter();
  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  // Creates `path` (false when it cannot); `stream` instead when non-null.
  bool open(const std::string& path, std::ostream* stream, FileFormat format, int sampleRate);
  // s16 and FLAC take the output conversion's samples; s24 and f32 the float frames.
  bool writeS16(const std::int16_t* samples, std::size_t frames);
  bool writeFloat(const float* samples, std::size_t frames);
  // Finishes the header and closes; false if anything failed to reach the file.
  bool close();

 private:
  friend struct VirtualIo;

  // libsndfile writes through VirtualIo to `file_`, or to `memory_` at `at_`.
  std::FILE* file_ = nullptr;
  std::vector<char> memory_;
  std::int64_t at_ = 0;
  void* sndfile_ = nullptr;
  std::ostream* stream_ = nullptr;
  bool ok_ = true;
};

}  // namespace kqx
