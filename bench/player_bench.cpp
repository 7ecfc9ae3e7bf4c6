// Length measurement and chase of a long, dense song. x_realtime: seconds of song handled per
// second of run time.
#include <benchmark/benchmark.h>

#include "player/module_writer.h"
#include "player/player.h"
#include "song/offline_output.h"

namespace kqx {
namespace {

// Ten minutes at 120 beats per minute, 96 ticks per beat: every channel plays a note every
// sixteenth with controller and pitch-bend traffic, about 300000 records in all.
const std::vector<std::uint8_t>& denseSong() {
  static const std::vector<std::uint8_t> bytes = [] {
    Song song;
    song.globalParams = neutralGlobalParams();
    song.patches[0] = Patch{};
    const std::uint32_t step = 24, steps = 1200 * 4;
    for (int c = 0; c < kChannelCount; ++c) {
      ChannelSong& ch = song.channels[std::size_t(c)];
      for (std::uint32_t i = 0; i < steps; ++i) {
        const auto note = std::uint8_t(36 + (i * 7 + std::uint32_t(c) * 5) % 60);
        ch.notes.push_back({i * step, note, 100});
        ch.notes.push_back({i * step + step - 2, note, 0});
        if (i % 4 == 0) ch.controllers[0].push_back({i * step, std::uint8_t(i % 128)});
        if (i % 8 == 0) ch.pitchBends.push_back({i * step, 0, std::uint8_t(i % 128)});
      }
      ch.programs.push_back({0, 0});
    }
    return writeModule(song);
  }();
  return bytes;
}

void BM_MeasureLength(benchmark::State& state) {
  OfflineOutput output;
  Player player(output);
  double songSeconds = 0.0;
  for (auto _ : state) {
    player.open(denseSong());
    songSeconds += player.lengthMs() / 1000.0;
  }
  state.counters["x_realtime"] = benchmark::Counter(songSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MeasureLength)->Unit(benchmark::kMillisecond);

void BM_ChaseToTheEnd(benchmark::State& state) {
  OfflineOutput output;
  Player player(output);
  player.open(denseSong());
  const std::int32_t target = player.lengthMs() - 1000;
  for (auto _ : state) player.playFrom(target);
  state.counters["x_realtime"] = benchmark::Counter(
      double(target) / 1000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChaseToTheEnd)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kqx
