// The block tick's caches: the parameter builds and the voice and strip sets that skip what did
// not change. Each case checks the cached path against the same step recomputed in full, bit
// for bit, after the change that must reach it.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "dsp/patch_layout.h"
#include "synth/block_render.h"
#include "synth/effects/channel_strip.h"
#include "synth/patch.h"
#include "synth/voice.h"
#include "synth_test_support.h"

namespace kqx {
namespace {

using test::makePatchMap;
using test::TestPatch;
using test::viewOf;

template <class T>
bool sameRecord(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Entries from every kind of source, some on one parameter in an order where the clamp after
// each entry matters: velocity lifts the cutoff past 128 before envelope 2 pulls it back.
TestPatch mixedSources(int program) {
  const int cutoff = patch::filter(0) + filter_field::kCutoff;
  TestPatch p;
  p.set(patch::kPolyphony, 1)
      .set(patch::kPan, 64)
      .set(patch::kTranspose, 64 + program)
      .set(cutoff, 100)
      .osc(0, osc_field::kMode, 2)
      .osc(0, osc_field::kShape, 30)
      .osc(0, osc_field::kLevel, 100)
      .osc(1, osc_field::kMode, 4)
      .osc(1, osc_field::kLevel, 60)
      .filter(0, filter_field::kMode, 1)
      .env(0, env_field::kDecay, 60)
      .env(0, env_field::kSustain, 50)
      .env(0, env_field::kSustainSlope, 64)
      .env(0, env_field::kAmount, 127)
      .env(1, env_field::kDecay, 40)
      .env(1, env_field::kAmount, 100)
      .lfo(0, lfo_field::kMode, 3)
      .lfo(0, lfo_field::kRate, 90)
      .lfo(0, lfo_field::kKeyRestart, 1)
      .set(patch::kBoost, 20)
      .set(patch::kChannelVolume, 100);
  p.mod(0, 127, cutoff)                                            // velocity
      .mod(9, 20, cutoff)                                          // envelope 2
      .mod(1, 100, cutoff)                                         // controller 1
      .mod(10, 80, patch::kTranspose)                              // LFO 1
      .mod(1, 90, patch::lfo(0) + lfo_field::kAmount)              // controller 1
      .mod(12, 100, patch::oscillator(1) + osc_field::kTranspose)  // note
      .mod(0, 90, patch::lfo(0) + lfo_field::kStartPhase)          // velocity
      .mod(2, 30, patch::kChannelVolume)                           // controller 2
      .mod(8, 70, patch::kReverbSend);                             // envelope 1
  return p;
}

// More entries on moving parameters than the cache lists: pan and the reverb send take LFO 2
// and velocity by turns.
TestPatch manyMovingEntries() {
  TestPatch p = mixedSources(3);
  for (int k = 0; k < 80; ++k) {
    p.mod(k % 2 == 0 ? 11 : 0, 20 + 2 * k, k % 3 == 0 ? patch::kReverbSend : patch::kPan);
  }
  return p;
}

TEST(ParamBuildCache, GivesTheFreshBuildAfterEveryChangeOfItsInputs) {
  const std::vector<std::uint8_t> map =
      makePatchMap({mixedSources(0), mixedSources(1), manyMovingEntries()});
  const ChannelState state{0, {10, 20, 30, 40, 50, 60, 127}};
  const ModSources sources{100.0f, 64.0f, 32.0f, -20.0f, 10.0f, 60};
  struct Case {
    const char* name;
    std::function<void(int& program, ChannelState&, ModSources&)> change;
  };
  const Case cases[] = {
      {"nothing", [](int&, ChannelState&, ModSources&) {}},
      {"program", [](int& p, ChannelState&, ModSources&) { p = 1; }},
      {"program with many moving entries",
       [](int& p, ChannelState&, ModSources& m) {
         p = 2;
         m.lfo2 = 55.0f;
       }},
      {"controller 1", [](int&, ChannelState& s, ModSources&) { s.controllers[0] = 90; }},
      {"controller 2", [](int&, ChannelState& s, ModSources&) { s.controllers[1] = 0; }},
      {"velocity", [](int&, ChannelState&, ModSources& m) { m.velocity = 30.0f; }},
      {"note", [](int&, ChannelState&, ModSources& m) { m.note = 61; }},
      {"envelope 1", [](int&, ChannelState&, ModSources& m) { m.envelope1 = 3.0f; }},
      {"envelope 2", [](int&, ChannelState&, ModSources& m) { m.envelope2 = 90.0f; }},
      {"LFO 1", [](int&, ChannelState&, ModSources& m) { m.lfo1 = -0.0f; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParamBuildCache voiceCache{}, channelCache{};
    VoiceParams voice{}, freshVoice{};
    ChannelParams channel{}, freshChannel{};
    int program = 0;
    ChannelState s = state;
    ModSources m = sources;
    buildVoiceParams(findPatch(viewOf(map), program), s, m, voiceCache, voice);
    buildChannelParams(findPatch(viewOf(map), program), s, m, channelCache, channel);
    c.change(program, s, m);
    const PatchView patch = findPatch(viewOf(map), program);
    buildVoiceParams(patch, s, m, voiceCache, voice);
    buildChannelParams(patch, s, m, channelCache, channel);
    buildVoiceParams(patch, s, m, freshVoice);
    buildChannelParams(patch, s, m, freshChannel);
    EXPECT_TRUE(sameRecord(voice, freshVoice));
    EXPECT_TRUE(sameRecord(channel, freshChannel));
  }
}

// A voice set after a change against the same voice set in full.
TEST(VoiceSetCache, SkipsOnlyWhatWouldComeOutTheSame) {
  VoiceParams base{};
  for (int i = 0; i < kVoiceParamCount; ++i) base[i] = static_cast<float>((i * 37) % 100 + 10);
  base[patch::kTranspose] = 64.0f;
  base[patch::filter(0) + filter_field::kMode] = 7.0f;  // a ladder: set leaves the SVF fields
  base[patch::filter(1) + filter_field::kMode] = 1.0f;
  base[patch::kVoiceDistortion + dist_field::kMode] = 6.0f;  // a filter mode
  base[patch::kPan] = 0.0f;
  const RateConstants at44 = makeRateConstants(44100);
  const RateConstants at96 = makeRateConstants(96000);

  struct Case {
    const char* name;
    int index;  // parameter changed, or -1
    float value;
    const RateConstants* rates;
    bool noteOnFields;  // setNoteOnFields from the changed set in between, then set from base
    int note;           // a note on before the last set, or -1
  };
  const int shape = patch::oscillator(2) + osc_field::kShape;
  const Case cases[] = {
      {"unchanged", -1, 0, &at44, false, -1},
      {"pan +0 to -0", patch::kPan, -0.0f, &at44, false, -1},
      {"filter balance", patch::kFilterBalance, 20.0f, &at44, false, -1},
      {"transpose moves every oscillator's pitch", patch::kTranspose, 66.5f, &at44, false, -1},
      {"oscillator 3 shape", shape, 3.0f, &at44, false, -1},
      {"filter 1 cutoff", patch::filter(0) + filter_field::kCutoff, 1.0f, &at44, false, -1},
      {"envelope 2 release", patch::envelope(1) + env_field::kRelease, 9.0f, &at44, false, -1},
      {"LFO 2 rate", patch::lfo(1) + lfo_field::kRate, 127.0f, &at44, false, -1},
      {"distortion input gain", patch::kVoiceDistortion + dist_field::kInGain, 5.0f, &at44, false,
       -1},
      {"NaN cutoff", patch::filter(1) + filter_field::kCutoff,
       std::numeric_limits<float>::quiet_NaN(), &at44, false, -1},
      {"sample rate", -1, 0, &at96, false, -1},
      {"note on", -1, 0, &at44, false, 70},
      {"note on fields from another set", patch::lfo(0) + lfo_field::kStartPhase, 100.0f, &at44,
       true, 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeedCounter seeds;
    seeds.setFixed(3);
    SynthVoice voice{};
    voice.reset(seeds);
    voice.set(base, at44);
    voice.noteOn(57, 100);
    voice.set(base, at44);
    voice.tick(at44.blockReciprocal);

    VoiceParams changed = base;
    if (c.index >= 0) changed[c.index] = c.value;
    VoiceParams last = changed;
    if (c.noteOnFields) {
      voice.setNoteOnFields(changed);
      last = base;
    }
    if (c.note >= 0) voice.noteOn(c.note, 90);
    SynthVoice full = voice;
    full.appliedValid = 0;
    voice.set(last, *c.rates);
    full.set(last, *c.rates);
    EXPECT_TRUE(sameRecord(voice, full));
  }
}

TEST(ChannelStripCache, SkipsOnlyWhatWouldComeOutTheSame) {
  std::array<float, kChannelParamCount> base{};
  for (int i = 0; i < kChannelParamCount; ++i) base[i] = static_cast<float>((i * 29) % 90 + 20);
  const auto at = [](int byte) { return patch::inChannelSet(byte); };
  base[at(patch::kChannelDistortion + dist_field::kMode)] = 1.0f;
  base[at(patch::kReverbSend)] = 0.0f;
  base[at(patch::kCompressor + comp_field::kMode)] = 2.0f;
  const RateConstants at44 = makeRateConstants(44100);
  const RateConstants at22 = makeRateConstants(22050);

  struct Case {
    const char* name;
    int byte;  // channel-set byte changed, or -1
    float value;
    const RateConstants* rates;
    bool reset;  // the strip reset before the last set
  };
  const Case cases[] = {
      {"unchanged", -1, 0, &at44, false},
      {"reverb send +0 to -0", patch::kReverbSend, -0.0f, &at44, false},
      {"volume", patch::kChannelVolume, 3.0f, &at44, false},
      {"chorus rate", patch::kChorus + delay_field::kModRate, 120.0f, &at44, false},
      {"compressor threshold", patch::kCompressor + comp_field::kThreshold, 4.0f, &at44, false},
      {"bass boost", patch::kBoost, 100.0f, &at44, false},
      {"sample rate", -1, 0, &at22, false},
      {"reset", -1, 0, &at44, true},
  };
  std::vector<float> rings(4 * kChannelDelayLength);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelStrip strip{};
    strip.chorus.assign(rings.data(), rings.data() + kChannelDelayLength, kChannelDelayLength - 1);
    strip.reset();
    strip.set(base.data(), at44);
    std::array<float, kChannelParamCount> changed = base;
    if (c.byte >= 0) changed[at(c.byte)] = c.value;
    if (c.reset) strip.reset();
    ChannelStrip full = strip;
    full.appliedValid = 0;
    strip.set(changed.data(), *c.rates);
    full.set(changed.data(), *c.rates);
    EXPECT_TRUE(sameRecord(strip, full));
  }
}

// Two instances on one map, one of them with every cache dropped before each block: their state,
// caches included, and their output stay the same through each script.
void forgetCaches(SynthCore& core) {
  for (SynthVoice& v : core.voices) v.appliedValid = 0;
  for (ChannelStrip& s : core.channels) s.appliedValid = 0;
  for (ParamBuildCache& c : core.voiceParamCaches) c.valid = 0;
  for (ParamBuildCache& c : core.channelParamCaches) c.valid = 0;
}

// Everything the block tick and the render write, the caches included; the strips without the
// addresses of their own instance's chorus rings.
bool sameState(const SynthCore& a, const SynthCore& b) {
  const auto bytes = [](const ChannelStrip& s) { return reinterpret_cast<const char*>(&s); };
  constexpr std::size_t rings = offsetof(ChannelStrip, chorus) + offsetof(ModDelay, mask);
  for (int c = 0; c < kChannelCount; ++c) {
    const ChannelStrip& x = a.channels[c];
    const ChannelStrip& y = b.channels[c];
    if (std::memcmp(bytes(x), bytes(y), offsetof(ChannelStrip, chorus)) != 0 ||
        std::memcmp(bytes(x) + rings, bytes(y) + rings, sizeof(ChannelStrip) - rings) != 0) {
      return false;
    }
  }
  return sameRecord(a.voices, b.voices) && sameRecord(a.voiceParams, b.voiceParams) &&
         sameRecord(a.voiceParamCaches, b.voiceParamCaches) &&
         sameRecord(a.channelParams, b.channelParams) &&
         sameRecord(a.channelParamCaches, b.channelParamCaches) &&
         sameRecord(a.channelMeters, b.channelMeters) && sameRecord(a.work.mainMix, b.work.mainMix);
}

TEST(BlockTickCache, KeepsTheWholeSynthAsAFullRecomputationWould) {
  TestPatch restart2 = mixedSources(2);
  restart2.set(patch::kRestartMode, 2);
  const std::vector<std::uint8_t> map = makePatchMap({mixedSources(0), mixedSources(1), restart2});
  using Events = std::vector<std::vector<std::uint8_t>>;
  struct Case {
    const char* name;
    Events first, second;  // sent before the first and the second run of blocks
    int rate;              // a SynthInit at this rate before the second run, or 0
  };
  const Case cases[] = {
      {"controller", {{0x90, 60, 100}}, {{0xB0, 1, 100}, {0xB0, 2, 5}}, 0},
      {"program change, then a note", {{0x90, 60, 100}}, {{0xC0, 1}, {0x90, 62, 80}}, 0},
      {"note on over a sounding voice", {{0x90, 60, 100}}, {{0x90, 72, 20}}, 0},
      {"note on with restart", {{0xC0, 2}, {0x90, 60, 100}}, {{0x90, 40, 127}}, 0},
      {"sample rate", {{0x90, 60, 100}}, {{0x90, 60, 100}}, 48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SynthPtr cached = SynthCreate(), fresh = SynthCreate();
    for (Synth* s : {cached.get(), fresh.get()}) {
      SynthSetSeed(*s, 5);
      SynthInit(*s, viewOf(map), 44100);
    }
    const auto run = [&](const Events& events) {
      forgetCaches(fresh->core);
      for (Synth* s : {cached.get(), fresh.get()}) {
        for (const auto& e : events) SynthProcessEvents(*s, e.data(), e.size());
      }
      for (int block = 0; block < 6; ++block) {
        forgetCaches(fresh->core);
        for (Synth* s : {cached.get(), fresh.get()}) {
          blockTick(*s);
          renderBlock(*s);
        }
        ASSERT_TRUE(sameState(cached->core, fresh->core)) << "block " << block;
      }
    };
    run(c.first);
    if (c.rate != 0) {
      for (Synth* s : {cached.get(), fresh.get()}) SynthInit(*s, viewOf(map), c.rate);
    }
    run(c.second);
  }
}

}  // namespace
}  // namespace kqx
