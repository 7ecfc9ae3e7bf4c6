// The channel chorus, the global delay and the bass boost, each on one 128-frame stereo block
// with its set call as the synthesizer makes it every block.
// x_realtime: seconds of 44100 Hz audio per second of run time for one unit.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

#include "dsp/synth_constants.h"
#include "synth/effects/bass_boost.h"
#include "synth/effects/mod_delay.h"

namespace kqx {
namespace {

constexpr int kBlock = 128;
constexpr double kSampleRate = 44100.0;

// A chorus and a delay that sweep, feed back and spread the two sides.
constexpr float kChorusParams[7] = {100, 80, 3, 5, 60, 40, 96};
constexpr float kDelayParams[7] = {90, 96, 20, 30, 40, 30, 80};

std::array<float, 2 * kBlock> stereoInput() {
  std::array<float, 2 * kBlock> v{};
  for (int k = 0; k < kBlock; ++k) {
    v[2 * std::size_t(k)] = 0.5f * std::sin(0.05f * float(k));
    v[2 * std::size_t(k) + 1] = 0.4f * std::sin(0.11f * float(k) + 1.0f);
  }
  return v;
}

void setRealtime(benchmark::State& state) {
  state.counters["x_realtime"] = benchmark::Counter(
      double(state.iterations()) * kBlock / kSampleRate, benchmark::Counter::kIsRate);
}

void BM_Chorus(benchmark::State& state) {
  static float rings[2][kChannelDelayLength];
  const RateConstants rates = makeRateConstants(44100);
  const auto in = stereoInput();
  auto block = in;
  ModDelay chorus{};
  chorus.assign(rings[0], rings[1], kChannelDelayLength - 1);
  chorus.reset();
  for (auto _ : state) {
    // In place like the strip; refilled so that the feedback does not run away over the run.
    block = in;
    chorus.set(kChorusParams, rates);
    chorus.renderChorus(block.data(), kBlock);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  setRealtime(state);
}
BENCHMARK(BM_Chorus);

void BM_GlobalDelay(benchmark::State& state) {
  static float rings[2][kGlobalDelayLength];
  const RateConstants rates = makeRateConstants(44100);
  const auto in = stereoInput();
  std::array<float, kBlock> send{};
  for (int k = 0; k < kBlock; ++k) send[std::size_t(k)] = in[2 * std::size_t(k)];
  std::array<float, 2 * kBlock> mix{};
  ModDelay delay{};
  delay.assign(rings[0], rings[1], kGlobalDelayLength - 1);
  delay.reset();
  for (auto _ : state) {
    mix.fill(0.0f);
    delay.set(kDelayParams, rates);
    delay.renderGlobal(send.data(), mix.data(), kBlock);
    benchmark::DoNotOptimize(mix.data());
    benchmark::ClobberMemory();
  }
  setRealtime(state);
}
BENCHMARK(BM_GlobalDelay);

void BM_BassBoost(benchmark::State& state) {
  const RateConstants rates = makeRateConstants(44100);
  const auto in = stereoInput();
  auto block = in;
  BassBoost boost{};
  for (auto _ : state) {
    block = in;
    boost.set(90.0f, rates);
    boost.render(block.data(), kBlock);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  setRealtime(state);
}
BENCHMARK(BM_BassBoost);

}  // namespace
}  // namespace kqx
