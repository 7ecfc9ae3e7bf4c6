/*
 * Turns terminal bytes into keys, applies them to a Player and builds the line that shows the
 * result. takeKey takes one key at a time from the caller's buffer, and press acts on it or
 * ignores those left to the caller. Resume and seeking go through playFrom, which sets the offset
 * that shownPositionMs, and so the status line, depends on. SongEnd works from output positions
 * and silence alone, and needs a reset whenever playback leaves the song's end.
 */
#include "tools/terminal_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/sound_device.h"
#include "song/silent_tail.h"

namespace kqx {

PlayKey takeKey(std::string& pending) {
  while (!pending.empty()) {
    const char c = pending[0];
    if (c == '\x1b') {
      // Arrow keys: ESC [ C and ESC [ D (ESC O C and ESC O D in application mode).
      if (pending.size() == 1) return PlayKey::None;  // the rest may still be on its way
      const char kind = pending[1];
      if (kind != '[' && kind != 'O') {
        pending.erase(0, 1);  // a lone escape
        continue;
      }
      if (pending.size() < 3) return PlayKey::None;
      const char code = pending[2];
      // All three bytes go before the code is looked at, so an up arrow, ESC [ A, vanishes whole.
      pending.erase(0, 3);
      if (code == 'C') return PlayKey::SeekForward;
      if (code == 'D') return PlayKey::SeekBack;
      continue;
    }
    pending.erase(0, 1);
    if (c == ' ') return PlayKey::PauseResume;
    if (c == 'q' || c == 'Q') return PlayKey::Quit;
    if (c == 'n' || c == 'N') return PlayKey::Next;
    if (c == 'p' || c == 'P') return PlayKey::Previous;
    if (c == '+' || c == '=') return PlayKey::VolumeUp;  // = is + without shift on many layouts
    if (c == '-') return PlayKey::VolumeDown;
    if (c >= '1' && c <= '9') return muteKey(c - '0');
    if (c == '0') return muteKey(10);
    // strchr also matches the closing zero, which would give channel 17, so a zero byte is ruled
    // out. The # at index 2 gives channel 13.
    if (const char* shifted = std::strchr("!@#$%^", c); shifted != nullptr && c != '\0')
      return muteKey(11 + int(shifted - "!@#$%^"));
  }
  return PlayKey::None;
}

void TerminalPlayer::playFrom(std::int32_t ms) {
  player_.playFrom(ms);
  // Has to follow the start: a target of 10000 with the Player then at 9600 gives 400.
  seekOffsetMs_ = ms - player_.positionMs();
  paused_ = false;
}

void TerminalPlayer::setMutedChannels(std::uint16_t mask) {
  muted_ = mask;
  player_.setMutedChannels(mask);
}

bool TerminalPlayer::restartIfRepeating() {
  if (paused_ || passesLeft_ <= 0 || player_.state() != PlayState::EndOfSong) return false;
  --passesLeft_;
  playFrom(0);
  return true;
}

void TerminalPlayer::setVolume(float gain) {
  volume_ = gain;
  // The limit only rises: after gains of 1.5 and then 0.5, the keys can still reach 1.5.
  volumeLimit_ = std::max(volumeLimit_, gain);
  player_.setVolume(gain);
}

void TerminalPlayer::press(PlayKey key) {
  if (key >= PlayKey::Mute1 && key <= PlayKey::Mute16) {
    setMutedChannels(std::uint16_t(muted_ ^ 1u << (int(key) - int(PlayKey::Mute1))));
    return;
  }
  switch (key) {
    case PlayKey::PauseResume:
      if (!paused_) {
        // Taken before paused_ is set, because from then on shownPositionMs returns this field.
        pausePositionMs_ = shownPositionMs();
        player_.stop(1);
        paused_ = true;
      } else {
        playFrom(pausePositionMs_);
      }
      break;
    case PlayKey::SeekBack:
    case PlayKey::SeekForward: {
      const std::int32_t step = key == PlayKey::SeekForward ? kSeekStepMs : -kSeekStepMs;
      // In 64 bits the step cannot overflow before the clamp. A paused song seeks from its saved
      // position and starts playing again.
      const std::int64_t target = std::clamp<std::int64_t>(std::int64_t(shownPositionMs()) + step,
                                                           0, std::int64_t(player_.lengthMs()));
      player_.stop(1);
      playFrom(std::int32_t(target));
      break;
    }
    case PlayKey::VolumeUp:
    case PlayKey::VolumeDown: {
      // To the next step of the 5 % grid, so that a volume off the grid joins it.
      const float steps = volume_ / kVolumeStep;
      // From 0.52, steps is 10.4: up gives 11 (0.55), down gives 10 (0.50). The extra 0.001 lets a
      // 10 that rounding left at 9.9999 still go up to 11.
      const float next =
          key == PlayKey::VolumeUp ? std::floor(steps + 1.001f) : std::ceil(steps - 1.001f);
      player_.setVolume(volume_ = std::clamp(next * kVolumeStep, 0.0f, volumeLimit_));
      break;
    }
    default:
      break;
  }
}

std::int32_t TerminalPlayer::shownPositionMs() const {
  if (paused_) return pausePositionMs_;
  return std::min(player_.positionMs() + seekOffsetMs_, player_.lengthMs());
}

std::string minutesSeconds(std::int32_t ms) {
  const std::int32_t seconds = std::max(ms, 0) / 1000;
  std::string s = std::to_string(seconds / 60) + ":";
  const std::int32_t rest = seconds % 60;
  if (rest < 10) s += "0";
  return s + std::to_string(rest);
}

int meterCells(float peak, int cells) {
  constexpr float kFloorDb = -48.0f;
  // Zero has no finite logarithm, and the negated test catches NaN too. A peak of 0.1 is -20 dB,
  // which on 12 cells gives 28 / 48 * 12 = 7.
  if (!(peak > 0.0f)) return 0;
  const float db = 20.0f * std::log10(peak);
  return std::clamp(int(std::lround((db - kFloorDb) / -kFloorDb * float(cells))), 0, cells);
}

std::string TerminalPlayer::statusLine(int columns) {
  constexpr int kBarMax = 26, kBarMin = 8, kMeterMax = 12, kMeterMin = 6;
  const int room = std::max(columns - 1, 0);  // the last column would wrap on some terminals
  const std::int32_t at = shownPositionMs();
  const std::int32_t length = player_.lengthMs();
  const bool tail = inTail();

  float left = 0.0f, right = 0.0f;
  if (!paused_ && player_.isOpen() && player_.state() != PlayState::Stopped)
    SynthGetMasterLevel(player_.synth(), &left, &right);
  auto meter = [&](float peak, int cells) {
    const int n = meterCells(peak * volume_, cells);
    return std::string(std::size_t(n), '|') + std::string(std::size_t(cells - n), ' ');
  };
  std::string channels = "  ";
  for (int c = 0; c < 16; ++c) channels += (muted_ >> c & 1u) != 0 ? 'm' : '-';
  const std::string time = minutesSeconds(at) + " / " + minutesSeconds(length);
  std::string volume = std::to_string(std::lround(volume_ * 100.0f)) + "%";
  volume = "  vol " + std::string(volume.size() < 4 ? 4 - volume.size() : 0, ' ') + volume;
  const std::string pausedText = paused_ ? "  paused" : "";
  constexpr int kBarFrame = 4;     // "  [" and "]"
  constexpr int kLevelsFrame = 7;  // "  L " and " R "

  // Where the line is too long the bar shortens, then the meters; then the channels, the levels,
  // the volume and the bar go, in that order.
  enum Field { Channels, Levels, Volume, Bar, Count };
  // Each round drops one more field, so the order of the enum decides what goes first. The last
  // round, with only the time and the pause text, returns at whatever width.
  for (int dropped = 0; dropped <= Count; ++dropped) {
    auto has = [&](Field f) { return int(f) >= dropped; };
    int fixed = int(time.size() + pausedText.size());
    if (has(Channels)) fixed += int(channels.size());
    if (has(Volume)) fixed += int(volume.size());
    int spare = room - fixed;
    int bar = 0, cells = 0;
    if (has(Levels)) {
      // Leaves room for the shortest bar. At 80 columns, "1:02 / 3:45" with the channels and
      // volume takes 39 of 79, so each meter gets (40 - 7 - 12) / 2 = 10 cells and the bar 9.
      cells =
          std::min(kMeterMax, (spare - kLevelsFrame - (has(Bar) ? kBarFrame + kBarMin : 0)) / 2);
      if (cells < kMeterMin) continue;
      spare -= kLevelsFrame + 2 * cells;
    }
    if (has(Bar)) {
      bar = std::min(kBarMax, spare - kBarFrame);
      if (bar < kBarMin) continue;
    } else if (spare < 0 && dropped < Count) {
      continue;
    }
    std::string line = time;
    if (has(Bar)) {
      const int songCells = bar - 1;
      // The product is taken in 64 bits, as a long time multiplied by the cells can exceed 32. A
      // length of zero leaves the bar empty instead of dividing by it.
      const int filled =
          tail ? songCells
          : length > 0
              ? int(std::min<std::int64_t>(std::int64_t(at) * songCells / length, songCells))
              : 0;
      line += "  [" + std::string(std::size_t(filled), '#') +
              std::string(std::size_t(songCells - filled), '-') + (tail ? "~" : "-") + "]";
    }
    if (has(Levels)) line += "  L " + meter(left, cells) + " R " + meter(right, cells);
    if (has(Channels)) line += channels;
    if (has(Volume)) line += volume;
    line += pausedText;
    return line.substr(0, std::size_t(room));
  }
  return {};
}

void SongEnd::reset() {
  tailStart_.reset();
  end_.reset();
}

bool SongEnd::over(std::int32_t handed, std::int32_t heard, std::int64_t silentFrames) {
  // Byte positions wrap like the int32 they are, so they are compared by their difference.
  auto after = [](std::int32_t a, std::int32_t b) {
    return std::int32_t(std::uint32_t(a) - std::uint32_t(b));
  };
  constexpr std::int64_t kFrame = kBytesPerFrame;
  if (!tailStart_) tailStart_ = handed;
  // Decided once and then kept, so later calls only wait for playback to get there.
  if (!end_) {
    if (silentFrames >= kSilentTailFrames) {
      // Where the silence reached its length, which may lie before the song's end.
      const std::int64_t back = std::min<std::int64_t>((silentFrames - kSilentTailFrames) * kFrame,
                                                       std::int64_t(after(handed, *tailStart_)));
      end_ = std::int32_t(std::uint32_t(handed) - std::uint32_t(std::max<std::int64_t>(back, 0)));
    } else if (after(handed, *tailStart_) >= kMaxTailFrames * kFrame) {
      // Counted from the tail's start, not from handed, so anything rendered beyond the cap is not
      // waited for.
      end_ = std::int32_t(std::uint32_t(*tailStart_) + std::uint32_t(kMaxTailFrames * kFrame));
    } else {
      return false;
    }
  }
  return after(heard, *end_) >= 0;
}

}  // namespace kqx
