// Two Players, each with its own Synth, opening and rendering on two threads at once give the
// bits each gives alone: instances share nothing writable. Under ThreadSanitizer a shared write
// shows as a race even where both threads would write the same values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#include "player/module_writer.h"
#include "player/player.h"
#include "song/offline_output.h"

namespace kqx {
namespace {

constexpr int kBlockFrames = 256;
constexpr int kBlocks = 400;  // 2.3 s

// Notes on three channels through the filters, distortion, chorus, compressor, reverb and delay,
// and a speaking voice; `variant` changes the notes, the sounds and the text.
std::vector<std::uint8_t> songBytes(std::uint8_t variant) {
  Song song;
  song.globalParams = neutralGlobalParams();
  song.globalParams[0] = 70;  // reverb
  song.globalParams[3] = 60;
  song.globalParams[4] = 60;  // delay
  Patch p;
  p.oscillators[0] = {1, 0, 64, 64, 64, 100};
  p.oscillators[1] = {std::uint8_t(2 + variant), 0, 76, 66, 40, 60};
  p.filters[0] = {1, std::uint8_t(70 + 10 * variant), 40};
  p.envelopes[0] = {2, 30, 90, 64, 30, 120};
  p.lfos[0] = {std::uint8_t(3 + variant), 1, 0, 90, 0, 0, 80};
  p.modulation = {{10, 100, 13}};
  p.channelDistortion = {1, 60, 40, 0};
  p.reverbSend = 60;
  p.delaySend = 40;
  p.chorusAmount = 40;
  p.compMode = 2;
  p.compThreshold = 70;
  p.compRatio = 80;
  p.polyphony = 6;
  song.patches[0] = p;
  for (int c : {0, 1, 15}) {
    for (std::uint32_t i = 0; i < 48; ++i) {
      const std::uint8_t note = std::uint8_t(40 + (i * (5 + variant) + std::uint32_t(c) * 7) % 36);
      song.channels[std::size_t(c)].notes.push_back({i * 24, note, 100});
      song.channels[std::size_t(c)].notes.push_back({i * 24 + 20, note, 0});
    }
  }
  song.speechTexts = {variant == 0 ? "!hehlow_!werld_" : "sssaa2ih!oow_"};
  return writeModule(song);
}

// Opens the song on a Player of its own and renders kBlocks blocks from the start.
std::vector<float> render(const std::vector<std::uint8_t>& file, std::latch* start = nullptr) {
  OfflineOutput output;
  Player player(output);
  player.setSeed(5);
  if (start != nullptr) start->arrive_and_wait();
  std::vector<float> out;
  if (!player.open(file)) return out;
  player.playFrom(0);
  out.resize(std::size_t(2 * kBlockFrames * kBlocks));
  for (int b = 0; b < kBlocks; ++b)
    output.pull(&out[std::size_t(2 * kBlockFrames * b)], kBlockFrames);
  return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(SynthInstancesThread, TwoOnTwoThreadsRenderTheBitsOfEachAlone) {
  const std::vector<std::uint8_t> files[2] = {songBytes(0), songBytes(1)};
  const std::vector<float> alone[2] = {render(files[0]), render(files[1])};
  ASSERT_FALSE(alone[0].empty());
  ASSERT_FALSE(alone[1].empty());
  ASSERT_FALSE(sameBits(alone[0], alone[1]));  // or a leak from one to the other could not show
  float peak = 0.0f;
  for (const float x : alone[0]) peak = std::max(peak, std::abs(x));
  ASSERT_GT(peak, 0.01f);

  std::vector<float> together[2];
  std::latch start(2);
  std::thread other([&] { together[1] = render(files[1], &start); });
  together[0] = render(files[0], &start);
  other.join();
  EXPECT_TRUE(sameBits(together[0], alone[0]));
  EXPECT_TRUE(sameBits(together[1], alone[1]));
}

}  // namespace
}  // namespace kqx
