/*
 * Turns window events and file requests into player commands and updates of the labels, sliders
 * and meters. handle takes the events: control actions go through activate, a press and release on
 * the position area seek, and timer ticks run displayUpdate, which also moves on to the next file.
 * Files are opened through openPaths, openFrom and openFile, which set playlist_, index_ and
 * currentPath_; reopening relies on the last of these. start should run first, because the volume
 * slider it sets is where the volume is kept and read from.
 */
#include "app/window_logic.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "app/controls.h"
#include "song/silent_tail.h"

namespace kqx {

namespace {

std::string twoDigits(std::int32_t v) {
  return (v < 10 ? "0" : "") + std::to_string(v);
}

constexpr int kMarqueeStepMs = 20;
constexpr std::int32_t kPauseFadeMs = 1;

// The reader says only "cannot open" when the file system refused; the system knows why.
std::string failureReason(const std::string& path, std::string reason) {
  // Passing an error_code keeps the file system calls from throwing.
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return "is a directory";
  const std::string generic = "cannot open";
  // "cannot open: xyz" is reduced to "xyz"; a bare "cannot open" becomes empty and leads on to the
  // system checks below.
  if (reason.rfind(generic, 0) == 0) {
    reason.erase(0, generic.size());
    if (reason.rfind(": ", 0) == 0) reason.erase(0, 2);
  }
  if (!reason.empty()) return reason;
  // A file that does not exist leaves error clear, so the text comes from ENOENT; error is set
  // only when the lookup itself failed.
  if (!std::filesystem::exists(path, error))
    return error ? error.message() : std::string(std::strerror(ENOENT));
  if (::access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return generic;
}

}  // namespace

// Fractions of a second are cut off and minutes do not roll over into hours: 125999 ms gives
// "02:05" and 3600000 ms gives "60:00".
std::string timeText(std::int32_t ms) {
  const std::int32_t minutes = ms / 60000;
  const std::int32_t seconds = ms / 1000 - 60 * minutes;
  return twoDigits(minutes) + ":" + twoDigits(seconds);
}

// Accepts quoted paths as well: "/a/b.x" in double quotes is first cut to b.x and the closing
// quote, then to b.x. A backslash counts as a separator too.
std::string fileNamePart(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!name.empty() && name[0] == '"') name.erase(0, 1);
  const std::size_t quote = name.find('"');
  if (quote != std::string::npos) name.resize(quote);
  return name;
}

int meterValue(float value) {
  // Written as a negation so that NaN gives 0 as well as zero and negative values.
  if (!(value > 0.0f)) return 0;
  if (value >= 100.0f) return 100;
  return static_cast<int>(std::lrint(value));
}

void WindowLogic::start(const Remembered& remembered) {
  view_.setShown(kPlayingIndicator, false);
  view_.setText(kTotalTimeLabel, kTotalAtStart);
  view_.setLabelColours(kTotalTimeLabel, kTextColour, Background::SeeThrough, kKeyColour);
  view_.setText(kElapsedTimeLabel, kElapsedAtStart);
  view_.setLabelColours(kElapsedTimeLabel, kTextColour, Background::SeeThrough, kKeyColour);
  view_.setText(kStatusLabel, kStartupText);
  view_.setLabelColours(kStatusLabel, kTextColour, Background::SeeThrough, kKeyColour);
  view_.setValue(kVolumeSlider, std::clamp(remembered.volume, 0, 100));
  folder_ = remembered.folder;
}

Remembered WindowLogic::remembered() const {
  return {view_.value(kVolumeSlider), folder_};
}

bool WindowLogic::handle(const WindowEvent& event) {
  // 1 and 2: the control's action; a VolumeSlider event sets the volume a second time.
  if (event.kind == WindowEventKind::ControlActivated) {
    activate(event.control);
    if (event.control == kVolumeSlider) setVolumeFromSlider();
  }
  // 3: by kind of event.
  switch (event.kind) {
    case WindowEventKind::LeftPress: {
      const MousePosition m = view_.mousePosition();
      // The press only marks the seek, which is made on release; until then displayUpdate leaves
      // the position slider alone.
      if (m.x >= 105 && m.x <= 665 && m.y >= 203 && m.y <= 223) seekPending_ = true;
      break;
    }
    case WindowEventKind::LeftRelease:
      if (seekPending_) {
        // The slider counts whole seconds: 83 becomes 83000 ms.
        seekToMs(view_.value(kPositionSlider) * 1000);
        seekPending_ = false;
      }
      // This clears only the flag and does not restart the player, so code that needs to know
      // whether sound is running must ask the player too, as seekToMs does.
      isPaused_ = false;
      break;
    case WindowEventKind::TimerTick:
      displayUpdate();
      break;
    case WindowEventKind::ControlActivated:
    case WindowEventKind::Character:
      break;
  }
  // 4: leaving, and the drag.
  if (event.kind == WindowEventKind::ControlActivated && event.control == kCloseImage) return false;
  if (event.kind == WindowEventKind::LeftPress) view_.beginMove();
  return event.kind != WindowEventKind::Character;
}

void WindowLogic::activate(int control) {
  switch (control) {
    case kOpenButton:
      pressOpen();
      break;
    case kStopButton:
      pressStop();
      break;
    case kVolumeSlider:
      setVolumeFromSlider();
      break;
    case kPauseButton:
      pressPause();
      break;
    default:
      break;
  }
}

// The song is closed before the dialog appears, so cancelling does not bring it back: the empty
// path that results also clears the playlist and currentPath_.
void WindowLogic::pressOpen() {
  player_.stop(0);
  player_.close();
  view_.setShown(kStatusLabel, false);
  const std::string path = view_.chooseFile(kDialogTitle, folder_, kFilterName, kFilterPattern);
  if (!path.empty()) folder_ = std::filesystem::path(path).parent_path().string();
  openPath(path);
}

void WindowLogic::openPath(const std::string& path) {
  openPaths({path});
}

void WindowLogic::openPaths(const std::vector<std::string>& paths) {
  playlist_.clear();
  for (const std::string& path : paths)
    if (!path.empty()) playlist_.push_back(path);
  index_ = 0;
  if (playlist_.empty()) {
    // An empty list still goes through openFile, which closes the current song and forgets its
    // path.
    openFile("");
    return;
  }
  openFrom(0, 1);
}

// The next file waits for the song's tail, by the rule of `kqx play` and `kqx render`: until the
// output has been silent for half a second, at most 30 s after the end. An output that keeps no
// count of silence moves on at once.
bool WindowLogic::tailIsOver() const {
  const std::int64_t silent = player_.outputSilentFrames();
  const std::int64_t afterEndMs = std::int64_t(player_.positionMs()) - player_.lengthMs();
  // At 44.1 frames per millisecond, both sides are scaled by ten to stay in whole numbers: 30000
  // ms * 441 equals 1323000 frames * 10.
  return silent < 0 || silent >= kSilentTailFrames || afterEndMs * 441 >= kMaxTailFrames * 10;
}

bool WindowLogic::next() {
  if (!canGoNext()) return false;
  openFrom(index_ + 1, 1);
  return true;
}

bool WindowLogic::previous() {
  if (!canGoPrevious()) return false;
  openFrom(index_ - 1, -1);
  return true;
}

// Files that cannot be opened are passed over in the direction of travel.
bool WindowLogic::openFrom(std::size_t index, int step) {
  // A step of -1 turns into the largest size_t, so adding it counts down by wrapping. Going below
  // 0 gives a value beyond playlist_.size(), and the same test ends the loop in both directions.
  for (std::size_t i = index; i < playlist_.size(); i += std::size_t(std::ptrdiff_t(step))) {
    // Set before the attempt, so when no file opens, index_ stays at the last one tried.
    index_ = i;
    if (openFile(playlist_[i])) return true;
  }
  return false;
}

// Returns true only when a file was loaded and started. An empty path returns false but is not
// treated as an error: nothing is reported and the labels are set as for a playing song.
bool WindowLogic::openFile(const std::string& path) {
  player_.stop(0);
  player_.close();
  currentPath_ = path;
  std::string reason;
  const bool opened = !path.empty() && player_.loadFile(path, &reason);
  if (opened) {
    player_.playFrom(0);
    // The slider holds the volume, so its value is applied to the player with each newly loaded
    // file.
    setVolumeFromSlider();
  }
  view_.setShown(kStatusLabel, true);
  view_.startMarquee(kActivityBar, kMarqueeStepMs);
  if (opened || path.empty()) {
    view_.setShown(kPlayingIndicator, true);
    view_.setText(kStatusLabel, kNowPlaying + fileNamePart(currentPath_));
    view_.setLabelColours(kStatusLabel, kTextColour, Background::SeeThrough, kKeyColour);
    return opened;
  }
  // Nothing of the file is kept: no name to play again, no length, no position.
  currentPath_.clear();
  reason = failureReason(path, reason);
  errors_ << "kqxplayer: " << kCannotOpen << path << ": " << reason << std::endl;
  view_.setShown(kPlayingIndicator, false);
  setLabel(kStatusLabel, kCannotOpen + fileNamePart(path) + ": " + reason, Background::SeeThrough);
  setLabel(kTotalTimeLabel, kTotalAtStart, Background::SeeThrough);
  setLabel(kElapsedTimeLabel, kElapsedAtStart, Background::SeeThrough);
  pausePositionMs_ = 0;
  view_.setValue(kPositionSlider, 0);
  return false;
}

// True when there is no song to resume, either because none is open or because it has ended; the
// pause button, seeking and Mpris::play use this to choose between loading again and continuing.
bool WindowLogic::needsReopen() const {
  return !player_.isOpen() || player_.state() == PlayState::EndOfSong;
}

// Loads currentPath_ again and plays it from the start without changing the playlist position. On
// false the player has nothing open, so the caller must not go on to seek.
bool WindowLogic::reopen() {
  isPaused_ = false;
  if (currentPath_.empty()) {
    view_.setShown(kPlayingIndicator, false);
    setLabel(kStatusLabel, kNothingToPlay, Background::Unchanged);
    return false;
  }
  return openFile(currentPath_);
}

void WindowLogic::showPlaying() {
  view_.setShown(kPlayingIndicator, true);
  setLabel(kStatusLabel, kNowPlaying + fileNamePart(currentPath_), Background::Unchanged);
}

// currentPath_ and the playlist are kept, which lets a later press of the pause button or a seek
// load the same song again.
void WindowLogic::pressStop() {
  view_.setShown(kPlayingIndicator, false);
  setLabel(kStatusLabel, kStoppedText, Background::Unchanged);
  player_.stop(0);
  player_.close();
  pausePositionMs_ = 0;
  view_.setValue(kPositionSlider, 0);
  view_.setText(kElapsedTimeLabel, kElapsedAtStart);
  view_.setLabelColours(kElapsedTimeLabel, kTextColour, Background::Unchanged, kKeyColour);
}

void WindowLogic::pressPause() {
  if (needsReopen()) {
    reopen();
    return;
  }
  const std::string name = fileNamePart(currentPath_);
  if (!isPaused_) {
    // Taken before the stop, because resuming is a fresh playFrom at this position.
    pausePositionMs_ = player_.positionMs();
    view_.setShown(kPlayingIndicator, false);
    setLabel(kStatusLabel, kPausePrefix + name, Background::Unchanged);
    player_.stop(kPauseFadeMs);
    isPaused_ = true;
  } else {
    showPlaying();
    player_.playFrom(pausePositionMs_);
    isPaused_ = false;
  }
}

// After a stop or the song's end the file is loaded again first, then moved to ms. The value goes
// to the player unchanged; Mpris::seekClamped limits it to the song's length beforehand.
void WindowLogic::seekToMs(std::int32_t ms) {
  if (needsReopen()) {
    if (!reopen()) return;
  } else if (isPaused_ || !player_.isPlaying()) {
    showPlaying();
  }
  player_.stop(kPauseFadeMs);
  player_.playFrom(ms);
  isPaused_ = false;
}

void WindowLogic::setVolumeFromSlider() {
  player_.setVolume(static_cast<float>(view_.value(kVolumeSlider)) / 100.0f);
}

// The black-on-black step repaints the label in the key colour, so the old text is gone before
// the new one is drawn over the see-through background.
void WindowLogic::setLabel(int control, const std::string& text, Background background) {
  view_.setLabelColours(control, kKeyColour, Background::Colour, kKeyColour);
  view_.setText(control, text);
  view_.setLabelColours(control, kTextColour, background, kKeyColour);
}

void WindowLogic::displayUpdate() {
  // A successful next() has already started the new song, so the rest of this tick shows that one.
  // Without a next file the check simply repeats on later ticks.
  if (player_.isOpen() && player_.state() == PlayState::EndOfSong && tailIsOver()) next();
  if (!player_.isPlaying()) {
    // Relies on the master meters and the 16 channel meters having consecutive control numbers
    // with nothing else between them. The time labels and the position slider keep their last
    // values.
    for (int control = kMasterMeterLeft; control <= kChannelMeter0 + 15; ++control)
      view_.setValue(control, 0);
    return;
  }
  const std::int32_t p = player_.positionMs();
  const std::int32_t length = player_.lengthMs();
  const std::int32_t m = p / 60000, s = p / 1000 - 60 * m;
  const std::int32_t bigM = length / 60000, bigS = length / 1000 - 60 * bigM;
  setLabel(kTotalTimeLabel, " ( " + timeText(length) + " ) ", Background::SeeThrough);
  setLabel(kElapsedTimeLabel, timeText(p), Background::SeeThrough);
  // Minutes and seconds are joined back into whole seconds, the slider's unit: 125999 ms gives 60
  // * 2 + 5 = 125.
  view_.setMaximum(kPositionSlider, 60 * bigM + bigS);
  if (!seekPending_) view_.setValue(kPositionSlider, 60 * m + s);

  player_.masterLevel(masterLevelLeft_, masterLevelRight_);
  view_.setValue(kMasterMeterLeft, meterValue(masterLevelLeft_ * 100.0f));
  view_.setValue(kMasterMeterRight, meterValue(masterLevelRight_ * 100.0f));
  for (int c = 0; c < 16; ++c)
    player_.channelLevel(c, channelLeft_[std::size_t(c)], channelRight_[std::size_t(c)]);
  // A channel meter shows the sum of both sides times ten, reaching 100 at a sum of 10, whereas a
  // master meter reaches 100 at a level of 1.
  for (int c = 0; c < 16; ++c)
    view_.setValue(
        kChannelMeter0 + c,
        meterValue((channelLeft_[std::size_t(c)] + channelRight_[std::size_t(c)]) * 10.0f));
}

}  // namespace kqx
