/*
 * Runs stereo float frames through a soxr stream, counting frames in and out so that the total can
 * be made exact at the end. Check ok() first, call process for each block, then finish once. Both
 * return the same buffer, which the next call overwrites.
 */
#include "song/resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace kqx {

namespace {

soxr_t handle(void* p) {
  return static_cast<soxr_t>(p);
}

}  // namespace

Resampler::Resampler(int fromRate, int toRate) : ratio_(double(toRate) / fromRate) {
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_ = soxr_create(fromRate, toRate, 2, &error, &io, &quality, nullptr);
  if (error != nullptr) soxr_ = nullptr;
}

Resampler::~Resampler() {
  if (soxr_ != nullptr) soxr_delete(handle(soxr_));
}

const std::vector<float>& Resampler::process(const float* block, std::size_t frames) {
  inFrames_ += frames;
  const std::size_t room = std::size_t(std::ceil(double(frames) * ratio_)) + 64;
  out_.clear();
  // Kept from call to call: once as large as the chunks, nothing is allocated.
  if (chunk_.size() < 2 * room) chunk_.resize(2 * room);
  // soxr may take only part of the input at a time, so the loop advances by the frames used, two
  // floats each.
  while (frames > 0) {
    std::size_t used = 0, made = 0;
    if (soxr_process(handle(soxr_), block, frames, &used, chunk_.data(), room, &made) != nullptr)
      break;
    out_.insert(out_.end(), chunk_.begin(), chunk_.begin() + std::ptrdiff_t(2 * made));
    block += 2 * used;
    frames -= used;
  }
  outFrames_ += out_.size() / 2;
  return out_;
}

const std::vector<float>& Resampler::finish() {
  const auto target = std::uint64_t(std::llround(double(inFrames_) * ratio_));
  std::vector<float> rest;
  std::vector<float> chunk(2 * 4096);
  for (;;) {
    std::size_t made = 0;
    // Null input tells soxr the input has ended; it then gives up its delayed frames until none
    // are left.
    soxr_process(handle(soxr_), nullptr, 0, nullptr, chunk.data(), 4096, &made);
    if (made == 0) break;
    rest.insert(rest.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(2 * made));
  }
  const std::uint64_t have = outFrames_ + rest.size() / 2;
  if (have > target) {
    // From 44100 to 48000, 441 frames in make a target of 480: with 470 already out and 15 in
    // rest, 10 are kept.
    rest.resize(2 * std::size_t(target - std::min(target, outFrames_)));
  } else {
    rest.resize(rest.size() + 2 * std::size_t(target - have), 0.0f);
  }
  outFrames_ = target;
  out_ = std::move(rest);
  return out_;
}

}  // namespace kqx
