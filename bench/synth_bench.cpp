// Whole-synthesizer loads: every voice sounding with its oscillators, filters and distortion.
// x_realtime: seconds of audio rendered per second of run time.
#include <benchmark/benchmark.h>

#include <vector>

#include "player/module.h"
#include "player/module_writer.h"
#include "synth/synth.h"

namespace kqx {
namespace {

// A Synth playing `voicesPerChannel` held notes on each of `channels` channels, the patch of
// channel c being patches[c % patches.size()].
class Load {
 public:
  Load(const std::vector<Patch>& patches, int channels, int voicesPerChannel) {
    Song song;
    song.globalParams = neutralGlobalParams();
    for (std::size_t p = 0; p < patches.size(); ++p) song.patches[int(p)] = patches[p];
    file_ = writeModule(song);
    parseModule(file_.data(), file_.size(), module_);
    synth_ = SynthCreate();
    SynthSetSeed(*synth_, 1);
    SynthInit(*synth_, {module_.patchMap, module_.patchMapSize}, 44100);
    SynthSetGlobals(*synth_, module_.globalParams);
    std::vector<std::uint8_t> events;
    for (int c = 0; c < channels; ++c) {
      events.push_back(std::uint8_t(0xC0 | c));
      events.push_back(std::uint8_t(std::size_t(c) % patches.size()));
      for (int v = 0; v < voicesPerChannel; ++v) {
        events.push_back(std::uint8_t(0x90 | c));
        events.push_back(std::uint8_t(36 + 5 * v + c));
        events.push_back(100);
      }
    }
    events.push_back(kEventEnd);
    SynthProcessEvents(*synth_, events.data(), events.size());
  }
  void render(float* out, int frames) { SynthRender(*synth_, out, frames, nullptr, 0); }
  int voices() const {
    int counts[kChannelCount + 1];
    SynthGetVoiceCounts(*synth_, counts);
    return counts[kChannelCount];
  }

 private:
  std::vector<std::uint8_t> file_;
  Module module_;
  SynthPtr synth_;
};

Patch heldPatch() {
  Patch p;
  p.envelopes[0] = {0, 0, 127, 64, 40, 127};  // full level for as long as the note is held
  p.polyphony = 8;
  return p;
}

void runLoad(benchmark::State& state, Load& load, int expectedVoices) {
  if (load.voices() != expectedVoices) state.SkipWithError("the load did not allocate its voices");
  constexpr int kFrames = 1024;
  std::vector<float> out(2 * kFrames);
  for (auto _ : state) {
    load.render(out.data(), kFrames);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) * kFrames / 44100.0,
                                                    benchmark::Counter::kIsRate);
}

// 64 voices on 8 channels, each with tri-saw, pulse and FM oscillators, two resonant ladder
// low-passes in series and overdrive.
void BM_FullLoad(benchmark::State& state) {
  Patch p = heldPatch();
  p.oscillators[0] = {1, 0, 64, 64, 40, 80};
  p.oscillators[1] = {2, 0, 76, 66, 50, 60};
  p.oscillators[2] = {5, 0, 64, 64, 60, 70};
  p.filters[0] = {6, 90, 90};
  p.filters[1] = {6, 100, 60};
  p.filterRouting = 1;
  p.voiceDistortion = {1, 50, 90, 64};
  Load load({p}, 8, 8);
  runLoad(state, load, 64);
}
BENCHMARK(BM_FullLoad)->Unit(benchmark::kMicrosecond);

// A song-like load: 16 voices with mixed waveforms through state-variable filters.
void BM_TypicalLoad(benchmark::State& state) {
  std::vector<Patch> patches;
  const std::uint8_t waveforms[4][2] = {{1, 3}, {2, 1}, {3, 4}, {1, 2}};
  const std::uint8_t filterModes[4] = {1, 2, 3, 1};
  for (int i = 0; i < 4; ++i) {
    Patch p = heldPatch();
    p.oscillators[0] = {waveforms[i][0], 0, 64, 64, 64, 90};
    p.oscillators[1] = {waveforms[i][1], 0, 52, 70, 32, 50};
    p.filters[0] = {filterModes[i], std::uint8_t(70 + 10 * i), 40};
    patches.push_back(p);
  }
  Load load(patches, 4, 4);
  runLoad(state, load, 16);
}
BENCHMARK(BM_TypicalLoad)->Unit(benchmark::kMicrosecond);

// One voice of one oscillator waveform (argument 0) through one filter mode (argument 1).
void BM_OneVoice(benchmark::State& state) {
  Patch p = heldPatch();
  p.oscillators[0] = {std::uint8_t(state.range(0)), 0, 64, 64, 64, 100};
  p.filters[0] = {std::uint8_t(state.range(1)), 90, 60};
  Load load({p}, 1, 1);
  runLoad(state, load, 1);
}
BENCHMARK(BM_OneVoice)
    ->ArgNames({"waveform", "filter"})
    ->ArgsProduct({{1, 2, 3, 4, 5, 6, 7}, {0}})
    ->ArgsProduct({{1}, {1, 2, 3, 4, 5, 6, 7}});

}  // namespace
}  // namespace kqx
