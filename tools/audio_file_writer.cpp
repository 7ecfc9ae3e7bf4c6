/*
 * Encodes stereo frames through libsndfile, which reads and writes its output through callbacks
 * that lead either to an open file or to a buffer in memory. The free functions settle container,
 * sample type, rate and WAV header kind beforehand; the writer is then opened, fed frames and
 * closed, in that order. A failed write clears a shared success flag that later writes and the
 * close carry on. Closing lets libsndfile complete its header first, then adds the loudness tags,
 * and for a stream sends the whole buffer last.
 */
#include "tools/audio_file_writer.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "tools/loudness_meter.h"
#include "tools/song_input.h"
#include "tools/track_gain_tags.h"

namespace kqx {

// The callbacks libsndfile uses in place of its own file access. `user` is the AudioFileWriter
// that open() passed; a non-null file_ selects the file, otherwise memory_ acts as the file and
// at_ as its position.
struct VirtualIo {
  static sf_count_t length(void* user) {
    AudioFileWriter& w = *static_cast<AudioFileWriter*>(user);
    if (w.file_ == nullptr) return sf_count_t(w.memory_.size());
    // Measuring the length moves the file position, so it is saved and put back; without that the
    // next write would land at the end.
    const off_t here = ftello(w.file_);
    fseeko(w.file_, 0, SEEK_END);
    const off_t end = ftello(w.file_);
    fseeko(w.file_, here, SEEK_SET);
    return sf_count_t(end);
  }

  static sf_count_t seek(sf_count_t offset, int whence, void* user) {
    AudioFileWriter& w = *static_cast<AudioFileWriter*>(user);
    if (w.file_ != nullptr) {
      if (fseeko(w.file_, off_t(offset), whence) != 0) return -1;
      return sf_count_t(ftello(w.file_));
    }
    const sf_count_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? w.at_
                                                 : sf_count_t(w.memory_.size());
    // A position before the start is refused, but one past the end is accepted: a later write then
    // grows memory_ and the gap is filled with zeros.
    if (base + offset < 0) return -1;
    w.at_ = base + offset;
    return w.at_;
  }

  static sf_count_t read(void* ptr, sf_count_t count, void* user) {
    AudioFileWriter& w = *static_cast<AudioFileWriter*>(user);
    if (w.file_ != nullptr) return sf_count_t(std::fread(ptr, 1, std::size_t(count), w.file_));
    // Limits the read to what is left. With 100 bytes held and at_ at 90, a request for 20 gives
    // 10; with at_ at 120 the remainder of -20 becomes 0, so nothing is copied.
    const sf_count_t n = std::clamp<sf_count_t>(sf_count_t(w.memory_.size()) - w.at_, 0,
                                                std::max<sf_count_t>(count, 0));
    if (n > 0) std::memcpy(ptr, w.memory_.data() + w.at_, std::size_t(n));
    w.at_ += n;
    return n;
  }

  static sf_count_t write(const void* ptr, sf_count_t count, void* user) {
    AudioFileWriter& w = *static_cast<AudioFileWriter*>(user);
    if (w.file_ != nullptr) {
      const std::size_t n = std::fwrite(ptr, 1, std::size_t(count), w.file_);
      // Only the first failure is kept, as later ones may just follow from it. EIO stands in when
      // errno is 0, because a writeError_ of 0 means that no write failed.
      if (n < std::size_t(count) && w.writeError_ == 0) w.writeError_ = errno ? errno : EIO;
      return sf_count_t(n);
    }
    // The buffer grows only when the write passes its end. Going back to rewrite 44 header bytes
    // at position 0 of a 1000-byte buffer overwrites them in place and leaves the size at 1000.
    const std::size_t end = std::size_t(w.at_ + count);
    if (w.memory_.size() < end) w.memory_.resize(end);
    std::memcpy(w.memory_.data() + w.at_, ptr, std::size_t(count));
    w.at_ += count;
    return count;
  }

  static sf_count_t tell(void* user) {
    AudioFileWriter& w = *static_cast<AudioFileWriter*>(user);
    return w.file_ != nullptr ? sf_count_t(ftello(w.file_)) : w.at_;
  }
};

namespace {

SF_VIRTUAL_IO virtualIo = {&VirtualIo::length, &VirtualIo::seek, &VirtualIo::read,
                           &VirtualIo::write, &VirtualIo::tell};

SNDFILE* handle(void* p) {
  return static_cast<SNDFILE*>(p);
}

// FLAC stores integer samples only, so floats are refused. The lossy containers fall to the
// default and accept just S16, the sample type they are fed.
bool canHold(Container container, SampleFormat sample) {
  switch (container) {
    case Container::Wav:
    case Container::Raw:
      return true;
    case Container::Flac:
      return sample != SampleFormat::F32;
    default:
      return sample == SampleFormat::S16;
  }
}

int bytesPerSample(SampleFormat sample) {
  return sample == SampleFormat::S16 ? 2 : sample == SampleFormat::S24 ? 3 : 4;
}

}  // namespace

std::optional<Container> containerForPath(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  // A slash after the last dot means the dot belongs to a directory: "out.d/song" has no
  // extension.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return std::nullopt;
  std::string extension = path.substr(dot);
  // The character is taken as unsigned because std::tolower is undefined for negative values other
  // than EOF, which bytes of non-ASCII names could otherwise be.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  for (Container c : {Container::Wav, Container::Flac, Container::Raw, Container::Vorbis,
                      Container::Opus, Container::Mp3})
    if (extension == extensionOf(c)) return c;
  return std::nullopt;
}

const char* extensionOf(Container container) {
  switch (container) {
    case Container::Wav:
      return ".wav";
    case Container::Flac:
      return ".flac";
    case Container::Raw:
      return ".raw";
    case Container::Vorbis:
      return ".ogg";
    case Container::Opus:
      return ".opus";
    case Container::Mp3:
      return ".mp3";
  }
  return "";
}

const char* nameOf(Container container) {
  switch (container) {
    case Container::Wav:
      return "WAV";
    case Container::Flac:
      return "FLAC";
    case Container::Raw:
      return "raw";
    case Container::Vorbis:
      return "Ogg Vorbis";
    case Container::Opus:
      return "Opus";
    case Container::Mp3:
      return "MP3";
  }
  return "";
}

std::optional<OutputFormat> chooseOutputFormat(std::optional<Container> container,
                                               const std::string* formatName, std::string& error) {
  // Without --format the samples stay at OutputFormat's default, S16, and a missing container
  // becomes WAV.
  if (formatName == nullptr) return OutputFormat{container.value_or(Container::Wav)};
  struct Name {
    const char* name;
    std::optional<Container> container;  // nullopt: samples only
    SampleFormat sample;
  };
  // Rows that name a container all carry S16, which every container can hold, so that path needs
  // no canHold check.
  static const Name names[] = {{"s16", std::nullopt, SampleFormat::S16},
                               {"s24", std::nullopt, SampleFormat::S24},
                               {"f32", std::nullopt, SampleFormat::F32},
                               {"wav", Container::Wav, SampleFormat::S16},
                               {"flac", Container::Flac, SampleFormat::S16},
                               {"raw", Container::Raw, SampleFormat::S16},
                               {"vorbis", Container::Vorbis, SampleFormat::S16},
                               {"opus", Container::Opus, SampleFormat::S16},
                               {"mp3", Container::Mp3, SampleFormat::S16}};
  const Name* named = nullptr;
  for (const Name& n : names)
    if (*formatName == n.name) named = &n;
  if (named == nullptr) {
    error = "--format must be s16, s24, f32, wav, flac, raw, vorbis, opus or mp3";
    return std::nullopt;
  }
  // A type named by --format wins over the extension's.
  if (named->container) return OutputFormat{*named->container, named->sample};
  // WAV holds all three sample types, so a bare sample name is valid here without a check.
  if (!container) return OutputFormat{Container::Wav, named->sample};
  if (!canHold(*container, named->sample)) {
    // The article follows the sound of the name: "an MP3", "an Ogg Vorbis", "an Opus", but "a
    // FLAC".
    const bool vowel = *container == Container::Mp3 || *container == Container::Vorbis ||
                       *container == Container::Opus;
    error =
        std::string(vowel ? "an " : "a ") + nameOf(*container) + " file cannot hold " + *formatName;
    return std::nullopt;
  }
  return OutputFormat{*container, named->sample};
}

int defaultRate(Container container) {
  return container == Container::Opus ? 48000 : 44100;
}

// Only the limits tested here are enforced: Vorbis has just its upper bound checked, and WAV, FLAC
// and raw accept any rate, although supportedRates() names a range for them.
bool rateSupported(Container container, int rate) {
  auto among = [rate](std::initializer_list<int> rates) {
    return std::find(rates.begin(), rates.end(), rate) != rates.end();
  };
  switch (container) {
    case Container::Opus:
      return among({8000, 12000, 16000, 24000, 48000});
    case Container::Mp3:
      return among({8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000});
    case Container::Vorbis:
      return rate <= 192000;
    default:
      return true;
  }
}

std::string supportedRates(Container container) {
  switch (container) {
    case Container::Opus:
      return "8000, 12000, 16000, 24000 or 48000 Hz";
    case Container::Mp3:
      return "8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000 Hz";
    case Container::Vorbis:
      return "8000 to 192000 Hz";
    default:
      return "8000 to 384000 Hz";
  }
}

WavHeader wavHeaderFor(std::uint64_t frames, bool exact, SampleFormat sample) {
  // Despite its name this counts stereo frames, not bytes. For S16 a frame is 4 bytes, so
  // (4294967295 - 1024) / 4 gives 1073741567 frames; S24 at 6 bytes gives 715827711.
  const std::uint64_t dataLimit =
      (kRiffLimit - kWavHeaderRoom) / std::uint64_t(2 * bytesPerSample(sample));
  if (frames <= dataLimit) return WavHeader::Riff;
  return exact ? WavHeader::Rf64 : WavHeader::Rf64IfLarge;
}

AudioFileWriter::AudioFileWriter() = default;

AudioFileWriter::~AudioFileWriter() {
  // Reached with an open handle only when close() was not called. sf_close may still write through
  // the callbacks, so file_ must still be open at this point; no tags are added.
  if (sndfile_ != nullptr) sf_close(handle(sndfile_));
}

bool AudioFileWriter::open(std::FILE* file, std::ostream* stream, const OutputFormat& format,
                           int sampleRate, WavHeader header) {
  // These are set before sf_open_virtual because the callbacks can run during that call. When both
  // outputs are given the file wins and the stream is dropped.
  file_ = file;
  stream_ = file == nullptr ? stream : nullptr;
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = 2;
  const int samples = format.sample == SampleFormat::S16   ? SF_FORMAT_PCM_16
                      : format.sample == SampleFormat::S24 ? SF_FORMAT_PCM_24
                                                           : SF_FORMAT_FLOAT;
  switch (format.container) {
    case Container::Wav:
      info.format = (header == WavHeader::Riff ? SF_FORMAT_WAV : SF_FORMAT_RF64) | samples;
      break;
    case Container::Flac:
      info.format = SF_FORMAT_FLAC | samples;
      break;
    case Container::Raw:
      // Raw output has no header to record the byte order, so it is fixed here rather than left to
      // the machine.
      info.format = SF_FORMAT_RAW | samples | SF_ENDIAN_LITTLE;
      break;
    case Container::Vorbis:
      // The lossy formats name an encoder instead of a sample type, so `samples` goes unused for
      // them.
      info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
      break;
    case Container::Opus:
      info.format = SF_FORMAT_OGG | SF_FORMAT_OPUS;
      break;
    case Container::Mp3:
      info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
      break;
  }
  container_ = format.container;
  if (takesTrackGainTags(container_)) meter_ = std::make_unique<LoudnessMeter>(sampleRate, 0u);
  lossy_ = format.container == Container::Vorbis || format.container == Container::Opus ||
           format.container == Container::Mp3;
  // libsndfile keeps `this` for its callbacks, so the writer must stay at the same address until
  // the handle is closed.
  sndfile_ = sf_open_virtual(&virtualIo, SFM_WRITE, &info, this);
  if (sndfile_ == nullptr) {
    // With no handle to ask, a null argument fetches the error of the failed open.
    formatError_ = sf_strerror(nullptr);
    return false;
  }
  // libsndfile adds a PEAK chunk to float WAV files by default. This setting and the downgrade
  // below must come before the first samples are written.
  sf_command(handle(sndfile_), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  if (header == WavHeader::Rf64IfLarge)
    sf_command(handle(sndfile_), SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  // Floats beyond full scale clip instead of wrapping around in 24-bit samples.
  sf_command(handle(sndfile_), SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return true;
}

bool AudioFileWriter::writeS16(const std::int16_t* samples, std::size_t frames) {
  if (lossy_) {
    // The encoders take the samples as floats, exactly (s / 32768): libsndfile 1.2.0's MP3
    // encoder garbles 16-bit input (a sine at -12 dBFS came back with full-scale bursts).
    floats_.resize(2 * frames);
    for (std::size_t i = 0; i < floats_.size(); ++i) floats_[i] = float(samples[i]) / 32768.0f;
    // writeFloat() also feeds the meter, so returning here keeps these samples from being measured
    // twice.
    return writeFloat(floats_.data(), frames);
  }
  if (meter_) meter_->addS16(samples, frames);
  // Once ok_ is false the && skips libsndfile, so nothing more is encoded after a failure and
  // every later call returns false.
  ok_ = ok_ && sf_writef_short(handle(sndfile_), samples, sf_count_t(frames)) == sf_count_t(frames);
  return ok_;
}

bool AudioFileWriter::writeFloat(const float* samples, std::size_t frames) {
  if (meter_) meter_->addFloat(samples, frames);
  ok_ = ok_ && sf_writef_float(handle(sndfile_), samples, sf_count_t(frames)) == sf_count_t(frames);
  return ok_;
}

bool AudioFileWriter::close() {
  if (sndfile_ == nullptr) return false;
  // sf_close stands on the left of && so that it runs, and frees the handle, even after an earlier
  // failure. Clearing sndfile_ makes a second close() return false and keeps the destructor from
  // closing again.
  ok_ = sf_close(handle(sndfile_)) == 0 && ok_;
  sndfile_ = nullptr;
  if (file_ != nullptr) {
    // Tagging works on the file descriptor, beneath stdio's buffer, so buffered bytes have to
    // reach the file first.
    if (std::fflush(file_) != 0) {
      if (writeError_ == 0) writeError_ = errno;
      ok_ = false;
    }
    ok_ = ok_ && writeError_ == 0 && writeTags();
    file_ = nullptr;
  } else if (stream_ != nullptr) {
    // Tags are put into memory_ before it is sent, since the stream gets the finished bytes in one
    // pass and is never sought.
    ok_ = ok_ && writeTags();
    stream_->write(memory_.data(), std::streamsize(memory_.size()));
    stream_->flush();
    ok_ = ok_ && bool(*stream_);
  }
  return ok_;
}

// The file is complete: its header and its length are final, so TagLib can rewrite it.
bool AudioFileWriter::writeTags() {
  // Having no meter, or one without a usable result, is not a failure: the output simply stays
  // untagged.
  if (!meter_ || !meter_->ok()) return true;
  const Loudness measured = meter_->result();
  const TrackGain gain{measured.integratedLufs, measured.samplePeak};
  if (file_ != nullptr) return writeTrackGainTags(fileno(file_), container_, gain, tagError_);
  return writeTrackGainTags(memory_, container_, gain, tagError_);
}

// Gives the most specific cause first. A tag error does not hide a failed file write, because
// close() skips tagging when writeError_ is set.
std::string AudioFileWriter::reason() const {
  if (!formatError_.empty()) return formatError_;
  if (!tagError_.empty()) return tagError_;
  if (writeError_ != 0) return systemReason(writeError_);
  return "write failed";
}

}  // namespace kqx
