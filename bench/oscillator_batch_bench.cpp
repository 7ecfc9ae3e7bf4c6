// Oscillators of one waveform run side by side by renderOscillatorBatch on 128-sample blocks.
// x_realtime: seconds of 44100 Hz audio per second of run time for one oscillator of the batch,
// to set against BM_Oscillator's one oscillator alone.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "synth/oscillator.h"

namespace kqx {
namespace {

constexpr int kBlock = 128;

void BM_OscillatorBatch(benchmark::State& state) {
  const auto mode = static_cast<float>(state.range(0));
  const auto lanes = static_cast<std::size_t>(state.range(1));
  const RateConstants rates = makeRateConstants(44100);
  std::vector<Oscillator> oscillators(lanes);
  std::vector<std::array<float, kBlock>> before(lanes), buffers(lanes);
  std::array<float, 2 * kBlock> bus{};
  std::vector<OscillatorJob> jobs;
  for (std::size_t j = 0; j < lanes; ++j) {
    Oscillator& o = oscillators[j];
    o = Oscillator{};
    o.reset(int(j % 3));
    o.basePitch = 45.0f + 3.0f * float(j);
    const float p[6] = {mode, 0, 64, 70, 40.0f + float(j), 100};
    o.set(p, rates);
    // The FM modulator: what earlier oscillators left in the voice buffer.
    for (int k = 0; k < kBlock; ++k) {
      before[j][std::size_t(k)] = 0.3f * std::sin(0.05f * float(k) * float(j + 1));
    }
    jobs.push_back({&o, buffers[j].data()});
  }
  for (auto _ : state) {
    buffers = before;
    renderOscillatorBatch(jobs.data(), int(lanes), kBlock, bus.data(), bus.data());
    benchmark::DoNotOptimize(buffers.data());
    benchmark::ClobberMemory();
  }
  state.counters["x_realtime"] = benchmark::Counter(
      double(state.iterations()) * double(lanes) * kBlock / 44100.0, benchmark::Counter::kIsRate);
}
// Tri-saw, pulse, sine, noise and FM sine: the waveforms that run in lanes; groups as real
// songs give them (a few voices) up to full ones.
BENCHMARK(BM_OscillatorBatch)
    ->ArgsProduct({{1, 2, 3, 4, 5}, {2, 4, 8, 12, 16, 32}})
    ->ArgNames({"mode", "lanes"});

// One tri-saw or pulse oscillator alone, its samples side by side, across the keyboard: the
// higher the note, the more of its samples cross a corner of the wave (two per cycle).
void BM_OscillatorBatchAlong(benchmark::State& state) {
  const RateConstants rates = makeRateConstants(44100);
  Oscillator o{};
  o.reset(0);
  o.basePitch = static_cast<float>(state.range(1));
  const float p[6] = {static_cast<float>(state.range(0)), 0, 64, 70, 40, 100};
  o.set(p, rates);
  std::array<float, kBlock> before{}, buffer{};
  for (int k = 0; k < kBlock; ++k) before[std::size_t(k)] = 0.3f * std::sin(0.05f * float(k));
  const OscillatorJob job{&o, buffer.data()};
  for (auto _ : state) {
    buffer = before;
    renderOscillatorBatch(&job, 1, kBlock, nullptr, nullptr);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) * kBlock / 44100.0,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OscillatorBatchAlong)
    ->ArgsProduct({{1, 2}, {36, 60, 72, 84, 96, 108, 120}})
    ->ArgNames({"mode", "pitch"});

}  // namespace
}  // namespace kqx
