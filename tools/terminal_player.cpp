#include "tools/terminal_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
      pending.erase(0, 3);
      if (code == 'C') return PlayKey::SeekForward;
      if (code == 'D') return PlayKey::SeekBack;
      continue;
    }
    pending.erase(0, 1);
    if (c == ' ') return PlayKey::PauseResume;
    if (c == 'q' || c == 'Q') return PlayKey::Quit;
    if (c >= '1' && c <= '9') return muteKey(c - '0');
    if (c == '0') return muteKey(10);
    if (const char* shifted = std::strchr("!@#$%^", c); shifted != nullptr && c != '\0')
      return muteKey(11 + int(shifted - "!@#$%^"));
  }
  return PlayKey::None;
}

void TerminalPlayer::playFrom(std::int32_t ms) {
  player_.playFrom(ms);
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

void TerminalPlayer::press(PlayKey key) {
  if (key >= PlayKey::Mute1 && key <= PlayKey::Mute16) {
    setMutedChannels(std::uint16_t(muted_ ^ 1u << (int(key) - int(PlayKey::Mute1))));
    return;
  }
  switch (key) {
    case PlayKey::PauseResume:
      if (!paused_) {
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
      const std::int64_t target = std::clamp<std::int64_t>(std::int64_t(shownPositionMs()) + step,
                                                           0, std::int64_t(player_.lengthMs()));
      player_.stop(1);
      playFrom(std::int32_t(target));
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

std::string TerminalPlayer::statusLine() {
  const std::int32_t at = shownPositionMs();
  const std::int32_t length = player_.lengthMs();
  constexpr int kBar = 24, kMeter = 10;
  const int filled = length > 0 ? int(std::int64_t(at) * kBar / length) : 0;
  if (player_.isPlaying()) {
    player_.masterLevel(levelLeft_, levelRight_);
  }
  auto meter = [&](float level) {
    const int n = player_.isPlaying() ? std::clamp(int(std::lround(level * kMeter)), 0, kMeter) : 0;
    return std::string(std::size_t(n), '|') + std::string(std::size_t(kMeter - n), ' ');
  };
  std::string line = "  " + minutesSeconds(at) + " / " + minutesSeconds(length) + "  [" +
                     std::string(std::size_t(filled), '#') +
                     std::string(std::size_t(kBar - filled), '-') + "]  L " + meter(levelLeft_) +
                     "  R " + meter(levelRight_);
  line += "  ";
  for (int c = 0; c < 16; ++c) line += (muted_ >> c & 1u) != 0 ? 'm' : '-';
  if (paused_) line += "  paused";
  return line;
}

}  // namespace kqx
