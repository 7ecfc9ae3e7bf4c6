// One VoiceFilter per mode and one Distortion per mode (mono as in a voice, stereo as in a
// channel strip) on 128-frame blocks, each block with its set call as the synthesizer makes it.
// x_realtime: seconds of 44100 Hz audio per second of run time for one unit.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

#include "synth/effects/distortion.h"
#include "synth/effects/voice_filter.h"

namespace kqx {
namespace {

constexpr int kBlock = 128;
constexpr double kSampleRate = 44100.0;

// Two blocks of a detuned saw pair around +-0.9 plus a little of a fast sine: enough crossings
// of +-1 after the input gain to keep the overdrive's branch honest.
template <int kSize>
std::array<float, kSize> testInput() {
  std::array<float, kSize> v{};
  for (int k = 0; k < kSize; ++k) {
    const float saw1 = static_cast<float>(k % 61) / 30.5f - 1.0f;
    const float saw2 = static_cast<float>(k % 67) / 33.5f - 1.0f;
    v[static_cast<std::size_t>(k)] = 0.4f * (saw1 + saw2) + 0.1f * std::sin(0.9f * float(k));
  }
  return v;
}

void setRealtime(benchmark::State& state, int samplesPerIteration) {
  state.counters["x_realtime"] = benchmark::Counter(
      double(state.iterations()) * samplesPerIteration / kSampleRate, benchmark::Counter::kIsRate);
}

void BM_VoiceFilter(benchmark::State& state) {
  const auto mode = static_cast<float>(state.range(0));
  const RateConstants rates = makeRateConstants(44100);
  const auto in = testInput<kBlock>();
  std::array<float, kBlock> out{};
  VoiceFilter filter{};
  filter.reset();
  for (auto _ : state) {
    filter.set(mode, 80.0f, 40.0f, rates);
    filter.render(in.data(), out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setRealtime(state, kBlock);
}
BENCHMARK(BM_VoiceFilter)->DenseRange(0, VoiceFilter::kModeCount - 1)->ArgName("mode");

// distInGain 48 doubles the input; param1 90 and param2 70 are a mid cutoff and resonance in the
// filter modes, a loud output with a slight bias in overdrive and clip.
void BM_Distortion(benchmark::State& state) {
  const auto mode = static_cast<float>(state.range(0));
  const RateConstants rates = makeRateConstants(44100);
  const auto in = testInput<kBlock>();
  std::array<float, kBlock> out{};
  Distortion distortion{};
  distortion.reset();
  for (auto _ : state) {
    distortion.set(mode, 48.0f, 90.0f, 70.0f, rates);
    distortion.renderMono(in.data(), out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setRealtime(state, kBlock);
}
BENCHMARK(BM_Distortion)->DenseRange(0, Distortion::kModeCount - 1)->ArgName("mode");

void BM_DistortionStereo(benchmark::State& state) {
  const auto mode = static_cast<float>(state.range(0));
  const RateConstants rates = makeRateConstants(44100);
  const auto in = testInput<2 * kBlock>();
  std::array<float, 2 * kBlock> out{};
  Distortion distortion{};
  distortion.reset();
  for (auto _ : state) {
    distortion.set(mode, 48.0f, 90.0f, 70.0f, rates);
    distortion.renderStereo(in.data(), out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setRealtime(state, kBlock);  // frames: a stereo frame is one sample period
}
BENCHMARK(BM_DistortionStereo)->DenseRange(0, Distortion::kModeCount - 1)->ArgName("mode");

}  // namespace
}  // namespace kqx
