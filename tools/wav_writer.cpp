/*
 * Streams stereo samples to disk as little-endian WAV and counts them, so that a header written up
 * front can be corrected at the end. The order is open, then writeS16 or writeF32 calls matching
 * the format given to open, then close. A failed write clears ok_, after which later writes leave
 * the file alone and close returns false.
 */
#include "tools/wav_writer.h"

#include <cstring>
#include <vector>

namespace kqx {

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void putTag(std::vector<std::uint8_t>& out, const char* tag) {
  out.insert(out.end(), tag, tag + 4);
}

}  // namespace

WavWriter::~WavWriter() {
  // Releases the handle without correcting the header; only close does that.
  if (file_ != nullptr) std::fclose(file_);
}

bool WavWriter::open(const std::string& path, SampleFormat format, std::uint32_t frames,
                     int sampleRate) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return false;
  format_ = format;
  sampleRate_ = sampleRate;
  return writeHeader(frames);
}

bool WavWriter::writeHeader(std::uint32_t frames) {
  headerFrames_ = frames;
  const SampleFormat format = format_;
  const int sampleRate = sampleRate_;
  const bool isFloat = format == SampleFormat::F32;
  const std::uint32_t bytesPerSample = isFloat ? 4 : 2;
  const std::uint32_t channels = 2;
  const std::uint64_t dataSize64 = std::uint64_t(frames) * channels * bytesPerSample;
  const std::uint32_t fmtSize = isFloat ? 18 : 16;
  const std::uint32_t factSize = isFloat ? 12 : 0;
  // Counts the bytes after the first eight: 1000 frames of S16 give 4 + 24 + 0 + 8 + 4000 = 4036,
  // in a file of 4044. The 64-bit sum lets the check below refuse a length the 32-bit field cannot
  // hold before anything is written.
  const std::uint64_t riffSize = 4 + (8 + fmtSize) + factSize + 8 + dataSize64;
  if (riffSize > 0xFFFFFFFFull) {
    ok_ = false;
    return false;
  }
  std::vector<std::uint8_t> header;
  putTag(header, "RIFF");
  put32(header, std::uint32_t(riffSize));
  putTag(header, "WAVE");
  putTag(header, "fmt ");
  put32(header, fmtSize);
  put16(header, isFloat ? 3 : 1);
  put16(header, channels);
  put32(header, std::uint32_t(sampleRate));
  put32(header, std::uint32_t(sampleRate) * channels * bytesPerSample);
  put16(header, channels * bytesPerSample);
  put16(header, bytesPerSample * 8);
  if (isFloat) {
    put16(header, 0);  // no extension
    putTag(header, "fact");
    put32(header, 4);
    put32(header, frames);
  }
  putTag(header, "data");
  put32(header, std::uint32_t(dataSize64));
  ok_ = std::fwrite(header.data(), 1, header.size(), file_) == header.size();
  return ok_;
}

bool WavWriter::writeS16(const std::int16_t* samples, std::size_t count) {
  std::vector<std::uint8_t> bytes(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    const auto v = std::uint16_t(samples[i]);
    bytes[2 * i] = std::uint8_t(v);
    bytes[2 * i + 1] = std::uint8_t(v >> 8);
  }
  ok_ = ok_ && std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
  samplesWritten_ += count;
  return ok_;
}

bool WavWriter::writeF32(const float* samples, std::size_t count) {
  std::vector<std::uint8_t> bytes(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t v;
    // Shifting the copied bit pattern fixes the byte order whatever the host's: 1.0f is 0x3F800000
    // and goes out as 00 00 80 3F.
    std::memcpy(&v, &samples[i], 4);
    for (int b = 0; b < 4; ++b) bytes[4 * i + std::size_t(b)] = std::uint8_t(v >> (8 * b));
  }
  ok_ = ok_ && std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
  samplesWritten_ += count;
  return ok_;
}

bool WavWriter::close() {
  if (file_ == nullptr) return false;
  // The count covers both channels, so 2000 samples are 1000 frames.
  const std::uint64_t frames = samplesWritten_ / 2;
  // The header's size depends only on format_, so the rewrite covers the old one exactly and
  // leaves the samples intact.
  if (ok_ && frames != headerFrames_) {
    ok_ = frames <= 0xFFFFFFFFu && std::fseek(file_, 0, SEEK_SET) == 0 &&
          writeHeader(std::uint32_t(frames));
  }
  // Flush and close both run even after an earlier failure, so the handle is released either way.
  const bool flushed = std::fflush(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return ok_ && flushed && closed;
}

}  // namespace kqx
