#include "tools/audio_file_writer.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kqx {

struct VirtualIo {
  static sf_count_t length(void* user) {
    AudioFileWriter& w = *static_cast<AudioFileWriter*>(user);
    if (w.file_ == nullptr) return sf_count_t(w.memory_.size());
    const long here = std::ftell(w.file_);
    std::fseek(w.file_, 0, SEEK_END);
    const long end = std::ftell(w.file_);
    std::fseek(w.file_, here, SEEK_SET);
    return end;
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
    if (base + offset < 0) return -1;
    w.at_ = base + offset;
    return w.at_;
  }

  static sf_count_t read(void* ptr, sf_count_t count, void* user) {
    AudioFileWriter& w = *static_cast<AudioFileWriter*>(user);
    if (w.file_ != nullptr) return sf_count_t(std::fread(ptr, 1, std::size_t(count), w.file_));
    const sf_count_t n = std::clamp<sf_count_t>(sf_count_t(w.memory_.size()) - w.at_, 0,
                                                std::max<sf_count_t>(count, 0));
    if (n > 0) std::memcpy(ptr, w.memory_.data() + w.at_, std::size_t(n));
    w.at_ += n;
    return n;
  }

  static sf_count_t write(const void* ptr, sf_count_t count, void* user) {
    AudioFileWriter& w = *static_cast<AudioFileWriter*>(user);
    if (w.file_ != nullptr) return sf_count_t(std::fwrite(ptr, 1, std::size_t(count), w.file_));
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

}  // namespace

std::optional<FileFormat> fileFormatNamed(const std::string& name) {
  if (name == "s16") return FileFormat::S16;
  if (name == "s24") return FileFormat::S24;
  if (name == "f32") return FileFormat::F32;
  if (name == "flac") return FileFormat::Flac;
  if (name == "raw") return FileFormat::Raw;
  return std::nullopt;
}

FileFormat fileFormatForPath(const std::string& path) {
  auto endsWith = [&](const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    if (path.size() < n) return false;
    std::string tail = path.substr(path.size() - n);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return tail == suffix;
  };
  if (endsWith(".flac")) return FileFormat::Flac;
  if (endsWith(".raw")) return FileFormat::Raw;
  return FileFormat::S16;
}

AudioFileWriter::AudioFileWriter() = default;

AudioFileWriter::~AudioFileWriter() {
  if (sndfile_ != nullptr) sf_close(handle(sndfile_));
  if (file_ != nullptr) std::fclose(file_);
}

bool AudioFileWriter::open(const std::string& path, std::ostream* stream, FileFormat format,
                           int sampleRate) {
  stream_ = stream;
  if (stream == nullptr) {
    // Read access too: libsndfile reads back what it wrote when it finishes some headers.
    file_ = std::fopen(path.c_str(), "w+b");
    if (file_ == nullptr) return false;
  }
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = 2;
  switch (format) {
    case FileFormat::S16:
      info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
      break;
    case FileFormat::S24:
      info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
      break;
    case FileFormat::F32:
      info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
      break;
    case FileFormat::Flac:
      info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
      break;
    case FileFormat::Raw:
      info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
      break;
  }
  sndfile_ = sf_open_virtual(&virtualIo, SFM_WRITE, &info, this);
  if (sndfile_ == nullptr) return false;
  sf_command(handle(sndfile_), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  // Floats beyond full scale clip instead of wrapping around in 24-bit samples.
  sf_command(handle(sndfile_), SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return true;
}

bool AudioFileWriter::writeS16(const std::int16_t* samples, std::size_t frames) {
  ok_ = ok_ && sf_writef_short(handle(sndfile_), samples, sf_count_t(frames)) == sf_count_t(frames);
  return ok_;
}

bool AudioFileWriter::writeFloat(const float* samples, std::size_t frames) {
  ok_ = ok_ && sf_writef_float(handle(sndfile_), samples, sf_count_t(frames)) == sf_count_t(frames);
  return ok_;
}

bool AudioFileWriter::close() {
  if (sndfile_ == nullptr) return false;
  ok_ = sf_close(handle(sndfile_)) == 0 && ok_;
  sndfile_ = nullptr;
  if (file_ != nullptr) {
    ok_ = std::fclose(file_) == 0 && ok_;
    file_ = nullptr;
  } else if (stream_ != nullptr) {
    stream_->write(memory_.data(), std::streamsize(memory_.size()));
    stream_->flush();
    ok_ = ok_ && bool(*stream_);
  }
  return ok_;
}

}  // namespace kqx
