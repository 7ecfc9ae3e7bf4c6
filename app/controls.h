// The panel's controls: their numbers (their identity in events), kinds, places and sizes in
// pixels of the control window, which match the skin's pixels.
#pragma once

#include <array>

namespace kqx {

// The values are spelled out and have gaps, so a new control can take an unused number without
// shifting the others. Being a plain enum, they convert to the int in ControlSpec without a cast.
enum ControlNumber : int {
  kOpenButton = 1,
  kStopButton = 2,
  kPauseButton = 3,
  kMasterMeterLeft = 5,
  kMasterMeterRight = 6,
  // Sixteen channels take 7 to 22, and kActivityBar follows at 23. A seventeenth channel would
  // collide with it, so the range can't grow without renumbering.
  kChannelMeter0 = 7,  // channel c is 7 + c
  kActivityBar = 23,
  kTotalTimeLabel = 27,
  kElapsedTimeLabel = 28,
  kVolumeSlider = 29,
  kPositionSlider = 30,
  kCloseImage = 32,
  kPlayingIndicator = 35,
  kStatusLabel = 36,
};

enum class ControlKind {
  Image,
  ImageButton,
  LevelBar,
  Label,
  VerticalSlider,
  HorizontalSlider,
  Marquee
};

// One row of kControls. Its array length is written out: a row too many fails to compile, while
// one too few leaves a zeroed entry at the end, so change the 29 along with the rows.
struct ControlSpec {
  int number;
  const char* name;
  ControlKind kind;
  // The top left corner and the size. app/assets/make_skin.cpp draws its wells, grooves and
  // buttons around these same numbers, so a control moved here needs its artwork moved there.
  int x, y, width, height;
};

// Must equal kSkinW and kSkinH in make_skin.cpp, which sets the size of skin.png. Each rectangle
// in kControls lies inside this area.
inline constexpr int kSkinWidth = 849;
inline constexpr int kSkinHeight = 290;

// In the order the window creates them.
inline constexpr std::array<ControlSpec, 29> kControls = {{
    {kCloseImage, "CloseImage", ControlKind::Image, 759, 35, 47, 18},
    {kPlayingIndicator, "PlayingIndicator", ControlKind::Image, 122, 163, 9, 13},
    {kOpenButton, "OpenButton", ControlKind::ImageButton, 105, 12, 57, 57},
    {kPauseButton, "PauseButton", ControlKind::ImageButton, 201, 12, 55, 57},
    {kStopButton, "StopButton", ControlKind::ImageButton, 295, 12, 57, 57},
    {kMasterMeterLeft, "MasterMeterLeft", ControlKind::LevelBar, 740, 60, 25, 100},
    {kMasterMeterRight, "MasterMeterRight", ControlKind::LevelBar, 770, 60, 25, 100},
    {7, "ChannelMeter0", ControlKind::LevelBar, 405, 65, 10, 70},
    {8, "ChannelMeter1", ControlKind::LevelBar, 420, 65, 10, 70},
    {9, "ChannelMeter2", ControlKind::LevelBar, 435, 65, 10, 70},
    {10, "ChannelMeter3", ControlKind::LevelBar, 450, 65, 10, 70},
    {11, "ChannelMeter4", ControlKind::LevelBar, 465, 65, 10, 70},
    {12, "ChannelMeter5", ControlKind::LevelBar, 480, 65, 10, 70},
    {13, "ChannelMeter6", ControlKind::LevelBar, 495, 65, 10, 70},
    {14, "ChannelMeter7", ControlKind::LevelBar, 510, 65, 10, 70},
    {15, "ChannelMeter8", ControlKind::LevelBar, 525, 65, 10, 70},
    {16, "ChannelMeter9", ControlKind::LevelBar, 540, 65, 10, 70},
    {17, "ChannelMeter10", ControlKind::LevelBar, 555, 65, 10, 70},
    {18, "ChannelMeter11", ControlKind::LevelBar, 570, 65, 10, 70},
    {19, "ChannelMeter12", ControlKind::LevelBar, 585, 65, 10, 70},
    {20, "ChannelMeter13", ControlKind::LevelBar, 600, 65, 10, 70},
    {21, "ChannelMeter14", ControlKind::LevelBar, 615, 65, 10, 70},
    {22, "ChannelMeter15", ControlKind::LevelBar, 630, 65, 10, 70},
    {kTotalTimeLabel, "TotalTimeLabel", ControlKind::Label, 605, 160, 50, 20},
    {kElapsedTimeLabel, "ElapsedTimeLabel", ControlKind::Label, 130, 160, 50, 20},
    {kVolumeSlider, "VolumeSlider", ControlKind::VerticalSlider, 680, 55, 50, 105},
    {kPositionSlider, "PositionSlider", ControlKind::HorizontalSlider, 105, 203, 560, 20},
    {kActivityBar, "ActivityBar", ControlKind::Marquee, 70, 192, 741, 2},
    {kStatusLabel, "StatusLabel", ControlKind::Label, 190, 160, 400, 20},
}};

}  // namespace kqx
