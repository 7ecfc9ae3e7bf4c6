// Converts the 44100 Hz float frames of a render to another rate with libsoxr at high quality.
// The output has exactly round(input frames * rate / 44100) frames.
#pragma once

#include <cstdint>
#include <vector>

// 0 builds without libsoxr (the web build, whose output runs at 44100 Hz): no resampler can be
// made, so SongRenderer refuses every other rate and song/resampler.cpp is left out.
#ifndef KQX_WITH_RESAMPLER
#define KQX_WITH_RESAMPLER 1
#endif

namespace kqx {

#if KQX_WITH_RESAMPLER
class Resampler {
 public:
  Resampler(int fromRate, int toRate);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  bool ok() const { return soxr_ != nullptr; }
  // Takes `frames` stereo frames and returns the frames ready so far.
  const std::vector<float>& process(const float* block, std::size_t frames);
  // After the last input: the rest, trimmed or padded to the exact length.
  const std::vector<float>& finish();
  // Frames taken in, and made so far (the frames of the last returned vector included).
  std::uint64_t framesIn() const { return inFrames_; }
  std::uint64_t framesOut() const { return outFrames_; }

 private:
  void* soxr_ = nullptr;
  double ratio_;
  std::uint64_t inFrames_ = 0;
  std::uint64_t outFrames_ = 0;
  std::vector<float> out_;
  std::vector<float> chunk_;
};
#else
class Resampler {
 public:
  Resampler(int, int) {}
  bool ok() const { return false; }
  const std::vector<float>& process(const float*, std::size_t) { return out_; }
  const std::vector<float>& finish() { return out_; }
  std::uint64_t framesIn() const { return 0; }
  std::uint64_t framesOut() const { return 0; }

 private:
  std::vector<float> out_;
};
#endif

}  // namespace kqx
