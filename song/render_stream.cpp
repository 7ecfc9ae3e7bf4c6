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
  restart(plan.fromMs);
  return true;
}

void RenderStream::restart(std::int32_t fromMs) {
  plan_.fromMs = fromMs;
  const std::int64_t length = player_.lengthMs();
  firstPassFrames_ = framesForMs(std::max<std::int64_t>(length - fromMs, 0));
  wholePassFrames_ = framesForMs(length);
  countSongFrames();
  pass_ = 0;
  passDone_ = 0;
  inTail_ = false;
  done_ = 0;
  tailDone_ = 0;
  clamped_ = 0;
  zeroRun_ = {};
  tailEnd_ = TailEnd::Fixed;
  player_.playFrom(fromMs);
}

void RenderStream::countSongFrames() {
  // Endless play counts its first two passes (what a caller can know ahead).
  const std::int64_t passes = plan_.repeat == kEndless ? 2 : plan_.repeat;
  songFrames_ = firstPassFrames_ + (passes - 1) * wholePassFrames_;
}

void RenderStream::setRepeat(std::int64_t repeat) {
  plan_.repeat = repeat;
  countSongFrames();
}

void RenderStream::setTail(std::optional<std::int64_t> tailFrames) {
  plan_.tailFrames = tailFrames;
}

void RenderStream::setVolume(float gain) {
  plan_.volume = gain;
  player_.setVolume(gain);
  volumeScale_ = volumeScaleFor(output_.volume());
}

std::int64_t RenderStream::songPositionFrames() const {
  const std::int64_t pass = inTail_ ? pass_ - 1 : pass_;
  const std::int64_t start = pass == 0 ? framesForMs(plan_.fromMs) : 0;
  return start + (inTail_ ? passFrames(pass) + tailDone_ : passDone_);
}

std::optional<std::int64_t> RenderStream::knownLength() const {
  if (plan_.durationFrames) return plan_.durationFrames;
  if (plan_.tailFrames) return songFrames_ + *plan_.tailFrames;
  return std::nullopt;
}

int RenderStream::next(float* block, std::int16_t* samples, int frames) {
  if (plan_.durationFrames && done_ >= *plan_.durationFrames) return 0;
  bool startOver = false;
  while (!inTail_ && passDone_ >= passFrames(pass_)) {
    // This pass is done: the next one starts from the song's start.
    ++pass_;
    passDone_ = 0;
    const bool last = plan_.repeat != kEndless && pass_ >= plan_.repeat;
    // Whole passes of no frames, played over and over, would start over forever.
    const bool emptyForever = plan_.repeat == kEndless && pass_ >= 2 && wholePassFrames_ == 0;
    if (last || emptyForever)
      inTail_ = true;
    else
      startOver = true;
  }
  // Once is enough: with nothing rendered in between, a start from 0 leaves the same state
  // however many empty passes it crosses (the seed is fixed), and each start resets the synth.
  if (startOver) player_.playFrom(0);
  const bool inSong = !inTail_;
  const bool untilSilence = !inSong && !plan_.durationFrames && !plan_.tailFrames;
  std::int64_t want = frames;
  if (plan_.durationFrames) want = std::min(want, *plan_.durationFrames - done_);
  if (inSong) {
    want = std::min(want, passFrames(pass_) - passDone_);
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
