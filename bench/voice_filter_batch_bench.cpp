// Filters of one mode run side by side by renderFilterBatch on 128-frame blocks, each block with
// its set calls as the synthesizer makes them. x_realtime: seconds of 44100 Hz audio per second of
// run time for one filter of the batch, to set against BM_VoiceFilter's one filter alone.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "synth/effects/voice_filter_batch.h"

namespace kqx {
namespace {

constexpr int kBlock = 128;

void BM_VoiceFilterBatch(benchmark::State& state) {
  const auto mode = static_cast<float>(state.range(0));
  const auto lanes = static_cast<std::size_t>(state.range(1));
  const RateConstants rates = makeRateConstants(44100);
  std::vector<VoiceFilter> filters(lanes);
  std::vector<std::array<float, kBlock>> in(lanes), out(lanes);
  std::vector<FilterJob> jobs;
  for (std::size_t j = 0; j < lanes; ++j) {
    filters[j] = VoiceFilter{};
    filters[j].reset();
    for (int k = 0; k < kBlock; ++k) {
      in[j][std::size_t(k)] = 0.8f * std::sin(0.05f * float(k) * float(j + 1));
    }
    jobs.push_back({&filters[j], in[j].data(), out[j].data()});
  }
  for (auto _ : state) {
    for (std::size_t j = 0; j < lanes; ++j) filters[j].set(mode, 80.0f + float(j), 40.0f, rates);
    renderFilterBatch(jobs.data(), int(lanes), kBlock);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["x_realtime"] = benchmark::Counter(
      double(state.iterations()) * double(lanes) * kBlock / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VoiceFilterBatch)
    ->ArgsProduct({benchmark::CreateDenseRange(1, VoiceFilter::kModeCount - 1, 1), {1, 2, 4, 8}})
    ->ArgNames({"mode", "lanes"});

}  // namespace
}  // namespace kqx
