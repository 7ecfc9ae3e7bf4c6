// Helpers shared by the synthesizer tests: PatchMaps built from patch bytes, and a Synth with a
// fixed seed that takes EventBuffers as byte lists.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "dsp/patch_layout.h"
#include "synth/synth.h"
#include "synth/synth_instance.h"

namespace kqx::test {

struct TestPatch {
  std::array<std::uint8_t, patch::kModEntries> bytes{};
  std::vector<std::array<std::uint8_t, mod_field::kSize>> mods;  // source, amount, destination

  TestPatch& set(int index, int value) {
    bytes[index] = static_cast<std::uint8_t>(value);
    return *this;
  }
  // One field of a repeated group, e.g. osc(1, osc_field::kShape, 40).
  TestPatch& osc(int i, int field, int value) { return set(patch::oscillator(i) + field, value); }
  TestPatch& filter(int i, int field, int value) { return set(patch::filter(i) + field, value); }
  TestPatch& env(int i, int field, int value) { return set(patch::envelope(i) + field, value); }
  TestPatch& lfo(int i, int field, int value) { return set(patch::lfo(i) + field, value); }
  TestPatch& mod(int source, int amount, int dest) {
    mods.push_back({static_cast<std::uint8_t>(source), static_cast<std::uint8_t>(amount),
                    static_cast<std::uint8_t>(dest)});
    return *this;
  }
};

inline void putInt32(std::vector<std::uint8_t>& out, std::size_t at, std::int64_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

// An offset table with one entry per patch, then the patches in order.
inline std::vector<std::uint8_t> makePatchMap(const std::vector<TestPatch>& patches) {
  std::vector<std::uint8_t> map(4 * patches.size());
  for (std::size_t p = 0; p < patches.size(); ++p) {
    putInt32(map, 4 * p, static_cast<std::int64_t>(map.size()));
    TestPatch patch = patches[p];
    patch.bytes[patch::kModCount] = static_cast<std::uint8_t>(patch.mods.size());
    map.insert(map.end(), patch.bytes.begin(), patch.bytes.end());
    for (const auto& m : patch.mods) map.insert(map.end(), m.begin(), m.end());
  }
  return map;
}

inline PatchMapView viewOf(const std::vector<std::uint8_t>& map) {
  return {map.empty() ? nullptr : map.data(), static_cast<std::uint32_t>(map.size())};
}

// A Synth at 44100 Hz with a fixed seed over a PatchMap the test owns.
class SynthHarness {
 public:
  static constexpr std::uint64_t kSeed = 1000;

  explicit SynthHarness(std::vector<TestPatch> patches) : map_(makePatchMap(patches)) {
    SynthSetSeed(*synth_, kSeed);
    SynthInit(*synth_, viewOf(map_), kDefaultSampleRate);
  }

  Synth& synth() { return *synth_; }
  SynthCore& core() { return synth_->core; }

  // Sends the bytes as one EventBuffer of exactly that size (no end byte is added).
  void send(std::initializer_list<int> bytes) {
    std::vector<std::uint8_t> buffer;
    for (const int b : bytes) buffer.push_back(static_cast<std::uint8_t>(b));
    SynthProcessEvents(*synth_, buffer.data(), buffer.size());
  }

  std::vector<float> render(int frames) {
    std::vector<float> out(2 * static_cast<std::size_t>(frames));
    SynthRender(*synth_, out.data(), frames, nullptr, 0);
    return out;
  }

  int voicesOn(int channel) const {
    int counts[kChannelCount + 1];
    SynthGetVoiceCounts(*synth_, counts);
    return channel < 0 ? counts[kChannelCount] : counts[channel];
  }

 private:
  std::vector<std::uint8_t> map_;
  SynthPtr synth_ = SynthCreate();
};

}  // namespace kqx::test
