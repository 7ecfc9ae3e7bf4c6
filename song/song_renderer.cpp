#include "song/song_renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "song/convert_block.h"

namespace kqx {

namespace {

// The chunk the stream is pulled in: the resampler sees the chunks `kqx render` gives it, so
// that resampled frames come out the same.
constexpr int kChunkFrames = 4096;

}  // namespace

bool SongRenderer::open(std::vector<std::uint8_t> bytes, std::string& reason) {
  RenderPlan plan;
  plan.seed = kDefaultSeed;
  if (!stream_.open(std::move(bytes), plan, &reason)) return false;
  summary_ = summarize(stream_.player(), defaultBank());
  infoJson_ = summaryJson(summary_);
  block_.assign(2 * std::size_t(kChunkFrames), 0.0f);
  samples_.assign(2 * std::size_t(kChunkFrames), 0);
  return true;
}

bool SongRenderer::setRate(int hz) {
  std::unique_ptr<Resampler> resampler;
  if (hz != kPlayerSampleRate) {
    resampler = std::make_unique<Resampler>(kPlayerSampleRate, hz);
    if (!resampler->ok()) return false;
  }
  rate_ = hz;
  resampler_ = std::move(resampler);
  resampled_ = nullptr;
  resampledAt_ = 0;
  streamDone_ = ended_;
  return true;
}

void SongRenderer::restartResampler() {
  if (resampler_) resampler_ = std::make_unique<Resampler>(kPlayerSampleRate, rate_);
  resampled_ = nullptr;
  resampledAt_ = 0;
}

void SongRenderer::seek(std::int32_t ms) {
  stream_.restart(ms);
  restartResampler();
  streamDone_ = false;
  ended_ = false;
}

std::int32_t SongRenderer::positionMs() const {
  std::int64_t frames = stream_.songPositionFrames();
  if (resampler_) {
    // The frames taken in but not yet returned, inside the resampler or waiting here, are still
    // ahead of the listener. The resampler's output is aligned in time with its input.
    const std::size_t waiting = resampled_ ? resampled_->size() / 2 - resampledAt_ : 0;
    const double returned = double(resampler_->framesOut() - waiting);
    frames -= std::llround(double(resampler_->framesIn()) - returned * kPlayerSampleRate / rate_);
  }
  // Past the largest time (a seek there, then the tail) it stays at the largest time.
  const std::int64_t ms =
      std::llround(double(std::max<std::int64_t>(frames, 0)) * 1000.0 / kPlayerSampleRate);
  return std::int32_t(std::min<std::int64_t>(ms, std::numeric_limits<std::int32_t>::max()));
}

void SongRenderer::setVolume(float gain) {
  volume_ = gain;
  stream_.setVolume(gain);
}

std::int64_t SongRenderer::renderFloat(float* out, std::int64_t frames) {
  return render({out, nullptr}, frames);
}

std::int64_t SongRenderer::renderS16(std::int16_t* out, std::int64_t frames) {
  return render({nullptr, out}, frames);
}

std::int64_t SongRenderer::render(Sink out, std::int64_t frames) {
  std::int64_t done = 0;
  while (done < frames && !ended_) {
    if (!resampler_) {
      const int n = fromStream(out, done, int(std::min<std::int64_t>(frames - done, kChunkFrames)));
      if (n == 0) ended_ = true;
      done += n;
      continue;
    }
    const std::size_t ready = resampled_ ? resampled_->size() / 2 - resampledAt_ : 0;
    if (ready == 0) {
      if (!refill()) ended_ = true;
      continue;
    }
    const std::size_t n = std::min<std::size_t>(ready, std::size_t(frames - done));
    fromResampled(out, done, resampledAt_, n);
    resampledAt_ += n;
    done += std::int64_t(n);
  }
  return done;
}

int SongRenderer::fromStream(Sink out, std::int64_t at, int frames) {
  const int n = stream_.next(block_.data(), samples_.data(), frames);
  const std::size_t offset = 2 * std::size_t(at);
  if (out.samples != nullptr) {
    std::copy_n(samples_.data(), 2 * std::size_t(n), out.samples + offset);
  } else {
    for (std::size_t i = 0; i < 2 * std::size_t(n); ++i)
      out.floats[offset + i] = block_[i] * volume_;
  }
  return n;
}

void SongRenderer::fromResampled(Sink out, std::int64_t at, std::size_t from, std::size_t frames) {
  const float* in = resampled_->data() + 2 * from;
  const std::size_t offset = 2 * std::size_t(at);
  if (out.samples != nullptr) {
    convertBlock(in, out.samples + offset, int(2 * frames), stream_.volumeScale());
  } else {
    for (std::size_t i = 0; i < 2 * frames; ++i) out.floats[offset + i] = in[i] * volume_;
  }
}

// The resampler's next frames from the next chunk of the stream, or its last ones after the
// stream's end. False when nothing is left.
bool SongRenderer::refill() {
  if (streamDone_) return false;
  resampledAt_ = 0;
  const int n = stream_.next(block_.data(), samples_.data(), kChunkFrames);
  if (n > 0) {
    resampled_ = &resampler_->process(block_.data(), std::size_t(n));
  } else {
    resampled_ = &resampler_->finish();
    streamDone_ = true;
  }
  return true;
}

}  // namespace kqx
