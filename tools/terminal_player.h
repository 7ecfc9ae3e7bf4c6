// The keys and the status line of `kqx play`, apart from the terminal itself: decoding the bytes
// a terminal sends, what each key does to the Player, the line that shows where the song is,
// and when a song that has reached its end has finished sounding.
#pragma once

#include <cstdint>
#include <optional>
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
  Next,
  Previous,
  VolumeUp,
  VolumeDown,
  Mute1,
  Mute16 = Mute1 + 15,
};
inline PlayKey muteKey(int channel) {
  return PlayKey(int(PlayKey::Mute1) + channel - 1);
}

inline constexpr std::int32_t kSeekStepMs = 5000;
inline constexpr float kVolumeStep = 0.05f;

// Takes the first key from `pending` (bytes read from the terminal) and removes its bytes.
// An escape sequence that has not fully arrived stays in `pending`; unknown bytes are dropped.
PlayKey takeKey(std::string& pending);

class TerminalPlayer {
 public:
  explicit TerminalPlayer(Player& player) : player_(player) {}

  // Starts playing at `ms` (the start, a resume or a seek).
  void playFrom(std::int32_t ms);
  // Pause saves the position and fades out over 1 ms; resume and the seeks play from a time,
  // as the window does. The volume keys step by 5 % between 0 and the volume limit. Quit, next
  // and previous are the caller's.
  void press(PlayKey key);
  bool paused() const { return paused_; }
  // After the song's end (the last pass of a repeat), while its tail sounds.
  bool inTail() const { return !paused_ && player_.state() == PlayState::EndOfSong; }
  std::uint16_t mutedChannels() const { return muted_; }
  // Sets the mute mask the keys then toggle (from --mute and --solo).
  void setMutedChannels(std::uint16_t mask);
  // Sets the gain (from --volume); the keys then go up to it or 1, whichever is higher.
  void setVolume(float gain);
  float volume() const { return volume_; }
  // How often the song plays (--repeat). At the song's end, restartIfRepeating plays it again
  // from its start while passes are left, and says whether it did.
  void setPasses(std::int64_t passes) { passesLeft_ = passes - 1; }
  bool restartIfRepeating();
  // The time of the music: the Player's position counts from the last event before a seek
  // target, so the distance to the target is added back.
  std::int32_t shownPositionMs() const;
  // "1:02 / 3:45  [#######-----]  L |||||||   R ||||||    ----m-----------  vol 100%" and
  // "paused" when paused: the channels are "-" sounding and "m" muted. At most `columns` - 1
  // characters: where that is too short the bar shortens to 8 cells and the meters to 6, then
  // the channels, the levels, the volume and the bar go in that order. The bar's last cell is the
  // tail after the song's end ("~" while it sounds). The meters show the output's peaks (the
  // volume applied) from -48 to 0 dBFS.
  std::string statusLine(int columns = 80);

 private:
  Player& player_;
  bool paused_ = false;
  std::uint16_t muted_ = 0;
  float volume_ = 1.0f;
  float volumeLimit_ = 1.0f;
  std::int64_t passesLeft_ = 0;
  std::int32_t pausePositionMs_ = 0;
  std::int32_t seekOffsetMs_ = 0;  // target minus the Player's position right after playFrom
};

// Cells of a level meter on a dB scale: 0 below -48 dBFS, `cells` at 0 dBFS and above.
int meterCells(float peak, int cells);

// Decides when a song that has reached its end has finished sounding: once the output has been
// silent for 500 ms or the tail has lasted 30 s, and what was rendered up to there has been heard.
class SongEnd {
 public:
  // Playback is away from the song's end (playing, paused, restarted): forgets the tail.
  void reset();
  // At the song's end. `handed` and `heard` are the output's handedPosition and playPosition,
  // `silentFrames` its silentFrames. True once the song is over.
  bool over(std::int32_t handed, std::int32_t heard, std::int64_t silentFrames);

 private:
  std::optional<std::int32_t> tailStart_;  // byte positions of the output
  std::optional<std::int32_t> end_;
};

// "m:ss" of a time in ms, rounded down to the second.
std::string minutesSeconds(std::int32_t ms);

}  // namespace kqx
