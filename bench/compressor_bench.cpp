// One Compressor per detector mode, and off, on a 128-frame stereo block with its set call each
// block as a channel strip makes it. The block is refilled from the same input every iteration,
// as the channel buffer is, so the level stays around the threshold instead of dying away.
// x_realtime: seconds of 44100 Hz audio per second of run time for one unit.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>

#include "dsp/synth_constants.h"
#include "synth/effects/compressor.h"

namespace kqx {
namespace {

constexpr int kBlock = 128;
constexpr double kSampleRate = 44100.0;

// compMode, compStereo per benchmark argument: peak linked, RMS linked, peak independent, RMS
// independent, off.
constexpr float kModes[5][2] = {{1, 0}, {2, 0}, {1, 1}, {2, 1}, {0, 0}};

// A saw pair around +-0.8 with a slow swell, so that the peak and RMS levels cross the threshold
// (0.25) within a block and both the attack and the release branch run.
std::array<float, 2 * kBlock> testInput() {
  std::array<float, 2 * kBlock> v{};
  for (int k = 0; k < kBlock; ++k) {
    const float swell = 0.5f + 0.5f * std::sin(0.05f * float(k));
    const float left = static_cast<float>(k % 61) / 30.5f - 1.0f;
    const float right = static_cast<float>(k % 67) / 33.5f - 1.0f;
    v[2 * std::size_t(k)] = 0.8f * swell * left;
    v[2 * std::size_t(k) + 1] = 0.8f * swell * right;
  }
  return v;
}

void BM_Compressor(benchmark::State& state) {
  const auto* mode = kModes[state.range(0)];
  // Look-ahead 20 (882 frames), threshold 0.25, ratio 3/4, a fast attack and a slow release.
  const float params[9] = {mode[0], mode[1], 0.0f, 20.0f, 64.0f, 96.0f, 40.0f, 90.0f, 64.0f};
  const auto in = testInput();
  std::array<float, 2 * kBlock> frames{};
  std::array<float, 2 * kMaxBlockSize> scratch{};
  auto compressor = std::make_unique<Compressor>();
  compressor->reset();
  for (auto _ : state) {
    frames = in;
    compressor->set(params);
    compressor->render(frames.data(), kBlock, scratch.data());
    benchmark::DoNotOptimize(frames.data());
    benchmark::ClobberMemory();
  }
  state.counters["x_realtime"] = benchmark::Counter(
      double(state.iterations()) * kBlock / kSampleRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Compressor)->DenseRange(0, 4)->ArgName("mode");

}  // namespace
}  // namespace kqx
