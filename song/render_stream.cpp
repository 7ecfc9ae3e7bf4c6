#include "song/render_stream.h"

#include <algorithm>

#include "song/convert_block.h"

namespace kqx {

std::int64_t framesForMs(std::int64_t ms) {
  const std::int64_t n = ms * 441;
  std::int64_t q = n / 10;
  const std::int64_t r = n % 10;
  if (r > 5 || (r == 5 && (q & 1))) ++q;
  return q;
}

bool RenderStream::open(std::vector<std::uint8_t> module, const RenderPlan& plan,
                        std::string* reason) {
  plan_ = plan;
  player_.setSeed(plan.seed);
  if (!player_.open(std::move(module), reason)) return false;
  player_.setMutedChannels(plan.mutedChannels);
  setVolume(plan.volume);
  passFrames_.reserve(2);
  restart(plan.fromMs);
  return true;
}

void RenderStream::restart(std::int32_t fromMs) {
  plan_.fromMs = fromMs;
  planPasses();
  pass_ = 0;
  passDone_ = 0;
  done_ = 0;
  tailDone_ = 0;
  clamped_ = 0;
  zeroRun_ = {};
  tailEnd_ = TailEnd::Fixed;
  player_.playFrom(fromMs);
}

void RenderStream::planPasses() {
  const std::int64_t length = player_.lengthMs();
  // Endless play keeps two passes: the first, and a whole one that starts over and over.
  const std::int64_t passes = plan_.repeat == kEndless ? 2 : plan_.repeat;
  passFrames_.clear();
  songFrames_ = 0;
  for (std::int64_t i = 0; i < passes; ++i) {
    const std::int64_t start = i == 0 ? plan_.fromMs : 0;
    passFrames_.push_back(framesForMs(std::max<std::int64_t>(length - start, 0)));
    songFrames_ += passFrames_.back();
  }
}

void RenderStream::setRepeat(std::int64_t repeat) {
  plan_.repeat = repeat;
  if (pass_ >= passFrames_.size()) return;  // in the tail: the song has ended
  const std::int64_t first = passFrames_[0];
  planPasses();
  passFrames_[0] = first;
  // A pass already begun beyond the new count is the last one.
  if (pass_ >= passFrames_.size()) passFrames_.resize(pass_ + 1, passFrames_.back());
  songFrames_ = 0;
  for (std::int64_t frames : passFrames_) songFrames_ += frames;
}

void RenderStream::setTail(std::optional<std::int64_t> tailFrames) {
  plan_.tailFrames = tailFrames;
}

void RenderStream::setVolume(float gain) {
  plan_.volume = gain;
  player_.setVolume(gain);
  volumeScale_ = volumeScaleFor(output_.volume());
}

std::optional<std::int64_t> RenderStream::knownLength() const {
  if (plan_.durationFrames) return plan_.durationFrames;
  if (plan_.tailFrames) return songFrames_ + *plan_.tailFrames;
  return std::nullopt;
}

int RenderStream::next(float* block, std::int16_t* samples, int frames) {
  if (plan_.durationFrames && done_ >= *plan_.durationFrames) return 0;
  bool startOver = false;
  while (pass_ < passFrames_.size() && passDone_ >= passFrames_[pass_]) {
    // This pass is done: the next one starts from the song's start.
    ++pass_;
    passDone_ = 0;
    if (plan_.repeat == kEndless && pass_ == passFrames_.size()) {
      // A whole pass of no frames would start over forever without a frame: on to the tail.
      if (passFrames_.back() == 0) break;
      pass_ = passFrames_.size() - 1;
    }
    if (pass_ < passFrames_.size()) startOver = true;
  }
  // Once is enough: with nothing rendered in between, a start from 0 leaves the same state
  // however many empty passes it crosses (the seed is fixed), and each start resets the synth.
  if (startOver) player_.playFrom(0);
  const bool inSong = pass_ < passFrames_.size();
  const bool untilSilence = !inSong && !plan_.durationFrames && !plan_.tailFrames;
  std::int64_t want = frames;
  if (plan_.durationFrames) want = std::min(want, *plan_.durationFrames - done_);
  if (inSong) {
    want = std::min(want, passFrames_[pass_] - passDone_);
  } else if (plan_.tailFrames && !plan_.durationFrames) {
    want = std::min(want, *plan_.tailFrames - tailDone_);
  } else if (untilSilence) {
    if (zeroRun_.frames >= kSilentTailFrames) {
      tailEnd_ = TailEnd::Silence;
      return 0;
    }
    if (tailDone_ >= kMaxTailFrames) {
      tailEnd_ = TailEnd::Cap;
      return 0;
    }
    want = std::min(want, kMaxTailFrames - tailDone_);
  }
  if (want <= 0) return 0;

  int n = int(want);
  output_.pull(block, n);
  const int converted = n;
  const int clamped = convertBlock(block, samples, 2 * n, volumeScale_);
  // Stop exactly where the silence reaches its length; what follows is not written, so its
  // clamps do not count.
  n = zeroRun_.add(samples, n, untilSilence ? kSilentTailFrames : INT64_MAX);
  const int unwritten = n < converted ? convertBlock(block + 2 * n, samples + 2 * n,
                                                     2 * (converted - n), volumeScale_)
                                      : 0;
  clamped_ += std::uint64_t(clamped - unwritten);
  done_ += n;
  if (inSong)
    passDone_ += n;
  else
    tailDone_ += n;
  return n;
}

}  // namespace kqx
