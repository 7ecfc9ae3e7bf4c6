// The window's behaviour against a recording view and a real Player on an offline output: the
// control actions, the seek by press and release, the display update's figures, files that
// cannot be opened, playing again after Stop or the end, lists of files and what is remembered.
#include "app/window_logic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <vector>

#include "app/controls.h"
#include "audio/audio_output.h"
#include "audio/test_device.h"
#include "player/module_writer.h"
#include "recording_view.h"
#include "song/offline_output.h"

namespace kqx {
namespace {

using test::RecordingView;

std::string writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = ::testing::TempDir() + name;
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before its path is returned. A file of the same name from an earlier test is overwritten.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// Loud notes on two channels, half a second per beat.
std::vector<std::uint8_t> songBytes(std::uint32_t beats) {
  Song song;
  song.globalParams = neutralGlobalParams();
  Patch p;
  p.oscillators[0] = {1, 0, 64, 64, 64, 127};
  p.channelVolume = 127;
  song.patches[0] = p;
  for (std::uint32_t beat = 0; beat < beats; ++beat) {
    for (int c : {0, 5}) {
      // A beat is 96 ticks and a note is released after 90, so the records are already in tick
      // order and need no sort. Channels 0 and 5 sound while the others stay silent, which the
      // meter checks rely on.
      song.channels[std::size_t(c)].notes.push_back({beat * 96, 48, 127});
      song.channels[std::size_t(c)].notes.push_back({beat * 96 + 90, 48, 0});
    }
  }
  return writeModule(song);
}

// Two minutes.
std::string writeSong() {
  // The last release is at tick 239 * 96 + 90 = 23034, about 119.97 s. That is why the tests
  // expect a total of 01:59 and a slider maximum of 119.
  return writeFile("kqx_window_song.kqx", songBytes(240));
}

// Drives the logic with events and reads the results from the view's maps, the player and the
// error stream. Members are built in declaration order, so output must precede player, and player,
// view and errors must precede logic, which is constructed from them.
class WindowLogicTest : public ::testing::Test {
 protected:
  OfflineOutput output;
  Player player{output};
  RecordingView view;
  std::ostringstream errors;
  WindowLogic logic{player, view, errors};
  std::string song = writeSong();

  void SetUp() override { logic.start(); }
  // Passes on the result of handle, which most callers ignore and the Stop test checks. Control 0
  // stands in for events that concern no control.
  bool event(WindowEventKind kind, int control = 0) { return logic.handle({kind, control}); }
  void click(int control) { event(WindowEventKind::ControlActivated, control); }
  void tick() { event(WindowEventKind::TimerTick); }
  // Song time moves by the frames pulled here, not by a wall clock, so 44100 frames are exactly
  // one second and the tests can expect exact positions.
  void play(int frames) {
    std::vector<float> block(2 * std::size_t(frames));
    output.pull(block.data(), frames);
  }
  // Replaces the queued dialog answers before pressing the button, so no leftover answer can be
  // taken. An empty path plays the part of a cancelled dialog.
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
  // Times are cut down to whole seconds, not rounded: 59999 ms stays 00:59. Minutes run on past an
  // hour, so 7627000 ms, or 7627 s, is 127:07.
  for (const Time& t : {Time{59999, "00:59"}, Time{60000, "01:00"}, Time{600000, "10:00"},
                        Time{7627000, "127:07"}, Time{0, "00:00"}, Time{9000, "00:09"}})
    EXPECT_EQ(timeText(t.ms), t.text) << t.ms;

  struct Name {
    const char* path;
    const char* name;
  };
  // Both slash kinds separate folders. Quotes are dropped along with whatever follows the closing
  // one, and a path ending in a slash has an empty name.
  for (const Name& n : {Name{"/home/me/songs/demo.kqx", "demo.kqx"}, Name{"C:\\a\\b.kqx", "b.kqx"},
                        Name{"\"c.kqx\"", "c.kqx"}, Name{"/a/\"d e.kqx\" x", "d e.kqx"},
                        Name{"plain.kqx", "plain.kqx"}, Name{"", ""}, Name{"/dir/", ""}})
    EXPECT_EQ(fileNamePart(n.path), n.name) << n.path;

  struct Meter {
    float value;
    int shown;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Values are held to 0 to 100 and halves round to the even number, so 2.5 gives 2 and 3.5 gives
  // 4. NaN must give 0, and 1e30, far beyond the range of int, must give 100.
  for (const Meter& m : {Meter{(4.0f + 4.0f) * 10.0f, 80}, Meter{(6.0f + 6.0f) * 10.0f, 100},
                         Meter{0.5f * 100.0f, 50}, Meter{1.2f * 100.0f, 100}, Meter{2.5f, 2},
                         Meter{3.5f, 4}, Meter{-3.0f, 0}, Meter{nan, 0}, Meter{1e30f, 100}})
    EXPECT_EQ(meterValue(m.value), m.shown) << m.value;
}

TEST_F(WindowLogicTest, StartUpShowsTheTitleTextAndFullVolume) {
  EXPECT_EQ(view.text[kStatusLabel], "kqxplay");
  // The resting text has no outer spaces, unlike the " ( 01:59 ) " that the display update writes,
  // so the two forms tell which code set the label last.
  EXPECT_EQ(view.text[kTotalTimeLabel], "( 00:00 )");
  EXPECT_EQ(view.text[kElapsedTimeLabel], "00:00");
  EXPECT_FALSE(view.shown[kPlayingIndicator]);
  EXPECT_EQ(view.values[kVolumeSlider], 100);
}

TEST_F(WindowLogicTest, OpenPlaysTheChosenFileAndTheDisplayFollows) {
  open(song);
  // The view joins title, default name, filter name and pattern with bars. The second part is
  // empty because no folder is remembered yet.
  EXPECT_EQ(view.dialog, "Choose a .kqx file||KQX files|*.kqx");
  EXPECT_TRUE(player.isPlaying());
  EXPECT_EQ(view.text[kStatusLabel], "now playing: kqx_window_song.kqx");
  EXPECT_TRUE(view.shown[kPlayingIndicator]);
  EXPECT_TRUE(view.shown[kStatusLabel]);
  EXPECT_TRUE(view.marquee);
  // The 100 extra frames put the position just past 61 s, at the start of beat 122, where a note
  // is sounding on channels 0 and 5 for the meter checks below.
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

// A cancelled dialog still closes the song that was playing, yet the label, indicator and marquee
// are left as after an open, with an empty name.
TEST_F(WindowLogicTest, CancellingTheDialogStopsTheSongAndLeavesNoName) {
  open(song);
  open("");
  EXPECT_FALSE(player.isOpen());
  EXPECT_EQ(view.text[kStatusLabel], "now playing: ");
  EXPECT_TRUE(view.shown[kPlayingIndicator]);
  EXPECT_TRUE(view.marquee);
}

TEST_F(WindowLogicTest, PauseBeforeAnyFileSaysSoAndPauseResumes) {
  // Run on a fresh window and again after a cancelled dialog, where the message must also replace
  // the "now playing: " left in the label.
  const auto pauseSaysNothingToPlay = [&] {
    click(kPauseButton);
    EXPECT_EQ(view.text[kStatusLabel], "nothing to play: open a file first");
    EXPECT_FALSE(logic.isPaused());
    EXPECT_FALSE(player.isOpen());
    EXPECT_FALSE(view.shown[kPlayingIndicator]);
  };
  pauseSaysNothingToPlay();
  open("");  // a cancelled dialog leaves no file either
  pauseSaysNothingToPlay();

  open(song);
  play(44100 * 3);
  click(kPauseButton);
  // The position is taken at the press, before the fade has been rendered. Resuming returns to
  // this value, so the frames heard during the fade do not shift it.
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
  // The slider's area runs from 105 to 665 across and 203 to 223 down, both ends included; 104,
  // 666 and 224 are the first values outside. No file is open here, so the pending seek depends on
  // the mouse position alone.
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
  // The view's value now belongs to the user. Without the pending seek, the tick below would
  // overwrite 42 with the playing position, 12.
  view.values[kPositionSlider] = 42;  // the user drags the thumb
  play(44100 * 2);
  tick();  // the maximum and labels still follow; the value is the user's
  EXPECT_EQ(view.values[kPositionSlider], 42);
  EXPECT_EQ(view.maximum[kPositionSlider], 119);
  EXPECT_EQ(view.text[kElapsedTimeLabel], "00:12");
  event(WindowEventKind::LeftRelease);
  // The release at tick 83 * 96 + 90 = 8058 is at about 41.97 s, some 31 ms before the requested
  // time, which the tolerance covers.
  EXPECT_NEAR(player.positionMs(), 42000, 100);  // the last event before 42 s
  EXPECT_TRUE(player.isPlaying());
}

TEST_F(WindowLogicTest, StopVolumeAndTheEnd) {
  open(song);
  // 5 s is the start of beat 10, and 5000 frames are about 113 ms into a note of about 469 ms, so
  // the levels are above zero when the tick reads them.
  play(44100 * 5 + 5000);  // inside a note
  tick();
  view.values[kVolumeSlider] = 40;
  click(kVolumeSlider);
  EXPECT_FLOAT_EQ(output.volume(), 0.4f);

  // Saved to show that Stop clears the meters on display but not the level held in the logic.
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
  // Walks the control numbers from the left master meter to the sixteenth channel meter, so it
  // depends on their being numbered in one run.
  for (int control = kMasterMeterLeft; control <= kChannelMeter0 + 15; ++control)
    EXPECT_EQ(view.values[control], 0) << control;
  EXPECT_EQ(logic.masterLevelLeft(), left);  // kept for the next playing tick

  EXPECT_TRUE(event(WindowEventKind::LeftPress));
  EXPECT_FALSE(event(WindowEventKind::Character));
  EXPECT_FALSE(event(WindowEventKind::ControlActivated, kCloseImage));
}

TEST_F(WindowLogicTest, AFileThatCannotBeOpenedSaysWhyAndLeavesNothingBehind) {
  const std::vector<std::uint8_t> good = songBytes(8);
  const std::string prose = "This is a text file, not a module.\n";
  const std::string text = writeFile("kqx_window_text.kqx", {prose.begin(), prose.end()});
  // Half of a good module: it begins correctly and breaks off, so it takes a different way to
  // failure than the prose file.
  const std::string cut = writeFile("kqx_window_cut.kqx",
                                    {good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)});
  // The folder carries the module extension, so its name alone does not give it away. Creating it
  // again in a later run is harmless.
  const std::string folder = ::testing::TempDir() + "kqx_window_folder.kqx";
  std::filesystem::create_directories(folder);
  const std::string missing = ::testing::TempDir() + "kqx_window_missing.kqx";
  // The loader's own words for the files that open but do not parse.
  const auto loaderReason = [](const std::string& path) {
    OfflineOutput probeOutput;
    Player probe(probeOutput);
    std::string why;
    EXPECT_FALSE(probe.loadFile(path, &why));
    return why;
  };
  struct Case {
    std::string path, name, reason;
  };
  const Case cases[] = {
      {text, "kqx_window_text.kqx", loaderReason(text)},
      {cut, "kqx_window_cut.kqx", loaderReason(cut)},
      {missing, "kqx_window_missing.kqx", "No such file or directory"},
      {folder, "kqx_window_folder.kqx", "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_FALSE(c.reason.empty());
    // Each case starts from a song two seconds in with its total on display. Otherwise the zeroed
    // labels and closed player below could be left over from the case before.
    logic.openPath(song);
    play(44100 * 2);
    tick();
    ASSERT_EQ(view.text[kTotalTimeLabel], " ( 01:59 ) ");
    // The stream keeps everything written to it, so it is emptied for the exact comparison below
    // to see just this case's line.
    errors.str("");
    logic.openPath(c.path);
    const std::string message = "cannot open " + c.name + ": " + c.reason;
    EXPECT_EQ(view.text[kStatusLabel], message);
    // The stream gets the full path, while the label gets the file name alone.
    EXPECT_EQ(errors.str(), "kqxplayer: cannot open " + c.path + ": " + c.reason + "\n");
    EXPECT_EQ(view.text[kTotalTimeLabel], "( 00:00 )");
    EXPECT_EQ(view.text[kElapsedTimeLabel], "00:00");
    EXPECT_EQ(view.values[kPositionSlider], 0);
    EXPECT_FALSE(view.shown[kPlayingIndicator]);
    EXPECT_FALSE(player.isOpen());
    EXPECT_EQ(logic.currentPath(), "");
    // A display update with nothing open must leave the message standing.
    tick();
    EXPECT_EQ(view.text[kStatusLabel], message);
  }
  open(missing);  // from the dialog alike
  EXPECT_EQ(view.text[kStatusLabel],
            "cannot open kqx_window_missing.kqx: No such file or directory");
  // The failed open cleared the current path, so the button has no file to reopen. After Stop the
  // path is kept, and the same press would play it again.
  click(kPauseButton);  // nothing is left to play again
  EXPECT_EQ(view.text[kStatusLabel], "nothing to play: open a file first");
  EXPECT_FALSE(player.isOpen());
}

TEST_F(WindowLogicTest, PauseAndSeekPlayTheFileAgainAfterStopOrTheEnd) {
  // Four beats end with the release at tick 378, about 1.97 s, so the 3 s pulled in the
  // end-of-song case run past it.
  const std::string shortSong = writeFile("kqx_window_short.kqx", songBytes(4));  // two seconds
  for (const bool stopped : {true, false}) {
    for (const bool seek : {false, true}) {
      SCOPED_TRACE(std::string(stopped ? "after Stop" : "after the end") +
                   (seek ? ", seek release" : ", PauseButton"));
      logic.openPath(shortSong);
      play(44100);
      if (stopped) {
        click(kStopButton);
      } else {
        play(44100 * 2);
        tick();
        ASSERT_EQ(player.state(), PlayState::EndOfSong);
      }
      // Stop and the end of the song both lead to this state, in which a pause press or a seek
      // release must open the file again before it can play.
      ASSERT_TRUE(logic.needsReopen());
      if (seek) {
        view.mouse = {300, 210};
        event(WindowEventKind::LeftPress);
        view.values[kPositionSlider] = 1;
        event(WindowEventKind::LeftRelease);
      } else {
        click(kPauseButton);
      }
      EXPECT_TRUE(player.isPlaying());
      // The button starts again from the beginning, while the seek goes to the slider's second 1.
      // The last event before that is at tick 186, about 969 ms, hence the tolerance.
      EXPECT_NEAR(player.positionMs(), seek ? 1000 : 0, 100);
      EXPECT_EQ(view.text[kStatusLabel], "now playing: kqx_window_short.kqx");
      EXPECT_TRUE(view.shown[kPlayingIndicator]);
      EXPECT_FALSE(logic.isPaused());
      // From here the button's own rules again: pause, then resume where it paused (on a beat,
      // where playing from a time lands exactly).
      play(22050);
      click(kPauseButton);
      EXPECT_TRUE(logic.isPaused());
      EXPECT_EQ(view.text[kStatusLabel], "pause: kqx_window_short.kqx");
      // 100 frames are about 2.3 ms, enough to finish the 1 ms fade, so the next press resumes a
      // player that has really stopped.
      play(100);
      click(kPauseButton);
      EXPECT_TRUE(player.isPlaying());
      EXPECT_EQ(player.positionMs(), logic.pausePositionMs());
    }
  }
}

TEST_F(WindowLogicTest, ASeekReleaseWhilePausedShowsThatItPlays) {
  open(song);
  play(44100 * 3);
  // Paused, and paused with the pause cleared by a release elsewhere on the panel.
  for (const bool releasedSince : {false, true}) {
    click(kPauseButton);
    play(100);
    if (releasedSince) {
      // This point is outside the slider, so no seek is pending and the release just clears
      // isPaused. The label still says "pause:", so the later seek must refresh it without relying
      // on that flag.
      view.mouse = {20, 20};
      event(WindowEventKind::LeftPress);
      event(WindowEventKind::LeftRelease);
      ASSERT_EQ(view.text[kStatusLabel], "pause: kqx_window_song.kqx");
    }
    view.mouse = {300, 210};
    event(WindowEventKind::LeftPress);
    view.values[kPositionSlider] = 20;
    event(WindowEventKind::LeftRelease);
    EXPECT_TRUE(player.isPlaying()) << releasedSince;
    EXPECT_NEAR(player.positionMs(), 20000, 100) << releasedSince;
    EXPECT_EQ(view.text[kStatusLabel], "now playing: kqx_window_song.kqx") << releasedSince;
    EXPECT_TRUE(view.shown[kPlayingIndicator]) << releasedSince;
    EXPECT_FALSE(logic.isPaused()) << releasedSince;
  }
}

TEST_F(WindowLogicTest, SeveralFilesPlayInTurnPassingOverWhatCannotOpen) {
  const std::string first = writeFile("kqx_window_first.kqx", songBytes(2));  // one second
  const std::string second = writeFile("kqx_window_second.kqx", songBytes(4));
  const std::string missing = ::testing::TempDir() + "kqx_window_gone.kqx";
  // The missing file stands between two good ones, so moving on from the first and going back from
  // the second both have to step over it.
  logic.openPaths({first, missing, second});
  EXPECT_EQ(logic.currentPath(), first);
  EXPECT_TRUE(logic.canGoNext());
  EXPECT_FALSE(logic.canGoPrevious());
  // The first song ends at about 0.97 s, so 1.5 s is past its end. The change of file happens in
  // the tick, not while audio is pulled.
  play(44100 * 3 / 2);
  tick();  // the first has ended: the next one that opens plays
  EXPECT_EQ(logic.currentPath(), second);
  EXPECT_TRUE(player.isPlaying());
  // Still zero because nothing has been pulled since the tick opened the second file.
  EXPECT_EQ(player.positionMs(), 0);
  EXPECT_EQ(view.text[kStatusLabel], "now playing: kqx_window_second.kqx");
  EXPECT_NE(errors.str().find("cannot open " + missing), std::string::npos);
  EXPECT_FALSE(logic.canGoNext());
  EXPECT_TRUE(logic.canGoPrevious());
  play(44100 * 3);
  tick();  // the last one has ended: the list is done
  EXPECT_EQ(logic.currentPath(), second);
  EXPECT_FALSE(player.isPlaying());

  EXPECT_TRUE(logic.previous());
  EXPECT_EQ(logic.currentPath(), first);
  EXPECT_TRUE(player.isPlaying());
  // At either end of the list the call returns false and leaves the current file as it is.
  EXPECT_FALSE(logic.previous());
  EXPECT_EQ(logic.currentPath(), first);
  EXPECT_TRUE(logic.next());
  EXPECT_EQ(logic.currentPath(), second);
  EXPECT_FALSE(logic.next());

  // One file opened again is a list of one; a cancelled dialog is none.
  logic.openPath(first);
  EXPECT_FALSE(logic.canGoNext());
  EXPECT_FALSE(logic.canGoPrevious());
  // Sets up a list with a next file, so the checks after the cancelled dialog show that the list
  // was dropped.
  logic.openPaths({first, second});
  open("");
  EXPECT_FALSE(logic.canGoNext());
  EXPECT_FALSE(logic.next());
}

// On a real output the next file waits for the song's tail: the output silent for half a second.
TEST(WindowFileList, TheNextFileWaitsUntilTheOutputHasBeenSilentForHalfASecond) {
  TestDevice device;
  AudioOutput output(device.factory());
  Player player(output);
  RecordingView view;
  std::ostringstream errors;
  WindowLogic logic(player, view, errors);
  logic.start();
  const std::string first = writeFile("kqx_tail_first.kqx", songBytes(2));
  const std::string second = writeFile("kqx_tail_second.kqx", songBytes(2));
  logic.openPaths({first, second});
  std::uint32_t cursor = 0;
  auto step = [&] {  // about 12 ms heard, the feeder's refill done, then a timer tick
    // 2048 bytes are 512 frames, about 11.6 ms. The count runs on without wrapping, and the
    // remainder gives the place in the ring.
    cursor += 2048;
    device.moveCursorTo(cursor % kRingBytes);
    output.wake();
    device.waitUntilCursorRead();
    // The feeder holds this lock while it refills, so taking it waits for the refill to end. The
    // wait above must come first, or the lock could be taken before the refill has begun.
    output.lock();
    output.unlock();
    logic.handle({WindowEventKind::TimerTick});
  };
  // The limit of 1000 steps, about 11.6 s heard, lets a song that fails to end fail the test
  // instead of hanging it.
  for (int i = 0; i < 1000 && player.state() != PlayState::EndOfSong; ++i) step();
  ASSERT_EQ(player.state(), PlayState::EndOfSong);
  std::int32_t afterEndMs = 0;
  for (int i = 0; i < 1000 && logic.currentPath() == first; ++i) {
    // Read before the step because that step may open the second file, whose position would say
    // nothing about the wait. The value left after the loop is thus the last one from the first
    // song.
    afterEndMs = player.positionMs() - player.lengthMs();
    step();
  }
  EXPECT_EQ(logic.currentPath(), second);
  EXPECT_TRUE(player.isPlaying());
  // The notes end with the song, so the silence starts there.
  EXPECT_GE(afterEndMs, 480);
  // The lower bound sits a little under 500 ms because the last reading is one step old; the upper
  // one catches a wait that drags on.
  EXPECT_LE(afterEndMs, 1000);
}

TEST(WindowRemembered, VolumeAndFolderComeBackAndFollowTheUser) {
  OfflineOutput output;
  Player player(output);
  RecordingView view;
  WindowLogic logic(player, view);
  // Starts with a stored volume and folder. The folder shows up as the second part of the dialog
  // request, and the volume reaches the output as 37 / 100.
  logic.start({37, "/music/last"});
  EXPECT_EQ(view.values[kVolumeSlider], 37);
  const std::string song = writeSong();
  view.chosen = {song};
  logic.handle({WindowEventKind::ControlActivated, kOpenButton});
  EXPECT_EQ(view.dialog, "Choose a .kqx file|/music/last|KQX files|*.kqx");
  EXPECT_FLOAT_EQ(output.volume(), 0.37f);
  // The folder of the chosen file takes the place of the stored one and is offered by the next
  // dialog.
  const std::string folder = std::filesystem::path(song).parent_path().string();
  EXPECT_EQ(logic.remembered(), (Remembered{37, folder}));

  view.values[kVolumeSlider] = 80;
  logic.handle({WindowEventKind::ControlActivated, kVolumeSlider});
  view.chosen = {""};
  logic.handle({WindowEventKind::ControlActivated, kOpenButton});
  EXPECT_EQ(view.dialog, "Choose a .kqx file|" + folder + "|KQX files|*.kqx");
  EXPECT_EQ(logic.remembered(), (Remembered{80, folder}));  // a cancel moves nowhere

  // Stored volumes outside 0 to 100 are brought to the nearest end, so a damaged setting cannot
  // push the slider out of its range.
  for (const auto& [stored, shown] : {std::pair{250, 100}, std::pair{-4, 0}}) {
    logic.start({stored, ""});
    EXPECT_EQ(view.values[kVolumeSlider], shown) << stored;
  }
}

}  // namespace
}  // namespace kqx
