// One refill of the feeder as it runs during playback: the Player renders 1024 frames of the
// demo song and they are converted to 16-bit samples with the volume. x_realtime: seconds of
// audio refilled per second of run time.
#include <benchmark/benchmark.h>

#include <vector>

#include "player/player.h"
#include "song/convert_block.h"
#include "song/offline_output.h"
#include "tests/fixtures/short_song.h"

namespace kqx {
namespace {

constexpr int kRefillFrames = 1024;

void BM_FeederRefill(benchmark::State& state) {
  OfflineOutput output;
  Player player(output);
  player.setSeed(1);
  if (!player.open(writeModule(shortSong()))) {
    state.SkipWithError("demo song does not open");
    return;
  }
  player.playFrom(0);
  std::vector<float> block(2 * kRefillFrames);
  std::vector<std::int16_t> ring(2 * kRefillFrames);
  const float scale = volumeScaleFor(0.8f);
  std::int64_t frames = 0;
  for (auto _ : state) {
    if (!player.isPlaying()) {
      state.PauseTiming();
      player.playFrom(0);
      state.ResumeTiming();
    }
    output.pull(block.data(), kRefillFrames);
    convertBlock(block.data(), ring.data(), 2 * kRefillFrames, scale);
    benchmark::DoNotOptimize(ring.data());
    frames += kRefillFrames;
  }
  state.counters["x_realtime"] =
      benchmark::Counter(double(frames) / kPlayerSampleRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FeederRefill)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kqx
