// One oscillator per waveform rendering blocks of 128 samples at 44100 Hz. x_realtime: seconds
// of one oscillator's audio per second of run time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "synth/oscillator.h"

namespace kqx {
namespace {

constexpr int kBlock = 128;

void BM_Oscillator(benchmark::State& state, int mode) {
  const RateConstants rates = makeRateConstants(44100);
  Oscillator o{};
  o.reset(0);
  o.basePitch = 69.0f;
  const float p[6] = {static_cast<float>(mode), 0, 64, 70, 40, 100};
  o.set(p, rates);

  // What earlier oscillators left in the voice buffer (the FM modulator), and the buses.
  std::array<float, kBlock> before{}, buffer{};
  std::array<float, 2 * kBlock> bus{};
  for (int k = 0; k < kBlock; ++k) before[k] = 0.3f * std::sin(0.05f * static_cast<float>(k));
  for (int k = 0; k < 2 * kBlock; ++k) bus[k] = 0.2f * std::sin(0.01f * static_cast<float>(k));

  for (auto _ : state) {
    std::copy(before.begin(), before.end(), buffer.begin());
    o.render(buffer.data(), kBlock, bus.data(), bus.data());
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlock / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_Oscillator, triSaw, 1);
BENCHMARK_CAPTURE(BM_Oscillator, pulse, 2);
BENCHMARK_CAPTURE(BM_Oscillator, sine, 3);
BENCHMARK_CAPTURE(BM_Oscillator, noise, 4);
BENCHMARK_CAPTURE(BM_Oscillator, fmSine, 5);
BENCHMARK_CAPTURE(BM_Oscillator, busA, 6);
BENCHMARK_CAPTURE(BM_Oscillator, busB, 7);

}  // namespace
}  // namespace kqx
