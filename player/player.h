// The Player: walks a module's event streams in tick order, writes the records that fall due
// into EventBuffers for the Synth, turns tick intervals into exact frame counts, and serves as
// the RenderCallback of its Output. Around that it measures the song, plays from any time by
// chasing earlier messages, stops at once or with a fade, and reports position and levels.
//
// Threads: every operation except renderBlock runs on the caller's (UI) thread. Each change of
// state that renderBlock reads is made under the Output's lock; the chase of playFrom runs
// outside the lock while `open` is false, so a concurrent renderBlock writes silence instead of
// waiting. The readouts are single atomic values read without the lock.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "player/event_writer.h"
#include "player/module.h"
#include "player/output.h"
#include "synth/synth.h"

namespace kqx {

enum class PlayState : std::int32_t { Stopped = 0, EndOfSong = 1, Playing = 2 };

// Position in one EventStream and the last decoded value of each value plane.
struct StreamCursor {
  std::uint32_t index = 0;       // next record to perform
  std::int32_t pendingTime = 0;  // tick of that record
  std::array<std::uint8_t, 2> last{};
};

struct ChannelCursors {
  StreamCursor notes, programs, pitchBends;
  std::array<StreamCursor, kControllerStreams> controllers;
  // Over the program, controller and pitch bend cursors with records left: the smallest pending
  // tick, and the smallest positive one (-1: none), as of their last change.
  struct Others {
    std::int32_t earliest = std::numeric_limits<std::int32_t>::min();  // look at them first
    std::int32_t next = -1;
  } others;
};

inline constexpr int kPlayerSampleRate = 44100;

class Player {
 public:
  explicit Player(Output& output);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Reads the whole file and opens it. A file that cannot be read leaves the Player as it was;
  // one that fails to parse leaves it closed. `reason` (optional) says why.
  bool loadFile(const std::string& path, std::string* reason = nullptr);
  // Takes ownership of the file's bytes; the Module refers into them until the next open.
  bool open(std::vector<std::uint8_t> file, std::string* reason = nullptr);
  void playFrom(std::int32_t ms);
  void stop(std::int32_t fadeMs);
  void close();
  void setVolume(float gain);

  std::int32_t positionMs() const;
  bool isPlaying() const;
  std::int32_t lengthMs() const { return lengthMs_.load(std::memory_order_relaxed); }
  // Meter readings for a display that polls them; the two treat their arguments differently.
  // masterLevel smooths: it adds the sixteen channel readings to what `left` and `right` hold
  // and divides by 15. Keep both variables from call to call (start them at 0); over steady
  // readings they settle at the readings' sum / 14. It does not read the synthesizer's master
  // meter.
  void masterLevel(float& left, float& right) const;
  // channelLevel replaces: `left` and `right` get channel `channel`'s reading (0..15; any other
  // number reads 0), whatever they held.
  void channelLevel(int channel, float& left, float& right) const;

  bool isOpen() const { return open_.load(std::memory_order_acquire); }
  // The output's count of silent frames at its end (-1: it keeps none).
  std::int64_t outputSilentFrames() const { return output_.silentFrames(); }
  PlayState state() const { return state_.load(std::memory_order_acquire); }
  const Module& module() const { return module_; }
  // Fixes the sample-and-hold seed of the synthesizer (nullopt: a free-running clock).
  void setSeed(std::optional<std::uint64_t> seed);
  // Bit c mutes channel c: its note ons no longer reach the Synth. Note offs, programs,
  // controllers and pitch bends still do, so a channel unmuted mid-song sounds as it should.
  void setMutedChannels(std::uint16_t mask);
  std::uint16_t mutedChannels() const { return mutedChannels_; }

  // The RenderCallback: fills `frames` interleaved stereo frames. `context` is the Player.
  static void renderBlock(void* context, float* block, int frames);

  // Sequencer internals, public for tests and the benchmarks.
  void resetSequence();
  void sequencerStep();
  std::int32_t samplesUntilNext();
  std::int32_t wait() const { return wait_; }
  std::int32_t currentTime() const { return currentTime_; }
  std::int32_t nextTime() const { return nextTime_; }
  std::uint32_t tempoFactor() const { return tempoFactor_; }
  std::int32_t positionFrames() const { return position_.load(std::memory_order_relaxed); }
  float fadeGain() const { return fadeGain_; }
  Synth& synth() { return *synth_; }
  const Synth& synth() const { return *synth_; }
  // Called with every EventBuffer the sequencer hands to the Synth (tests trace them).
  using EventTap = void (*)(void* context, const std::uint8_t* events, std::size_t size);
  void setEventTap(EventTap tap, void* context);

 private:
  void render(float* block, int frames);
  void renderSynth(float* block, int frames);
  void setState(PlayState s) { state_.store(s, std::memory_order_release); }
  void advancePosition(std::int64_t frames);
  void flushEvents(const std::uint8_t* events, std::size_t size);
  void performTempo();
  void performChannel(int channel);

  Output& output_;
  SynthPtr synth_;
  std::vector<std::uint8_t> file_;
  Module module_{};
  std::array<std::uint8_t, kGlobalParamsSize> globals_{};

  std::atomic<bool> open_{false};
  std::atomic<PlayState> state_{PlayState::Stopped};
  std::atomic<std::int32_t> position_{0};
  std::atomic<std::int32_t> lengthMs_{0};

  std::int32_t currentTime_ = 0;
  std::int32_t nextTime_ = -1;
  StreamCursor tempoCursor_{};
  std::uint32_t tempoFactor_ = 0;
  std::array<ChannelCursors, kChannelCount> cursors_{};
  std::int32_t wait_ = 0;
  std::uint32_t remainderAcc_ = 0;
  float fadeGain_ = 1.0f;
  float fadeStep_ = 0.0f;
  std::uint16_t mutedChannels_ = 0;

  EventWriter events_;
  EventTap tap_ = nullptr;
  bool measuring_ = false;  // open's length measurement: events go to the tap only
  void* tapContext_ = nullptr;
};

}  // namespace kqx
