// A song pulled by a caller in frames of any count: float or 16-bit, at 44100 Hz as rendered or
// at another rate through the resampler, with seek, passes, tail, volume, mute and seed. What
// the C library hands out; one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "song/render_stream.h"
#include "song/resampler.h"
#include "song/song_summary.h"

namespace kqx {

class SongRenderer {
 public:
  static constexpr int kMinRate = 8000;
  static constexpr int kMaxRate = 384000;
  static constexpr std::uint64_t kDefaultSeed = 0x5EED;  // `kqx render`'s

  // Opens the module (the bytes are untrusted) at 0 ms; false with `reason` when it does not
  // parse. Renders nothing. Throws std::bad_alloc.
  bool open(std::vector<std::uint8_t> bytes, std::string& reason);

  const SongSummary& summary() const { return summary_; }
  const std::string& infoJson() const { return infoJson_; }

  // False when the resampler cannot be made (the rate stays as it was).
  bool setRate(int hz);
  int rate() const { return rate_; }

  // Fill up to `frames` interleaved stereo frames; fewer only at the end.
  std::int64_t renderFloat(float* out, std::int64_t frames);
  std::int64_t renderS16(std::int16_t* out, std::int64_t frames);
  bool ended() const { return ended_; }

  void seek(std::int32_t ms);
  std::int32_t positionMs() const;
  void setVolume(float gain);
  void setMutedChannels(std::uint16_t mask) { stream_.player().setMutedChannels(mask); }
  std::uint16_t mutedChannels() const { return stream_.player().mutedChannels(); }
  void setSeed(std::uint64_t seed) { stream_.player().setSeed(seed); }
  void setRepeat(std::int64_t count) { stream_.setRepeat(count); }
  void setTail(std::optional<std::int64_t> tailFrames) { stream_.setTail(tailFrames); }
  const Player& player() const { return stream_.player(); }

 private:
  // The frames in `out`'s sample type, from the stream's float and 16-bit chunks or from the
  // resampler's floats.
  struct Sink {
    float* floats = nullptr;
    std::int16_t* samples = nullptr;
  };
  std::int64_t render(Sink out, std::int64_t frames);
  int fromStream(Sink out, std::int64_t at, int frames);
  void fromResampled(Sink out, std::int64_t at, std::size_t from, std::size_t frames);
  bool refill();
  void restartResampler();

  RenderStream stream_;
  SongSummary summary_;
  std::string infoJson_;
  int rate_ = kPlayerSampleRate;
  float volume_ = 1.0f;
  std::unique_ptr<Resampler> resampler_;
  std::vector<float> block_;
  std::vector<std::int16_t> samples_;
  const std::vector<float>* resampled_ = nullptr;  // the resampler's frames not yet returned
  std::size_t resampledAt_ = 0;                    // in frames
  bool streamDone_ = false;
  bool ended_ = false;
};

}  // namespace kqx
