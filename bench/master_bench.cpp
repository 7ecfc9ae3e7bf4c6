// The global reverb alone and the whole master stage (reverb, global delay, DC filter, master
// cut, compressor) on 128-frame blocks of a busy mix with both sends fed.
// x_realtime: seconds of 44100 Hz audio per second of run time.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/rate_constants.h"
#include "dsp/synth_constants.h"
#include "synth/effects/global_effects.h"
#include "synth/effects/reverb.h"

namespace kqx {
namespace {

constexpr int kBlock = 128;
constexpr double kSampleRate = 44100.0;

// Reverb, delay, low and high cut and an RMS compressor all running.
constexpr std::array<std::uint8_t, kGlobalParamsSize> kGlobals = {
    70, 80, 10, 100, 90, 80, 20, 30, 40, 50, 64, 20, 100, 2, 0, 0, 20, 100, 64, 40, 60, 64};

// A mono send and a stereo mix of a few detuned sines, well inside full scale.
struct Signals {
  std::array<float, kBlock> reverbSend, delaySend;
  std::array<float, 2 * kBlock> mix;
  Signals() {
    for (int k = 0; k < kBlock; ++k) {
      const float t = static_cast<float>(k);
      reverbSend[k] = 0.3f * std::sin(0.05f * t) + 0.1f * std::sin(0.71f * t);
      delaySend[k] = 0.2f * std::sin(0.031f * t);
      mix[2 * k] = 0.4f * std::sin(0.02f * t) + 0.2f * std::sin(0.33f * t);
      mix[2 * k + 1] = 0.4f * std::sin(0.023f * t) - 0.2f * std::sin(0.29f * t);
    }
  }
};

void setRealtime(benchmark::State& state) {
  state.counters["x_realtime"] = benchmark::Counter(
      double(state.iterations()) * kBlock / kSampleRate, benchmark::Counter::kIsRate);
}

void BM_Reverb(benchmark::State& state) {
  const RateConstants rates = makeRateConstants(44100);
  const Signals in;
  auto reverb = std::make_unique<Reverb>();
  reverb->reset();
  float params[reverb_field::kSize];
  for (int i = 0; i < reverb_field::kSize; ++i) params[i] = kGlobals[globals::kReverb + i];
  reverb->set(params, rates);
  std::array<float, 2 * kBlock> mix;
  for (auto _ : state) {
    mix = in.mix;
    reverb->render(in.reverbSend.data(), mix.data(), kBlock);
    benchmark::DoNotOptimize(mix.data());
    benchmark::ClobberMemory();
  }
  setRealtime(state);
}
BENCHMARK(BM_Reverb);

void BM_MasterStage(benchmark::State& state) {
  const RateConstants rates = makeRateConstants(44100);
  const Signals in;
  std::vector<float> rings(2 * kGlobalDelayLength);
  auto globals = std::make_unique<GlobalEffects>();
  globals->reset(rings.data(), rings.data() + kGlobalDelayLength);
  globals->set(kGlobals.data(), rates);
  std::array<float, 2 * kMaxBlockSize> scratch{};
  std::array<float, 2 * kBlock> mix;
  for (auto _ : state) {
    mix = in.mix;
    globals->render(mix.data(), in.reverbSend.data(), in.delaySend.data(), scratch.data(), kBlock,
                    rates);
    benchmark::DoNotOptimize(mix.data());
    benchmark::ClobberMemory();
  }
  setRealtime(state);
}
BENCHMARK(BM_MasterStage);

}  // namespace
}  // namespace kqx
