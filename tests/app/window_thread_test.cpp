// The window's logic and the Player on a real AudioOutput over the null device: thousands of
// random button presses, seeks, volume changes, hand-overs and timer ticks while the feeder
// renders in real time. Run under ThreadSanitizer, this is the race and deadlock check of
// everything the window does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "app/controls.h"
#include "app/window_logic.h"
#include "audio/audio_output.h"
#include "audio/null_device.h"
#include "player/module_writer.h"
#include "player/player.h"
#include "recording_view.h"

namespace kqx {
namespace {

// Four seconds of short notes on three channels, with reverb and delay tails.
std::vector<std::uint8_t> shortSong() {
  Song song;
  song.globalParams = neutralGlobalParams();
  song.globalParams[globals::kReverbTime] = 70;
  song.globalParams[globals::kReverbVolume] = 60;
  song.globalParams[globals::kDelayAmount] = 60;
  Patch p;
  p.oscillators[0] = {1, 0, 64, 64, 64, 100};
  p.filters[0] = {1, 80, 40};
  p.envelopes[0] = {2, 30, 90, 64, 30, 120};
  p.reverbSend = 60;
  p.delaySend = 40;
  p.polyphony = 6;
  song.patches[0] = p;
  for (int c : {0, 3, 9}) {
    for (std::uint32_t i = 0; i < 40; ++i) {
      const std::uint8_t note = std::uint8_t(40 + (i * 5 + std::uint32_t(c)) % 30);
      song.channels[std::size_t(c)].notes.push_back({i * 24, note, 100});
      song.channels[std::size_t(c)].notes.push_back({i * 24 + 20, note, 0});
    }
  }
  return writeModule(song);
}

std::string writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

TEST(WindowThread, ThousandsOfRandomActionsWhileTheFeederRenders) {
  const std::string song = writeFile("kqx_window_thread_song.kqx", shortSong());
  const std::string broken = writeFile("kqx_window_thread_broken.kqx", {'K', 'Q', 'X', 0, 1});
  const std::string paths[] = {song, song, broken, "", ::testing::TempDir() + "kqx_no_such_file"};

  AudioOutput output(&makeNullDevice);
  Player player(output);
  player.setSeed(3);
  test::RecordingView view;
  WindowLogic logic(player, view);
  logic.start();

  std::mt19937 random(2026);
  const auto pick = [&](std::uint32_t n) { return random() % n; };
  int opened = 0, seeks = 0;
  for (int i = 0; i < 3000; ++i) {
    switch (pick(10)) {
      case 0:
        view.chosen = {paths[pick(5)]};
        logic.handle({WindowEventKind::ControlActivated, kOpenButton});
        break;
      case 1:
        logic.openPath(paths[pick(5)]);  // a dropped file or another instance's hand-over
        break;
      case 2:
      case 3:
        logic.handle({WindowEventKind::ControlActivated, kPauseButton});
        break;
      case 4:
        if (pick(3) == 0) logic.handle({WindowEventKind::ControlActivated, kStopButton});
        break;
      case 5:
        view.values[kVolumeSlider] = int(pick(101));
        logic.handle({WindowEventKind::ControlActivated, kVolumeSlider});
        break;
      case 6: {
        // A drag of the position slider: press inside (or beside) it, move the thumb, release.
        view.mouse = {int(95 + pick(580)), int(198 + pick(30))};
        logic.handle({WindowEventKind::LeftPress});
        const int maximum = view.maximum.count(kPositionSlider) ? view.maximum[kPositionSlider] : 0;
        view.values[kPositionSlider] = int(pick(std::uint32_t(maximum) + 1));
        seeks += logic.seekPending() ? 1 : 0;
        logic.handle({WindowEventKind::LeftRelease});
        break;
      }
      default:
        break;
    }
    if (logic.currentPath() == song && player.isOpen()) ++opened;

    // The 1 ms timer keeps ticking; every reading must make sense between the actions.
    const auto pollUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(pick(3000));
    do {
      ASSERT_TRUE(logic.handle({WindowEventKind::TimerTick}));
      const bool playing = player.isPlaying();
      if (playing) {
        ASSERT_TRUE(player.isOpen());
        ASSERT_TRUE(output.running());
      }
      if (!player.isOpen()) {
        ASSERT_FALSE(playing);
      }
      // While the song plays its position stays inside it; after the end the tails still
      // render and count. Read first: only the feeder ends the song, only this thread restarts it.
      const std::int32_t at = player.positionMs();
      ASSERT_GE(at, 0);
      if (player.isPlaying()) {
        ASSERT_LE(at, player.lengthMs() + 1);
      }
      if (playing) {
        ASSERT_LE(view.values[kPositionSlider], view.maximum[kPositionSlider]);
        ASSERT_EQ(view.maximum[kPositionSlider], player.lengthMs() / 1000);
      }
      for (int c = kMasterMeterLeft; c < kChannelMeter0 + 16; ++c) {
        ASSERT_GE(view.values[c], 0) << c;
        ASSERT_LE(view.values[c], 100) << c;
      }
      ASSERT_GE(logic.masterLevelLeft(), 0.0f);
      ASSERT_GE(logic.masterLevelRight(), 0.0f);
    } while (std::chrono::steady_clock::now() < pollUntil);
  }
  // Last, a seek to the final second and the song's end heard through the window.
  logic.openPath(song);
  logic.handle({WindowEventKind::TimerTick});
  view.mouse = {300, 210};
  logic.handle({WindowEventKind::LeftPress});
  view.values[kPositionSlider] = view.maximum[kPositionSlider];
  logic.handle({WindowEventKind::LeftRelease});
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (player.isPlaying() && std::chrono::steady_clock::now() < giveUp) {
    logic.handle({WindowEventKind::TimerTick});
  }
  EXPECT_EQ(player.state(), PlayState::EndOfSong);
  EXPECT_GE(player.positionMs(), player.lengthMs() - 1);  // both rounded to whole ms
  logic.handle({WindowEventKind::TimerTick});
  EXPECT_EQ(view.values[kMasterMeterLeft], 0);  // meters rest once the song is over

  logic.handle({WindowEventKind::ControlActivated, kStopButton});
  EXPECT_FALSE(player.isOpen());
  player.close();
  EXPECT_FALSE(output.running());
  // The random walk must have reached the interesting states, or it checked little.
  EXPECT_GT(opened, 100);
  EXPECT_GT(seeks, 50);
  std::printf("steps with the song open: %d, seeks: %d, worst refill: %.3f ms\n", opened, seeks,
              double(output.worstRefillNanoseconds()) / 1e6);
}

}  // namespace
}  // namespace kqx
