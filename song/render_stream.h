// The frames `kqx render` writes, chunk by chunk: the song from --from, again from its start for
// each repeat (a playFrom(0), as a restart would), then the tail. The tail is fixed, or runs until
// the s16 output has been zero for 500 ms, at most 30 s. A fixed duration cuts or extends it all.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "player/player.h"
#include "song/offline_output.h"
#include "song/silent_tail.h"

namespace kqx {

// round(ms * 44.1) with ties to even, in integers.
std::int64_t framesForMs(std::int64_t ms);

// A repeat count that never ends: the song starts over until the caller stops. A song whose
// whole pass has no frames (length 0) plays once, then its tail.
inline constexpr std::int64_t kEndless = 0;

struct RenderPlan {
  std::int32_t fromMs = 0;
  std::int64_t repeat = 1;                     // passes, or kEndless
  std::optional<std::int64_t> durationFrames;  // all of it, exactly
  std::optional<std::int64_t> tailFrames;      // nullopt: until silence
  float volume = 1.0f;
  std::uint64_t seed = 0;
  std::uint16_t mutedChannels = 0;
};

enum class TailEnd { Fixed, Silence, Cap };

class RenderStream {
 public:
  // `module` is the file's bytes; false when it does not open (reason set).
  bool open(std::vector<std::uint8_t> module, const RenderPlan& plan, std::string* reason);
  // Fills up to `frames` frames of `block` (floats) and `samples` (the output conversion).
  // Returns how many; 0 at the end.
  int next(float* block, std::int16_t* samples, int frames);
  // Starts over from `fromMs` with the plan's passes (the chase of a seek); the counts of frames
  // rendered start again at 0.
  void restart(std::int32_t fromMs);
  // Changes of the plan while rendering. The repeat count counts the pass playing now and those
  // before it (fewer passes than played end the song with the current one); in the tail it
  // changes nothing. The tail and the volume apply from the next frames.
  void setRepeat(std::int64_t repeat);
  void setTail(std::optional<std::int64_t> tailFrames);
  void setVolume(float gain);
  Player& player() { return player_; }
  // The frames of the song passes, and the whole length when it is known before rendering.
  std::int64_t songFrames() const { return songFrames_; }
  std::optional<std::int64_t> knownLength() const;
  std::int64_t tailFramesRendered() const { return tailDone_; }
  std::int64_t framesRendered() const { return done_; }
  TailEnd tailEnd() const { return tailEnd_; }
  const Player& player() const { return player_; }
  float volumeScale() const { return volumeScale_; }
  // Samples of the returned output conversion that were clamped to +-kSampleClamp.
  std::uint64_t clampedSamples() const { return clamped_; }

 private:
  void planPasses();

  OfflineOutput output_;
  Player player_{output_};
  RenderPlan plan_;
  float volumeScale_ = 0.0f;
  std::vector<std::int64_t> passFrames_;  // per pass
  std::int64_t songFrames_ = 0;
  std::size_t pass_ = 0;
  std::int64_t passDone_ = 0;
  std::int64_t done_ = 0;
  std::int64_t tailDone_ = 0;
  std::uint64_t clamped_ = 0;
  ZeroRun zeroRun_;
  TailEnd tailEnd_ = TailEnd::Fixed;
};

}  // namespace kqx
