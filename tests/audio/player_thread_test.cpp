// The Player on a real AudioOutput over the test device: the feeder renders what the device's
// clock says was heard while this thread opens, seeks, pauses, stops, changes the volume and
// closes, ten thousand times.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "audio/audio_output.h"
#include "audio/test_device.h"
#include "player/module_writer.h"
#include "player/player.h"
#include "tests/audio/device_clock.h"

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
  TestDevice device;
  AudioOutput output(device.factory());
  test::DeviceClock clock(device, output);
  Player player(output);
  player.setSeed(7);
  ASSERT_TRUE(player.open(file));
  const std::int32_t length = player.lengthMs();
  ASSERT_GT(length, 1000);

  std::mt19937 random(12345);
  std::uint32_t heard = 0;  // frames since the last playFrom
  std::int32_t from = 0;
  bool fresh = false;  // positionMs only moves after a playFrom
  float left = 0.0f, right = 0.0f;
  int seeks = 0, playingReads = 0;
  for (int i = 0; i < 10000; ++i) {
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
        heard = 0;
        fresh = player.isOpen();
        seeks += fresh ? 1 : 0;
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
    // What the window reads on every timer tick must always make sense. Up to 8 ms are heard
    // in up to four moves of the clock, and the feeder renders them while this thread reads.
    for (std::uint32_t moves = 1 + random() % 4; moves > 0; --moves) {
      const std::uint32_t frames = random() % 89;
      clock.play(frames);
      heard += frames;
      if (player.isPlaying()) {
        ASSERT_TRUE(player.isOpen());
        ASSERT_TRUE(output.running());
        ++playingReads;
      }
      if (!player.isOpen()) {
        ASSERT_FALSE(player.isPlaying());
      }
      player.masterLevel(left, right);  // accumulates into the readings, as the window's do
      ASSERT_GE(left, 0.0f);
      ASSERT_GE(right, 0.0f);
      if (fresh && player.isOpen()) {
        const std::int32_t at = player.positionMs();
        ASSERT_GE(at, 0);
        // The feeder renders what the device has played: the first refill after the seek may
        // cover time from before it, but never more than the ring holds (372 ms).
        ASSERT_LE(at, from + std::int32_t(heard * 10 / 441) + 372)
            << "after playFrom(" << from << ")";
      }
    }
  }
  player.close();
  EXPECT_FALSE(output.running());
  // The random walk must have reached the interesting states, or it checked little.
  EXPECT_GT(seeks, 1000);
  EXPECT_GT(playingReads, 5000);
  std::printf("seeks: %d, readings while playing: %d, worst refill: %.3f ms\n", seeks, playingReads,
              double(output.worstRefillNanoseconds()) / 1e6);
}

}  // namespace
}  // namespace kqx
