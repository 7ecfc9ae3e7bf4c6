// The speech voice: one block tick of the text sequencer and the per-frame formant filter over
// blocks of 128 frames at 44100 Hz. x_realtime: seconds of speech per second of run time.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

#include "speech/speech_synth.h"

namespace kqx {
namespace {

constexpr int kBlock = 128;
constexpr double kBlockSeconds = kBlock / 44100.0;

// A text that glides through vowels and consonants with frequent symbol changes.
constexpr const char* kText = "hehlowwerlddhihsihzdhaxkaykyuwehks";

SpeechSynth speakingVoice() {
  static std::array<const char*, kSpeechTextCount> table{};
  table[0] = kText;
  SpeechSynth s{};
  SpeechSetSampleRate(s, 44100);
  SpeechInit(s);
  SpeechSetTexts(s, table.data());
  return s;
}

void BM_SpeechTick(benchmark::State& state) {
  SpeechSynth s = speakingVoice();
  for (auto _ : state) {
    SpeechTick(s);
    benchmark::DoNotOptimize(s.nextParams.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlockSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpeechTick);

// Ticks and renders, as the synth does for channel 16 each block.
void BM_SpeechRender(benchmark::State& state) {
  SpeechSynth s = speakingVoice();
  std::array<float, 2 * kBlock> source{}, frames{};
  for (int k = 0; k < kBlock; ++k) {
    const float saw = static_cast<float>(k % 64) / 32.0f - 1.0f;  // 689 Hz buzz
    source[2 * k] = source[2 * k + 1] = 0.3f * saw;
  }
  for (auto _ : state) {
    frames = source;
    SpeechTick(s);
    SpeechRender(s, frames.data(), kBlock);
    benchmark::DoNotOptimize(frames.data());
    benchmark::ClobberMemory();
  }
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlockSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpeechRender);

}  // namespace
}  // namespace kqx
