// The player window's behaviour, free of any toolkit: what every control does to the Player, how
// left-button presses and releases seek, and the display update on every timer tick. Events come
// from the toolkit layer one at a time; the screen is reached through a WindowView.
#pragma once

#include <array>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "app/window_view.h"
#include "player/player.h"

namespace kqx {

enum class WindowEventKind { ControlActivated, TimerTick, LeftPress, LeftRelease, Character };

struct WindowEvent {
  WindowEventKind kind;
  int control = 0;  // for ControlActivated
};

inline constexpr const char* kSkinTitle = "Alpha Window";
inline constexpr const char* kDialogTitle = "Choose a .kqx file";
inline constexpr const char* kFilterName = "KQX files";
inline constexpr const char* kFilterPattern = "*.kqx";
inline constexpr const char* kStartupText = "kqxplay";
inline constexpr const char* kNowPlaying = "now playing: ";
inline constexpr const char* kPausePrefix = "pause: ";
inline constexpr const char* kStoppedText = "playback stopped";
inline constexpr const char* kTotalAtStart = "( 00:00 )";
inline constexpr const char* kElapsedAtStart = "00:00";
inline constexpr const char* kCannotOpen = "cannot open ";
inline constexpr const char* kNothingToPlay = "nothing to play: open a file first";

// What the window keeps between runs.
struct Remembered {
  int volume = 100;    // VolumeSlider, 0..100
  std::string folder;  // where the open dialog starts ("" : the toolkit's choice)
  bool operator==(const Remembered&) const = default;
};

class WindowLogic {
 public:
  // Files that cannot be opened are reported on `errors` as well as in the StatusLabel.
  WindowLogic(Player& player, WindowView& view, std::ostream& errors = std::cerr)
      : player_(player), view_(view), errors_(errors) {}

  // The labels' colours and start-up texts, the hidden mark and the remembered volume, once the
  // controls exist.
  void start(const Remembered& remembered = {});
  // Runs the four checks on one event; false when the program should end.
  bool handle(const WindowEvent& event);

  // OpenButton with `path` already chosen ("" as if the dialog was cancelled). Also used for a
  // file named on the command line, dropped on the window or handed over by another instance.
  void openPath(const std::string& path);
  // Several files: the first plays now, each of the others when the one before it ends.
  void openPaths(const std::vector<std::string>& paths);
  // The seek of a PositionSlider release: stop with the 1 ms fade, then play from `ms`. After
  // Stop or the song's end the current file is opened again first.
  void seekToMs(std::int32_t ms);
  // Moves through the list of files; false (and nothing else) at its ends.
  bool next();
  bool previous();
  bool canGoNext() const { return index_ + 1 < playlist_.size(); }
  bool canGoPrevious() const { return index_ > 0 && index_ < playlist_.size(); }
  // Nothing to resume: Stop closed the file, it could not be opened, or the song has ended.
  bool needsReopen() const;
  Remembered remembered() const;

  const std::string& currentPath() const { return currentPath_; }
  bool isPaused() const { return isPaused_; }
  bool seekPending() const { return seekPending_; }
  std::int32_t pausePositionMs() const { return pausePositionMs_; }
  float masterLevelLeft() const { return masterLevelLeft_; }
  float masterLevelRight() const { return masterLevelRight_; }

 private:
  void activate(int control);
  void pressOpen();
  bool openFrom(std::size_t index, int step);
  bool openFile(const std::string& path);
  bool reopen();
  void showPlaying();
  bool tailIsOver() const;
  void pressStop();
  void pressPause();
  void setVolumeFromSlider();
  void displayUpdate();
  void setLabel(int control, const std::string& text, Background background);

  Player& player_;
  WindowView& view_;
  std::ostream& errors_;
  std::string currentPath_;
  std::vector<std::string> playlist_;
  std::size_t index_ = 0;
  std::string folder_;
  bool isPaused_ = false;
  std::int32_t pausePositionMs_ = 0;
  bool seekPending_ = false;
  float masterLevelLeft_ = 0.0f, masterLevelRight_ = 0.0f;
  std::array<float, 16> channelLeft_{}, channelRight_{};
};

// Minutes and seconds of a time, each with one leading "0" below 10; minutes are not limited.
std::string timeText(std::int32_t ms);
// The text after the last "/" or "\", a leading double quote skipped, ending at a double quote.
std::string fileNamePart(const std::string& path);
// round(value) with halves to even, clamped to a meter's 0..100 (not a number: 0).
int meterValue(float value);

}  // namespace kqx
