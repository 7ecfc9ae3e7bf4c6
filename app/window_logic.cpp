#include "app/window_logic.h"

#include <cmath>

#include "app/controls.h"

namespace kqx {

namespace {

std::string twoDigits(std::int32_t v) {
  return (v < 10 ? "0" : "") + std::to_string(v);
}

constexpr int kMarqueeStepMs = 20;
constexpr std::int32_t kPauseFadeMs = 1;

}  // namespace

std::string timeText(std::int32_t ms) {
  const std::int32_t minutes = ms / 60000;
  const std::int32_t seconds = ms / 1000 - 60 * minutes;
  return twoDigits(minutes) + ":" + twoDigits(seconds);
}

std::string fileNamePart(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!name.empty() && name[0] == '"') name.erase(0, 1);
  const std::size_t quote = name.find('"');
  if (quote != std::string::npos) name.resize(quote);
  return name;
}

int meterValue(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 100.0f) return 100;
  return static_cast<int>(std::lrint(value));
}

void WindowLogic::start() {
  view_.setShown(kPlayingIndicator, false);
  view_.setText(kTotalTimeLabel, kTotalAtStart);
  view_.setLabelColours(kTotalTimeLabel, kTextColour, Background::SeeThrough, kKeyColour);
  view_.setText(kElapsedTimeLabel, kElapsedAtStart);
  view_.setLabelColours(kElapsedTimeLabel, kTextColour, Background::SeeThrough, kKeyColour);
  view_.setText(kStatusLabel, kStartupText);
  view_.setLabelColours(kStatusLabel, kTextColour, Background::SeeThrough, kKeyColour);
  view_.setValue(kVolumeSlider, 100);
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
      if (m.x >= 105 && m.x <= 665 && m.y >= 203 && m.y <= 223) seekPending_ = true;
      break;
    }
    case WindowEventKind::LeftRelease:
      if (seekPending_) {
        seekToMs(view_.value(kPositionSlider) * 1000);
        seekPending_ = false;
      }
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

void WindowLogic::pressOpen() {
  player_.stop(0);
  player_.close();
  view_.setShown(kStatusLabel, false);
  const std::string path = view_.chooseFile(kDialogTitle, "", kFilterName, kFilterPattern);
  openPath(path);
}

void WindowLogic::openPath(const std::string& path) {
  player_.stop(0);
  player_.close();
  currentPath_ = path;
  if (!currentPath_.empty()) {
    player_.loadFile(currentPath_);
    player_.playFrom(0);
    setVolumeFromSlider();
  }
  view_.setShown(kPlayingIndicator, true);
  view_.setShown(kStatusLabel, true);
  view_.setText(kStatusLabel, kNowPlaying + fileNamePart(currentPath_));
  view_.setLabelColours(kStatusLabel, kTextColour, Background::SeeThrough, kKeyColour);
  view_.startMarquee(kActivityBar, kMarqueeStepMs);
}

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
  const std::string name = fileNamePart(currentPath_);
  if (!isPaused_) {
    pausePositionMs_ = player_.positionMs();
    view_.setShown(kPlayingIndicator, false);
    setLabel(kStatusLabel, kPausePrefix + name, Background::Unchanged);
    player_.stop(kPauseFadeMs);
    isPaused_ = true;
  } else {
    view_.setShown(kPlayingIndicator, true);
    setLabel(kStatusLabel, kNowPlaying + name, Background::Unchanged);
    player_.playFrom(pausePositionMs_);
    isPaused_ = false;
  }
}

void WindowLogic::seekToMs(std::int32_t ms) {
  player_.stop(kPauseFadeMs);
  player_.playFrom(ms);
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
  if (!player_.isPlaying()) {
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
  view_.setMaximum(kPositionSlider, 60 * bigM + bigS);
  if (!seekPending_) view_.setValue(kPositionSlider, 60 * m + s);

  player_.masterLevel(masterLevelLeft_, masterLevelRight_);
  view_.setValue(kMasterMeterLeft, meterValue(masterLevelLeft_ * 100.0f));
  view_.setValue(kMasterMeterRight, meterValue(masterLevelRight_ * 100.0f));
  for (int c = 0; c < 16; ++c)
    player_.channelLevel(c, channelLeft_[std::size_t(c)], channelRight_[std::size_t(c)]);
  for (int c = 0; c < 16; ++c)
    view_.setValue(
        kChannelMeter0 + c,
        meterValue((channelLeft_[std::size_t(c)] + channelRight_[std::size_t(c)]) * 10.0f));
}

}  // namespace kqx
