// Writes the rendered stereo frames through libsndfile in the container the output asks for:
// WAV (RF64 when the data cannot fit 4 GiB), FLAC, headerless little-endian PCM, Ogg Vorbis,
// Ogg Opus or MP3. The output is a seekable file, or memory that is handed to a stream at close
// (for stdout), so the header always holds the exact length, also when that length was not
// known before rendering. FLAC, Ogg Vorbis and Opus files get ReplayGain track tags measured
// from the samples written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kqx {

class LoudnessMeter;

enum class Container { Wav, Flac, Raw, Vorbis, Opus, Mp3 };

// What the file holds: the output conversion's 16-bit samples, or the float frames as 24-bit
// samples or as floats. The lossy encoders are fed the 16-bit samples.
enum class SampleFormat { S16, S24, F32 };

struct OutputFormat {
  Container container = Container::Wav;
  SampleFormat sample = SampleFormat::S16;
};

// The container named by an output's extension (any case); nullopt for any other name.
std::optional<Container> containerForPath(const std::string& path);
const char* extensionOf(Container container);  // ".wav", ...
const char* nameOf(Container container);       // "WAV", ...

// The output format from the container the extension chose (nullopt: none, as for stdout) and
// the --format name (null: not given). --format decides the samples, or names the container,
// which then wins over the extension's. nullopt with `error` set for an unknown name or samples
// the container cannot hold ("a FLAC file cannot hold f32").
std::optional<OutputFormat> chooseOutputFormat(std::optional<Container> container,
                                               const std::string* formatName, std::string& error);

// The rate a container is written at without --rate, and whether it can be written at `rate`.
int defaultRate(Container container);
bool rateSupported(Container container, int rate);
std::string supportedRates(Container container);  // for the message when it is not

// A WAV file's sizes are 32-bit; past them the file is written as RF64. With a length that is
// only an upper bound the file starts as RF64 and becomes a plain WAV at close if it fits.
enum class WavHeader { Riff, Rf64, Rf64IfLarge };
inline constexpr std::uint64_t kRiffLimit = 0xFFFFFFFF;  // the largest RIFF chunk size
inline constexpr std::uint64_t kWavHeaderRoom = 1024;    // more than libsndfile's WAV header
WavHeader wavHeaderFor(std::uint64_t frames, bool exact, SampleFormat sample);

class AudioFileWriter {
 public:
  AudioFileWriter();
  ~AudioFileWriter();
  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  // Writes to `file` (opened for reading and writing, kept open), or to `stream` at close when
  // `file` is null. False when libsndfile refuses the format; reason() says why.
  bool open(std::FILE* file, std::ostream* stream, const OutputFormat& format, int sampleRate,
            WavHeader header = WavHeader::Riff);
  // S16 takes the output conversion's samples, S24 and F32 the float frames.
  bool writeS16(const std::int16_t* samples, std::size_t frames);
  bool writeFloat(const float* samples, std::size_t frames);
  // Finishes the header, tags the file, and flushes; false if anything failed to reach the file.
  bool close();
  // Why the last call failed: the system's reason when a write failed ("no space left on device").
  std::string reason() const;

 private:
  friend struct VirtualIo;

  // libsndfile writes through VirtualIo to `file_`, or to `memory_` at `at_`.
  std::FILE* file_ = nullptr;
  std::vector<char> memory_;
  std::int64_t at_ = 0;
  void* sndfile_ = nullptr;
  std::ostream* stream_ = nullptr;
  bool ok_ = true;
  bool lossy_ = false;
  Container container_ = Container::Wav;
  std::unique_ptr<LoudnessMeter> meter_;  // for the tags; null when the container takes none
  std::vector<float> floats_;             // the 16-bit samples handed to a lossy encoder
  int writeError_ = 0;                    // errno of the first failed write
  std::string formatError_;               // libsndfile's message when open failed
  std::string tagError_;

  bool writeTags();
};

}  // namespace kqx
