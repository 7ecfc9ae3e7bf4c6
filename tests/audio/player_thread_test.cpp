// The Player on a real AudioOutput over the null device: the feeder renders in real time while
// this thread opens, seeks, pauses, stops, changes the volume and closes thousands of times.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "audio/audio_output.h"
#include "audio/null_device.h"
#include "player/module_writer.h"
#include "player/player.h"

namespace kqx {
namespace {

// A dense little song: four channels of short notes with the effects on, and a speaking voice.
std::vector<std::uint8_t> busySong() {
  Song song;
  song.globalParams = neutralGlobalParams();
  song.globalParams[globals::kReverbTime] = 70;
  song.globalParams[globals::kReverbVolume] = 60;
  song.globalParams[globals::kDelayAmount] = 60;
  Patch p;
  p.oscillators[0] = {1, 0, 64, 64, 64, 100};
  p.oscillators[1] = {2, 0, 76, 66, 40, 60};
  p.filters[0] = {1, 80, 40};
  p.envelopes[0] = {2, 30, 90, 64, 30, 120};
  p.reverbSend = 60;
  p.delaySend = 40;
  p.chorusAmount = 40;
  p.polyphony = 6;
  song.patches[0] = p;
  for (int c : {0, 1, 2, 15}) {
    for (std::uint32_t i = 0; i < 64; ++i) {
      const std::uint8_t note = std::uint8_t(40 + (i * 7 + std::uint32_t(c) * 5) % 36);
      song.channels[std::size_t(c)].notes.push_back({i * 24, note, 100});
      song.channels[std::size_t(c)].notes.push_back({i * 24 + 20, note, 0});
    }
  }
  song.speechTexts = {"!hehlow_!werld_"};
  return writeModule(song);
}

TEST(PlayerThread, ThousandsOfControlsWhileTheFeederRenders) {
  const std::vector<std::uint8_t> file = busySong();
  AudioOutput output(&makeNullDevice);
  Player player(output);
  player.setSeed(7);
  ASSERT_TRUE(player.open(file));
  const std::int32_t length = player.lengthMs();
  ASSERT_GT(length, 1000);

  std::mt19937 random(12345);
  auto since = std::chrono::steady_clock::now();
  std::int32_t from = 0;
  bool fresh = false;  // positionMs only moves after a playFrom
  float left = 0.0f, right = 0.0f;
  for (int i = 0; i < 3000; ++i) {
    switch (random() % 8) {
      case 0:
        if (random() % 4 == 0) {
          ASSERT_TRUE(player.open(file));
          fresh = false;
        }
        break;
      case 1:
      case 2:
        from = std::int32_t(random() % std::uint32_t(length + 2000));
        player.playFrom(from);
        since = std::chrono::steady_clock::now();
        fresh = player.isOpen();
        break;
      case 3:
        player.stop(1);
        break;
      case 4:
        player.stop(0);
        break;
      case 5:
        player.setVolume(float(random() % 101) / 100.0f);
        break;
      case 6:
        if (random() % 8 == 0) player.close();
        break;
      default:
        break;
    }
    // What the window reads on every timer tick must always make sense. The polling goes on
    // for up to 4 ms of real time, so the feeder renders between the controls.
    const auto pollUntil =
        std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 4000);
    do {
      if (player.isPlaying()) {
        ASSERT_TRUE(player.isOpen());
        ASSERT_TRUE(output.running());
      }
      if (!player.isOpen()) {
        ASSERT_FALSE(player.isPlaying());
      }
      player.masterLevel(left, right);  // accumulates into the readings, as the window's do
      ASSERT_GE(left, 0.0f);
      ASSERT_GE(right, 0.0f);
      if (fresh && player.isOpen()) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - since)
                                 .count();
        const std::int32_t at = player.positionMs();
        ASSERT_GE(at, 0);
        // The feeder renders what the device has played: the first refill after the seek may
        // cover time from before it, but never more than the ring holds (372 ms).
        ASSERT_LE(at, from + std::int32_t(elapsed) + 372) << "after playFrom(" << from << ")";
      }
    } while (std::chrono::steady_clock::now() < pollUntil);
  }
  player.close();
  EXPECT_FALSE(output.running());
  std::printf("worst refill: %.3f ms\n", double(output.worstRefillNanoseconds()) / 1e6);
}

}  // namespace
}  // namespace kqx
