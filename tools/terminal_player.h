// The keys and the status line of `kqx play`, apart from the terminal itself: decoding the bytes
// a terminal sends, what each key does to the Player, and the line that shows where the song is.
#pragma once

#include <cstdint>
#include <string>

#include "player/player.h"

namespace kqx {

// Mute1 + c - 1 toggles channel c: keys 1-9 and 0 are channels 1-10, shift with 1-6 (the
// characters !@#$%^ of a US layout) channels 11-16.
enum class PlayKey {
  None,
  PauseResume,
  SeekBack,
  SeekForward,
  Quit,
  Mute1,
  Mute16 = Mute1 + 15,
};
inline PlayKey muteKey(int channel) {
  return PlayKey(int(PlayKey::Mute1) + channel - 1);
}

inline constexpr std::int32_t kSeekStepMs = 5000;

// Takes the first key from `pending` (bytes read from the terminal) and removes its bytes.
// An escape sequence that has not fully arrived stays in `pending`; unknown bytes are dropped.
PlayKey takeKey(std::string& pending);

class TerminalPlayer {
 public:
  explicit TerminalPlayer(Player& player) : player_(player) {}

  // Starts playing at `ms` (the start, a resume or a seek).
  void playFrom(std::int32_t ms);
  // Pause saves the position and fades out over 1 ms; resume and the seeks play from a time,
  // as the window does. Quit is the caller's.
  void press(PlayKey key);
  bool paused() const { return paused_; }
  std::uint16_t mutedChannels() const { return muted_; }
  // Sets the mute mask the keys then toggle (from --mute and --solo).
  void setMutedChannels(std::uint16_t mask);
  // How often the song plays (--repeat). At the song's end, restartIfRepeating plays it again
  // from its start while passes are left, and says whether it did.
  void setPasses(std::int64_t passes) { passesLeft_ = passes - 1; }
  bool restartIfRepeating();
  // The time of the music: the Player's position counts from the last event before a seek
  // target, so the distance to the target is added back.
  std::int32_t shownPositionMs() const;
  // "  1:02 / 3:45  [#######-------------]  L ||||||    R |||||      " then the 16 channels,
  // "-" sounding and "m" muted, and "paused" when paused.
  std::string statusLine();

 private:
  Player& player_;
  bool paused_ = false;
  std::uint16_t muted_ = 0;
  std::int64_t passesLeft_ = 0;
  std::int32_t pausePositionMs_ = 0;
  std::int32_t seekOffsetMs_ = 0;  // target minus the Player's position right after playFrom
  float levelLeft_ = 0.0f, levelRight_ = 0.0f;  // the master readings, kept between calls
};

// "m:ss" of a time in ms, rounded down to the second.
std::string minutesSeconds(std::int32_t ms);

}  // namespace kqx
