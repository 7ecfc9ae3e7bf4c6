// The window's logic and the Player on a real AudioOutput over the test device: ten thousand
// random button presses, seeks, volume changes, hand-overs and timer ticks while the feeder
// renders what the device's clock says was heard. Run under ThreadSanitizer, this is the race
// and deadlock check of everything the window does.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "app/controls.h"
#include "app/window_logic.h"
#include "audio/audio_output.h"
#include "audio/test_device.h"
#include "player/module_writer.h"
#include "player/player.h"
#include "recording_view.h"
#include "tests/audio/device_clock.h"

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

constexpr ControlSpec controlSpec(int number) {
  for (const ControlSpec& c : kControls) {
    if (c.number == number) return c;
  }
  return {};
}

constexpr ControlSpec kSlider = controlSpec(kPositionSlider);
static_assert(kSlider.number == kPositionSlider);

TEST(WindowThread, ThousandsOfRandomActionsWhileTheFeederRenders) {
  const std::string song = writeFile("kqx_window_thread_song.kqx", shortSong());
  const std::string broken = writeFile("kqx_window_thread_broken.kqx", {'K', 'Q', 'X', 0, 1});
  const std::string paths[] = {song, song, broken, "", ::testing::TempDir() + "kqx_no_such_file"};

  TestDevice device;
  AudioOutput output(device.factory());
  test::DeviceClock clock(device, output);
  Player player(output);
  player.setSeed(3);
  test::RecordingView view;
  WindowLogic logic(player, view);
  logic.start();

  std::mt19937 random(2026);
  const auto pick = [&](std::uint32_t n) { return random() % n; };
  int opened = 0, seeks = 0;
  for (int i = 0; i < 10000; ++i) {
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
        view.mouse = {kSlider.x - 10 + int(pick(std::uint32_t(kSlider.width) + 20)),
                      kSlider.y - 5 + int(pick(std::uint32_t(kSlider.height) + 10))};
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

    // Up to 3 ms are heard, with a 1 ms timer tick for each started ms; every reading must make
    // sense between the actions.
    const std::uint32_t heardUs = pick(3000);
    clock.play(heardUs * 441 / 10000);
    for (std::uint32_t tick = 0; tick <= heardUs / 1000; ++tick) {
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
    }
  }
  // Last, a seek to the final second and the song's end heard through the window.
  logic.openPath(song);
  logic.handle({WindowEventKind::TimerTick});
  view.mouse = {kSlider.x + kSlider.width / 2, kSlider.y + kSlider.height / 2};
  logic.handle({WindowEventKind::LeftPress});
  view.values[kPositionSlider] = view.maximum[kPositionSlider];
  logic.handle({WindowEventKind::LeftRelease});
  ASSERT_TRUE(player.isPlaying());
  // In steps of 10 ms heard, at most 10 s: the last second, the ring's delay and some to spare.
  for (int i = 0; i < 1000 && player.isPlaying(); ++i) {
    clock.playAndRefill(441);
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
