// The window's behaviour against a recording view and a real Player on an offline output: the
// control actions, the seek by press and release, and the display update's figures.
#include "app/window_logic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <vector>

#include "app/controls.h"
#include "audio/offline_output.h"
#include "player/module_writer.h"
#include "recording_view.h"

namespace kqx {
namespace {

using test::RecordingView;

// Two minutes of loud notes on two channels.
std::string writeSong() {
  Song song;
  song.globalParams = neutralGlobalParams();
  Patch p;
  p.oscillators[0] = {1, 0, 64, 64, 64, 127};
  p.channelVolume = 127;
  song.patches[0] = p;
  for (std::uint32_t beat = 0; beat < 240; ++beat) {
    for (int c : {0, 5}) {
      song.channels[std::size_t(c)].notes.push_back({beat * 96, 48, 127});
      song.channels[std::size_t(c)].notes.push_back({beat * 96 + 90, 48, 0});
    }
  }
  const std::string path = ::testing::TempDir() + "kqx_window_song.kqx";
  const std::vector<std::uint8_t> bytes = writeModule(song);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

class WindowLogicTest : public ::testing::Test {
 protected:
  OfflineOutput output;
  Player player{output};
  RecordingView view;
  WindowLogic logic{player, view};
  std::string song = writeSong();

  void SetUp() override { logic.start(); }
  bool event(WindowEventKind kind, int control = 0) { return logic.handle({kind, control}); }
  void click(int control) { event(WindowEventKind::ControlActivated, control); }
  void tick() { event(WindowEventKind::TimerTick); }
  void play(int frames) {
    std::vector<float> block(2 * std::size_t(frames));
    output.pull(block.data(), frames);
  }
  void open(const std::string& path) {
    view.chosen = {path};
    click(kOpenButton);
  }
};

TEST(WindowTexts, TimesNamesAndMeters) {
  struct Time {
    std::int32_t ms;
    const char* text;
  };
  for (const Time& t : {Time{59999, "00:59"}, Time{60000, "01:00"}, Time{600000, "10:00"},
                        Time{7627000, "127:07"}, Time{0, "00:00"}, Time{9000, "00:09"}})
    EXPECT_EQ(timeText(t.ms), t.text) << t.ms;

  struct Name {
    const char* path;
    const char* name;
  };
  for (const Name& n : {Name{"/home/me/songs/demo.kqx", "demo.kqx"}, Name{"C:\\a\\b.kqx", "b.kqx"},
                        Name{"\"c.kqx\"", "c.kqx"}, Name{"/a/\"d e.kqx\" x", "d e.kqx"},
                        Name{"plain.kqx", "plain.kqx"}, Name{"", ""}, Name{"/dir/", ""}})
    EXPECT_EQ(fileNamePart(n.path), n.name) << n.path;

  struct Meter {
    float value;
    int shown;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Meter& m : {Meter{(4.0f + 4.0f) * 10.0f, 80}, Meter{(6.0f + 6.0f) * 10.0f, 100},
                         Meter{0.5f * 100.0f, 50}, Meter{1.2f * 100.0f, 100}, Meter{2.5f, 2},
                         Meter{3.5f, 4}, Meter{-3.0f, 0}, Meter{nan, 0}, Meter{1e30f, 100}})
    EXPECT_EQ(meterValue(m.value), m.shown) << m.value;
}

TEST_F(WindowLogicTest, StartUpShowsTheTitleTextAndFullVolume) {
  EXPECT_EQ(view.text[kStatusLabel], "kqxplay");
  EXPECT_EQ(view.text[kTotalTimeLabel], "( 00:00 )");
  EXPECT_EQ(view.text[kElapsedTimeLabel], "00:00");
  EXPECT_FALSE(view.shown[kPlayingIndicator]);
  EXPECT_EQ(view.values[kVolumeSlider], 100);
}

TEST_F(WindowLogicTest, OpenPlaysTheChosenFileAndTheDisplayFollows) {
  open(song);
  EXPECT_EQ(view.dialog, "Choose a .kqx file||KQX files|*.kqx");
  EXPECT_TRUE(player.isPlaying());
  EXPECT_EQ(view.text[kStatusLabel], "now playing: kqx_window_song.kqx");
  EXPECT_TRUE(view.shown[kPlayingIndicator]);
  EXPECT_TRUE(view.shown[kStatusLabel]);
  EXPECT_TRUE(view.marquee);
  play(44100 * 61 + 100);
  tick();
  EXPECT_EQ(view.text[kElapsedTimeLabel], "01:01");
  EXPECT_EQ(view.text[kTotalTimeLabel], " ( 01:59 ) ");
  EXPECT_EQ(view.maximum[kPositionSlider], 119);
  EXPECT_EQ(view.values[kPositionSlider], 61);
  EXPECT_GT(view.values[kMasterMeterLeft], 0);
  EXPECT_GT(view.values[kChannelMeter0], 0);
  EXPECT_GT(view.values[kChannelMeter0 + 5], 0);
  EXPECT_EQ(view.values[kChannelMeter0 + 1], 0);
  // Each label change is black on black first, then the text colour.
  ASSERT_GE(view.colours.size(), 2u);
  EXPECT_EQ(view.colours[view.colours.size() - 4].second, kKeyColour);
  EXPECT_EQ(view.colours.back().second, kTextColour);
}

TEST_F(WindowLogicTest, CancellingTheDialogStopsTheSongAndLeavesNoName) {
  open(song);
  open("");
  EXPECT_FALSE(player.isOpen());
  EXPECT_EQ(view.text[kStatusLabel], "now playing: ");
  EXPECT_TRUE(view.shown[kPlayingIndicator]);
  EXPECT_TRUE(view.marquee);
}

TEST_F(WindowLogicTest, PauseBeforeAnyFileAndPauseResume) {
  click(kPauseButton);
  EXPECT_EQ(view.text[kStatusLabel], "pause: ");
  EXPECT_TRUE(logic.isPaused());
  click(kPauseButton);
  EXPECT_EQ(view.text[kStatusLabel], "now playing: ");
  EXPECT_FALSE(player.isPlaying());

  open(song);
  play(44100 * 3);
  click(kPauseButton);
  EXPECT_EQ(logic.pausePositionMs(), 3000);
  EXPECT_EQ(view.text[kStatusLabel], "pause: kqx_window_song.kqx");
  EXPECT_FALSE(view.shown[kPlayingIndicator]);
  play(100);  // the 1 ms fade
  EXPECT_FALSE(player.isPlaying());
  click(kPauseButton);
  EXPECT_TRUE(player.isPlaying());
  EXPECT_EQ(player.positionMs(), 3000);

  // Any release clears isPaused: the next press pauses again instead of resuming.
  click(kPauseButton);
  event(WindowEventKind::LeftRelease);
  EXPECT_FALSE(logic.isPaused());
  click(kPauseButton);
  EXPECT_TRUE(logic.isPaused());
  EXPECT_EQ(view.text[kStatusLabel], "pause: kqx_window_song.kqx");
}

TEST_F(WindowLogicTest, PressInThePositionSliderSeeksOnRelease) {
  struct Press {
    int x, y;
    bool seeks;
  };
  for (const Press& p : {Press{665, 223, true}, Press{105, 203, true}, Press{666, 223, false},
                         Press{665, 224, false}, Press{104, 210, false}, Press{300, -1, false},
                         Press{-1, -1, false}}) {
    view.mouse = {p.x, p.y};
    const int moves = view.moves;
    event(WindowEventKind::LeftPress);
    EXPECT_EQ(logic.seekPending(), p.seeks) << p.x << "," << p.y;
    EXPECT_EQ(view.moves, moves + 1);  // the move request follows the seek test
    event(WindowEventKind::LeftRelease);
    EXPECT_FALSE(logic.seekPending());
  }

  open(song);
  play(44100 * 10);
  tick();
  view.mouse = {300, 210};
  event(WindowEventKind::LeftPress);
  view.values[kPositionSlider] = 42;  // the user drags the thumb
  play(44100 * 2);
  tick();  // the maximum and labels still follow; the value is the user's
  EXPECT_EQ(view.values[kPositionSlider], 42);
  EXPECT_EQ(view.maximum[kPositionSlider], 119);
  EXPECT_EQ(view.text[kElapsedTimeLabel], "00:12");
  event(WindowEventKind::LeftRelease);
  EXPECT_NEAR(player.positionMs(), 42000, 100);  // the last event before 42 s
  EXPECT_TRUE(player.isPlaying());
}

TEST_F(WindowLogicTest, StopVolumeAndTheEnd) {
  open(song);
  play(44100 * 5 + 5000);  // inside a note
  tick();
  view.values[kVolumeSlider] = 40;
  click(kVolumeSlider);
  EXPECT_FLOAT_EQ(output.volume(), 0.4f);

  const float left = logic.masterLevelLeft();
  EXPECT_GT(left, 0.0f);
  click(kStopButton);
  EXPECT_EQ(view.text[kStatusLabel], "playback stopped");
  EXPECT_EQ(view.text[kElapsedTimeLabel], "00:00");
  EXPECT_EQ(view.text[kTotalTimeLabel], " ( 01:59 ) ");  // kept
  EXPECT_EQ(view.values[kPositionSlider], 0);
  EXPECT_FALSE(view.shown[kPlayingIndicator]);
  EXPECT_FALSE(player.isOpen());
  tick();
  for (int control = kMasterMeterLeft; control <= kChannelMeter0 + 15; ++control)
    EXPECT_EQ(view.values[control], 0) << control;
  EXPECT_EQ(logic.masterLevelLeft(), left);  // kept for the next playing tick

  EXPECT_TRUE(event(WindowEventKind::LeftPress));
  EXPECT_FALSE(event(WindowEventKind::Character));
  EXPECT_FALSE(event(WindowEventKind::ControlActivated, kCloseImage));
}

}  // namespace
}  // namespace kqx
