// A note on applies only the few settings noteOn itself reads and leaves the rest of the voice's
// settings to the next block's update. That is exact only if nothing renders from settings
// older than that update. Here every voice's settings are overwritten with garbage between all
// render calls, and the output must not move by a bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "player/module_writer.h"
#include "player/player.h"
#include "song/offline_output.h"
#include "synth/synth_instance.h"
#include "tests/fixtures/feature_tour_song.h"
#include "tests/fixtures/short_song.h"

namespace kqx {
namespace {

std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets every voice from random parameters, and leaves those as its parameter set: every field
// set writes takes a value that has nothing to do with the song.
void scrambleVoiceSettings(Synth& synth, std::mt19937& random) {
  std::uniform_int_distribution<int> byte(0, 128 * 4);
  SynthCore& core = synth.core;
  for (int v = 0; v < kVoiceCount; ++v) {
    VoiceParams& params = core.voiceParams[v];
    for (float& p : params) p = static_cast<float>(byte(random)) / 4.0f;
    core.voices[v].set(params, core.rates);
  }
}

std::vector<float> play(const std::vector<std::uint8_t>& song, std::int32_t fromMs, bool scramble) {
  OfflineOutput output;
  Player player(output);
  player.setSeed(7);
  EXPECT_TRUE(player.open(song));
  player.playFrom(fromMs);
  std::mt19937 random(fromMs + 1);
  constexpr int kChunk = 700;                // not a multiple of the block size
  std::vector<float> out(2 * kChunk * 190);  // about three seconds
  for (std::size_t at = 0; at < out.size(); at += 2 * kChunk) {
    if (scramble) scrambleVoiceSettings(player.synth(), random);
    output.pull(out.data() + at, kChunk);
  }
  return out;
}

TEST(VoiceSettings, RenderNeverReadsSettingsOlderThanTheBlocksUpdate) {
  const std::vector<std::vector<std::uint8_t>> songs = {readFile(KQX_SOURCE_DIR "/songs/demo.kqx"),
                                                        writeModule(featureTourSong()),
                                                        writeModule(shortSong())};
  for (std::size_t s = 0; s < songs.size(); ++s) {
    OfflineOutput output;
    Player probe(output);
    ASSERT_TRUE(probe.open(songs[s])) << s;
    const std::int32_t length = probe.lengthMs();
    for (const std::int32_t from : {0, length / 3, 2 * length / 3}) {
      const std::vector<float> plain = play(songs[s], from, false);
      const std::vector<float> scrambled = play(songs[s], from, true);
      bool sounds = false;
      for (const float x : plain) sounds = sounds || x != 0.0f;
      EXPECT_TRUE(sounds) << "song " << s << " from " << from;
      EXPECT_EQ(std::memcmp(plain.data(), scrambled.data(), plain.size() * sizeof(float)), 0)
          << "song " << s << " from " << from;
    }
  }
}

}  // namespace
}  // namespace kqx
