// Whole-synthesizer loads: every voice sounding with its oscillators, filters and distortion.
// x_realtime: seconds of audio rendered per second of run time.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "player/module.h"
#include "player/module_writer.h"
#include "synth/synth.h"
#include "synth/synth_instance.h"

namespace kqx {
namespace {

// A Synth playing `voicesPerChannel` held notes on each of `channels` channels, the patch of
// channel c being patches[c % patches.size()].
class Load {
 public:
  Load(const std::vector<Patch>& patches, int channels, int voicesPerChannel,
       std::vector<std::uint8_t> globals = neutralGlobalParams()) {
    Song song;
    song.globalParams = std::move(globals);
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

// Every channel effect on: RMS compressor with look-ahead, bass boost, overdrive, chorus.
Patch allEffects(Patch p) {
  p.compMode = 2;  // RMS
  p.compLookAhead = 40;
  p.compThreshold = 70;
  p.compRatio = 80;
  p.compAttack = 30;
  p.compRelease = 60;
  p.compOutGain = 70;
  p.boost = 60;
  p.channelDistortion = {1, 40, 100, 64};
  p.chorusAmount = 90;
  p.chorusFeedback = 80;
  p.chorusDelayL = 20;
  p.chorusDelayR = 30;
  p.chorusModRate = 60;
  p.chorusModDepth = 40;
  p.chorusModPhase = 96;
  p.reverbSend = 60;
  p.delaySend = 40;
  return p;
}

std::vector<std::uint8_t> reverbAndDelay() {
  std::vector<std::uint8_t> g = neutralGlobalParams();
  g[globals::kReverbTime] = 90;
  g[globals::kReverbHighCut] = 80;
  g[globals::kReverbLowCut] = 20;
  g[globals::kReverbVolume] = 100;
  g[globals::kDelayAmount] = 90;
  g[globals::kDelayFeedback] = 80;
  g[globals::kDelayLeft] = 40;
  g[globals::kDelayRight] = 60;
  g[globals::kDelayModRate] = 50;
  g[globals::kDelayModDepth] = 30;
  g[globals::kCompMode] = 2;  // master compressor, RMS
  g[globals::kCompThreshold] = 90;
  g[globals::kCompRatio] = 60;
  return g;
}

// One channel strip alone with every effect on, on 128-frame blocks.
void BM_ChannelStripAllEffects(benchmark::State& state) {
  const Patch p = allEffects(heldPatch());
  const std::vector<std::uint8_t> bytes = p.bytes();
  std::array<float, kChannelParamCount> params{};
  for (int j = 0; j < kChannelParamCount; ++j)
    params[std::size_t(j)] = bytes[std::size_t(patch::kFirstChannelParam + j)];
  SynthPtr synth = SynthCreate();  // owns the strip's delay rings and buffers
  SynthInit(*synth, {}, 44100);
  ChannelStrip& strip = synth->core.channels[0];
  const RateConstants& rates = synth->core.rates;
  SynthWorkBuffers& work = synth->core.work;
  const StripBuffers buffers{work.mainMix.data(), work.reverbSend.data(), work.delaySend.data(),
                             work.busA.data(),    work.busB.data(),       work.voiceScratch.data()};
  std::vector<float> channel(2 * 128);
  std::uint32_t noise = 1;
  for (auto _ : state) {
    for (float& s : channel) {
      noise = noise * 1664525u + 1013904223u;
      s = float(int(noise >> 9) - (1 << 22)) * (0.5f / float(1 << 22));
    }
    strip.set(params.data(), rates);
    strip.render(channel.data(), 128, buffers, rates);
    benchmark::DoNotOptimize(channel.data());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(double(state.iterations()) * 128 / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChannelStripAllEffects)->Unit(benchmark::kMicrosecond);

// The full mix: 16 channels with two voices each and every strip effect, reverb and delay on.
void BM_FullMix(benchmark::State& state) {
  std::vector<Patch> patches;
  const std::uint8_t waveforms[4] = {1, 2, 3, 5};
  for (int i = 0; i < 4; ++i) {
    Patch p = heldPatch();
    p.oscillators[0] = {waveforms[i], 0, 64, 64, 64, 80};
    p.oscillators[1] = {1, 0, 76, 68, 40, 40};
    p.filters[0] = {std::uint8_t(i % 2 ? 6 : 1), 90, 50};
    p.voiceDistortion = {1, 40, 90, 64};
    patches.push_back(allEffects(p));
  }
  Load load(patches, 16, 2, reverbAndDelay());
  runLoad(state, load, 32);
}
BENCHMARK(BM_FullMix)->Unit(benchmark::kMicrosecond);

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
