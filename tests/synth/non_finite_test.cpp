// Infinities and NaNs do not stay. Each unit that keeps a recursive state is driven non-finite
// (a poisoned state, an infinite input, finite states that overflow): its block must come out
// silent, its states finite, and from the next block on it must give the bits of the same unit
// restarted at that point, while the units beside it carry on untouched. Songs of valid bytes
// that drive a ladder or a chain of buses to infinity render finite throughout, on every SIMD
// path and in both voice renderings, and a poisoned channel leaves the mix of the others as it
// was.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "dsp/finite.h"
#include "dsp/numeric.h"
#include "simd_paths.h"
#include "speech/speech_synth.h"
#include "synth/block_render.h"
#include "synth/effects/channel_strip.h"
#include "synth/effects/global_effects.h"
#include "synth/voice.h"
#include "synth_test_support.h"

namespace kqx {
namespace {

using test::SynthHarness;
using test::TestPatch;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kHuge = 3e38f;  // finite, but twice it is not

// Block lengths for the units on their own: the engine's at 44100 Hz, an odd one, a short one.
constexpr int kLengths[] = {128, 37, 5};

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0;
}

bool allPositiveZero(const float* x, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (floatBits(x[i]) != 0) return false;
  }
  return true;
}

bool allZero(const std::vector<float>& x) {
  return allPositiveZero(x.data(), x.size());
}

// The library's own isfinite, not the bit test the engine uses.
bool finiteAll(const float* x, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(x[i])) return false;
  }
  return true;
}

// Deterministic test signal in [-0.5, 0.5).
void fillSignal(std::vector<float>& x, std::uint32_t& seed) {
  for (float& s : x) {
    seed = seed * 1664525u + 1013904223u;
    s = static_cast<float>(seed >> 8) * (1.0f / 16777216.0f) - 0.5f;
  }
}

float signallingNaN() {
  const std::uint32_t bits = 0x7f800001u;
  float x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

TEST(NonFinite, TheBitTestTellsEveryKindOfFloat) {
  const struct {
    float x;
    bool finite;
  } cases[] = {
      {0.0f, true},
      {-0.0f, true},
      {FLT_TRUE_MIN, true},
      {FLT_MIN, true},
      {FLT_MAX, true},
      {-FLT_MAX, true},
      {kInf, false},
      {-kInf, false},
      {kNaN, false},
      {-kNaN, false},
      {signallingNaN(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allFinite(c.x), c.finite) << c.x;
    EXPECT_EQ(allFinite(1.0f, c.x, -2.0f), c.finite) << c.x;
  }
  // One NaN at every place of blocks of every length across a few vector widths and tails.
  for (int n = 1; n <= 67; ++n) {
    std::vector<float> x(static_cast<std::size_t>(n), FLT_MAX);
    ASSERT_TRUE(blockFinite(x.data(), n)) << n;
    for (int at = 0; at < n; ++at) {
      std::vector<float> y = x;
      y[static_cast<std::size_t>(at)] = at % 2 ? kNaN : -kInf;
      ASSERT_FALSE(blockFinite(y.data(), n)) << n << " " << at;
    }
  }
}

// Voices.

struct VoiceCase {
  const char* name;
  std::function<void(VoiceParams&)> patch;  // on top of a loud tri-saw and pulse, filters off
  std::function<void(SynthVoice&)> poison;
  float bus = 0.0f;  // what the bus buffers hold while the poisoned voice renders
};

VoiceParams loudVoice() {
  VoiceParams p{};
  for (int i = 0; i < 2; ++i) {
    const int osc = patch::oscillator(i);
    p[osc + osc_field::kMode] = static_cast<float>(i + 1);  // tri-saw, pulse
    p[osc + osc_field::kTranspose] = 64;
    p[osc + osc_field::kDetune] = static_cast<float>(64 + 5 * i);
    p[osc + osc_field::kShape] = 50;
    p[osc + osc_field::kLevel] = 127;
  }
  const int env = patch::envelope(0);
  p[env + env_field::kSustain] = 127;
  p[env + env_field::kSustainSlope] = 64;
  p[env + env_field::kAmount] = 127;
  p[patch::kPan] = 40;
  p[patch::kFilterBalance] = 64;
  p[patch::kVoiceDistortion + dist_field::kInGain] = 32;
  return p;
}

void setFilter(VoiceParams& p, int i, float mode, float cutoff, float resonance) {
  p[patch::filter(i) + filter_field::kMode] = mode;
  p[patch::filter(i) + filter_field::kCutoff] = cutoff;
  p[patch::filter(i) + filter_field::kResonance] = resonance;
}

// The bit crusher turns a NaN or an infinity into a finite sample, so behind it only the check
// of the poisoned unit itself can see the poison.
void crushVoice(VoiceParams& p) {
  p[patch::kVoiceDistortion + dist_field::kMode] = 3;
}

const std::vector<VoiceCase>& voiceCases() {
  static const std::vector<VoiceCase> cases = {
      {"ladder filter 1", [](VoiceParams& p) { setFilter(p, 0, 6, 90, 100); },
       [](SynthVoice& v) { v.filters[0].ladder[4] = kInf; }},
      {"ladder filter 1 under the bit crusher",
       [](VoiceParams& p) {
         setFilter(p, 0, 6, 90, 100);
         crushVoice(p);
       },
       [](SynthVoice& v) { v.filters[0].ladder[2] = kNaN; }},
      // Two low-passes in series with the distortion off: the DC filter and ramp run inside the
      // filter job.
      {"state-variable filter 2 in series",
       [](VoiceParams& p) {
         setFilter(p, 0, 1, 100, 120);
         setFilter(p, 1, 1, 70, 127);
         p[patch::kFilterRouting] = 1;
       },
       [](SynthVoice& v) { v.filters[1].svfBand = kNaN; }},
      {"ladder filter 2 in parallel, under the bit crusher",
       [](VoiceParams& p) {
         setFilter(p, 0, 3, 60, 40);
         setFilter(p, 1, 7, 110, 127);
         p[patch::kFilterRouting] = 2;
         crushVoice(p);
       },
       [](SynthVoice& v) { v.filters[1].ladder[1] = -kInf; }},
      {"distortion filter",
       [](VoiceParams& p) {
         p[patch::kVoiceDistortion + dist_field::kMode] = 11;  // ladderHigh
         p[patch::kVoiceDistortion + dist_field::kParam1] = 90;
         p[patch::kVoiceDistortion + dist_field::kParam2] = 60;
       },
       [](SynthVoice& v) { v.distortion.filterA.ladder[4] = kNaN; }},
      // A new sample every 32: the first part of the block holds the NaN.
      {"held sample of the decimator",
       [](VoiceParams& p) {
         p[patch::kVoiceDistortion + dist_field::kMode] = 4;
         p[patch::kVoiceDistortion + dist_field::kParam1] = 64;
       },
       [](SynthVoice& v) { v.distortion.holdLeft = kNaN; }},
      {"DC filter", [](VoiceParams&) {},
       [](SynthVoice& v) { v.dcFilter.previousOutputLeft = kInf; }},
      {"DC filter overflowing from finite states", [](VoiceParams&) {},
       [](SynthVoice& v) {
         v.dcFilter = {-kHuge, kHuge, 0.0f, 0.0f};
       }},
      // Oscillator 1 reads bus A, which carries infinities; nothing before the DC filter keeps
      // a state.
      {"infinite bus input", [](VoiceParams& p) { p[patch::oscillator(0) + osc_field::kMode] = 6; },
       [](SynthVoice&) {}, kInf},
  };
  return cases;
}

// One block of `voices`, each into its own channel buffer (cleared first), as the engine renders
// the voices of a block: one by one, or together in lanes.
void renderVoiceBlock(const std::vector<SynthVoice*>& voices, const VoiceParams* const* params,
                      VoiceRendering how, int n, float bus, const RateConstants& rates,
                      std::vector<std::vector<float>>& channels) {
  const std::size_t count = voices.size();
  std::vector<float> buses(2 * kMaxBlockSize, bus);
  for (std::size_t i = 0; i < count; ++i) {
    voices[i]->set(*params[i], rates);
    voices[i]->tick(rates.blockReciprocal);
    channels[i].assign(2 * static_cast<std::size_t>(n), 0.0f);
  }
  std::vector<std::vector<float>> signal(count, std::vector<float>(kMaxBlockSize)),
      second(count, std::vector<float>(kMaxBlockSize));
  if (how == VoiceRendering::oneByOne) {
    for (std::size_t i = 0; i < count; ++i) {
      voices[i]->render({signal[i].data(), second[i].data(), buses.data(), buses.data()},
                        channels[i].data(), n, rates);
    }
    return;
  }
  std::vector<VoiceBlock> blocks;
  std::vector<float*> owners;
  for (std::size_t i = 0; i < count; ++i) {
    blocks.push_back({voices[i], signal[i].data(), second[i].data()});
    owners.push_back(channels[i].data());
  }
  const int c = static_cast<int>(count);
  renderVoiceSources(blocks.data(), c, n, buses.data(), buses.data());
  filterAndFinishVoices(blocks.data(), c, n, rates.dcCoefficient);
  panVoicesIntoChannels(blocks.data(), owners.data(), c, n);
}

bool soundPathFinite(const SynthVoice& v) {
  return v.filters[0].finite() && v.filters[1].finite() && v.distortion.finite() &&
         v.dcFilter.finite();
}

// The poisoned voice renders beside a healthy neighbour of the same filters (so that in lanes
// they share a group); a second pair, never poisoned, gives the reference: its first voice is
// restarted where the poisoned one should have been.
TEST(NonFinite, AVoiceRestartsItsSoundPathAndFallsSilentForOneBlock) {
  const RateConstants rates = makeRateConstants(44100);
  for (const SimdPath path : test::availableSimdPaths()) {
    const test::ScopedSimdPath scoped(path);
    for (const VoiceRendering how : {VoiceRendering::lanes, VoiceRendering::oneByOne}) {
      for (const int n : kLengths) {
        for (const VoiceCase& c : voiceCases()) {
          SCOPED_TRACE(testing::Message()
                       << simdPathName(path) << (how == VoiceRendering::lanes ? ", lanes" : "")
                       << ", n " << n << ": " << c.name);
          VoiceParams params = loudVoice();
          c.patch(params);
          // The neighbour plays pulses: in the bus case it must not read the bus itself.
          VoiceParams neighbourParams = params;
          neighbourParams[patch::oscillator(0) + osc_field::kMode] = 2;
          SeedCounter seeds;
          seeds.setFixed(3);
          SynthVoice voice{}, neighbour{};
          voice.reset(seeds);
          neighbour.reset(seeds);
          voice.set(params, rates);
          neighbour.set(neighbourParams, rates);
          voice.noteOn(57, 100);
          neighbour.noteOn(64, 90);
          SynthVoice reference = voice, referenceNeighbour = neighbour;
          const VoiceParams* const paramsOf[] = {&params, &neighbourParams};
          std::vector<std::vector<float>> out(2), expected(2);
          for (int b = 0; b < 2; ++b) {
            renderVoiceBlock({&voice, &neighbour}, paramsOf, how, n, 0.0f, rates, out);
            renderVoiceBlock({&reference, &referenceNeighbour}, paramsOf, how, n, 0.0f, rates,
                             expected);
          }

          c.poison(voice);
          renderVoiceBlock({&voice, &neighbour}, paramsOf, how, n, c.bus, rates, out);
          renderVoiceBlock({&reference, &referenceNeighbour}, paramsOf, how, n, 0.0f, rates,
                           expected);
          // A silent voice adds 2^-18 to each side of each sample.
          for (const float s : out[0]) ASSERT_EQ(s, kDenormalOffset);
          ASSERT_TRUE(soundPathFinite(voice));
          ASSERT_TRUE(sameBits(out[1], expected[1])) << "the neighbour heard the poison";
          for (VoiceFilter& f : reference.filters) f.reset();
          reference.distortion.reset();
          reference.dcFilter.reset();

          // The restarted voice is not silent: it recovered, not merely stopped.
          bool sounds = false;
          for (int b = 0; b < 8; ++b) {
            renderVoiceBlock({&voice, &neighbour}, paramsOf, how, n, 0.0f, rates, out);
            renderVoiceBlock({&reference, &referenceNeighbour}, paramsOf, how, n, 0.0f, rates,
                             expected);
            ASSERT_TRUE(finiteAll(out[0].data(), out[0].size())) << "block " << b;
            ASSERT_TRUE(sameBits(out[0], expected[0])) << "block " << b;
            ASSERT_TRUE(sameBits(out[1], expected[1])) << "block " << b;
            for (const float s : out[0]) sounds = sounds || s != kDenormalOffset;
          }
          EXPECT_TRUE(sounds);
        }
      }
    }
  }
}

// Channel strips.

using ChannelParamSet = std::array<float, kChannelParamCount>;

float& at(ChannelParamSet& p, int byte) {
  return p[static_cast<std::size_t>(patch::inChannelSet(byte))];
}

// A strip with its own rings and block buffers.
struct StripRig {
  std::vector<float> left = std::vector<float>(kChannelDelayLength),
                     right = std::vector<float>(kChannelDelayLength);
  std::vector<float> mainMix, reverb, delay, busA, busB,
      scratch = std::vector<float>(2 * kMaxBlockSize);
  ChannelStrip strip{};
  RateConstants rates = makeRateConstants(44100);

  explicit StripRig(const ChannelParamSet& params) {
    strip.chorus.assign(left.data(), right.data(), kChannelDelayLength - 1);
    strip.reset();
    strip.set(params.data(), rates);
  }
  StripRig(const StripRig&) = delete;

  // One block of `channel` in place; the send buffers are cleared first, bus A holds `busValue`.
  void render(std::vector<float>& channel, int n, float busValue) {
    const std::size_t frames = static_cast<std::size_t>(n);
    mainMix.assign(2 * frames, 0.0f);
    reverb.assign(frames, 0.0f);
    delay.assign(frames, 0.0f);
    busA.assign(2 * frames, busValue);
    busB.assign(2 * frames, 0.0f);
    strip.render(
        channel.data(), n,
        {mainMix.data(), reverb.data(), delay.data(), busA.data(), busB.data(), scratch.data()},
        rates);
  }

  bool finite() const {
    return strip.inputDc.finite() && strip.compressor.finite() && strip.boost.finite() &&
           strip.distortion.finite() && strip.postDc.finite() &&
           finiteAll(strip.compressor.delayLine, 2 * kCompressorDelayFrames) &&
           finiteAll(strip.compressor.rmsWindow, 2 * kCompressorRmsWindow) &&
           finiteAll(left.data(), left.size()) && finiteAll(right.data(), right.size());
  }
};

struct StripCase {
  const char* name;
  std::function<void(ChannelParamSet&)> params;  // on top of every unit off, sends on
  std::function<void(ChannelStrip&, std::vector<float>& channel)> poison;
  float bus = 0.0f;  // bus A while the poisoned block renders
};

void compressorOn(ChannelParamSet& p, float mode) {
  const int comp = patch::kCompressor;
  at(p, comp + comp_field::kMode) = mode;
  at(p, comp + comp_field::kThreshold) = 60;
  at(p, comp + comp_field::kRatio) = 64;
  at(p, comp + comp_field::kAttack) = 20;
  at(p, comp + comp_field::kRelease) = 40;
}

void chorusOn(ChannelParamSet& p) {
  const int chorus = patch::kChorus;
  at(p, chorus + delay_field::kAmount) = 90;
  at(p, chorus + delay_field::kFeedback) = 110;
  at(p, chorus + delay_field::kDelayLeft) = 3;
  at(p, chorus + delay_field::kDelayRight) = 4;
  at(p, chorus + delay_field::kModRate) = 40;
  at(p, chorus + delay_field::kModDepth) = 20;
}

// As crushVoice, for the units before the strip's distortion.
void crushChannel(ChannelParamSet& p) {
  at(p, patch::kChannelDistortion + dist_field::kMode) = 3;
  at(p, patch::kChannelDistortion + dist_field::kInGain) = 32;
}

void fillRing(ChannelStrip& s, float value) {
  std::fill(s.chorus.bufferLeft, s.chorus.bufferLeft + s.chorus.mask + 1, value);
}

const std::vector<StripCase>& stripCases() {
  static const std::vector<StripCase> cases = {
      {"input DC filter under the bit crusher", crushChannel,
       [](ChannelStrip& s, std::vector<float>&) { s.inputDc.previousOutputRight = kNaN; }},
      {"compressor gain under the bit crusher",
       [](ChannelParamSet& p) {
         compressorOn(p, 1);
         crushChannel(p);
       },
       [](ChannelStrip& s, std::vector<float>&) { s.compressor.gainLeft = kInf; }},
      {"RMS detector under the bit crusher",
       [](ChannelParamSet& p) {
         compressorOn(p, 2);
         at(p, patch::kCompressor + comp_field::kStereo) = 1;  // sides apart
         crushChannel(p);
       },
       [](ChannelStrip& s, std::vector<float>&) { s.compressor.rmsSumRight = kNaN; }},
      // An infinite peak holds the gain at 0 for good, every sample finite: only the detector
      // shows it.
      {"peak detector",
       [](ChannelParamSet& p) {
         compressorOn(p, 1);
         at(p, patch::kCompressor + comp_field::kStereo) = 1;
       },
       [](ChannelStrip& s, std::vector<float>&) { s.compressor.peakRight = kInf; }},
      // No look-ahead: what the line holds comes out at the next frame, with every state finite.
      {"compressor line", [](ChannelParamSet& p) { compressorOn(p, 2); },
       [](ChannelStrip& s, std::vector<float>&) {
         s.compressor.delayLine[2 * s.compressor.delayPos + 1] = kInf;
       }},
      {"bass boost under the bit crusher",
       [](ChannelParamSet& p) {
         at(p, patch::kBoost) = 60;
         crushChannel(p);
       },
       [](ChannelStrip& s, std::vector<float>&) { s.boost.y1Left = kNaN; }},
      {"distortion filter",
       [](ChannelParamSet& p) {
         at(p, patch::kChannelDistortion + dist_field::kMode) = 10;  // ladderLow
         at(p, patch::kChannelDistortion + dist_field::kParam1) = 100;
         at(p, patch::kChannelDistortion + dist_field::kParam2) = 60;
       },
       [](ChannelStrip& s, std::vector<float>&) { s.distortion.filterB.ladder[4] = kInf; }},
      {"post-distortion DC filter", [](ChannelParamSet&) {},
       [](ChannelStrip& s, std::vector<float>&) { s.postDc.previousInputLeft = -kInf; }},
      {"chorus ring, the chorus last", [](ChannelParamSet& p) { chorusOn(p); },
       [](ChannelStrip& s, std::vector<float>&) { fillRing(s, kNaN); }},
      {"chorus ring, under the bit crusher",
       [](ChannelParamSet& p) {
         chorusOn(p);
         at(p, patch::kEffectOrder) = 1;
         crushChannel(p);
       },
       [](ChannelStrip& s, std::vector<float>&) { fillRing(s, kNaN); }},
      {"infinite bus return", [](ChannelParamSet& p) { at(p, patch::kBusAReturn) = 127; },
       [](ChannelStrip&, std::vector<float>&) {}, kInf},
      {"input that overflows the bass boost",
       [](ChannelParamSet& p) { at(p, patch::kBoost) = 127; },
       [](ChannelStrip&, std::vector<float>& channel) {
         std::fill(channel.begin(), channel.end(), kHuge);
       }},
  };
  return cases;
}

TEST(NonFinite, AStripStartsOverAndSendsNothingForOneBlock) {
  for (const int n : kLengths) {
    for (const StripCase& c : stripCases()) {
      SCOPED_TRACE(testing::Message() << "n " << n << ": " << c.name);
      ChannelParamSet params{};
      at(params, patch::kChorus + delay_field::kAmount) = 64;  // chorus off
      at(params, patch::kChannelVolume) = 100;
      at(params, patch::kReverbSend) = 64;
      at(params, patch::kDelaySend) = 64;
      at(params, patch::kBusBSend) = 64;
      c.params(params);
      StripRig rig(params), reference(params);
      std::uint32_t seed = 99;
      std::vector<float> in(2 * static_cast<std::size_t>(n));
      std::vector<float> out, expected;
      const auto both = [&](float bus, const std::function<void(std::vector<float>&)>& alter) {
        fillSignal(in, seed);
        out = expected = in;
        alter(out);
        rig.render(out, n, bus);
        reference.render(expected, n, 0.0f);
      };
      const auto none = [](std::vector<float>&) {};
      // Long enough for the chorus to feed back on itself.
      for (int b = 0; b < 40; ++b) both(0.0f, none);

      both(c.bus, [&](std::vector<float>& x) { c.poison(rig.strip, x); });
      ASSERT_TRUE(allZero(out));
      ASSERT_TRUE(allZero(rig.mainMix) && allZero(rig.reverb) && allZero(rig.delay) &&
                  allZero(rig.busB))
          << "the sends carried the block";
      ASSERT_TRUE(rig.finite());
      reference.strip.resetStates();

      for (int b = 0; b < 3; ++b) {
        both(0.0f, none);
        ASSERT_TRUE(finiteAll(out.data(), out.size())) << "block " << b;
        ASSERT_TRUE(sameBits(out, expected)) << "block " << b;
        ASSERT_TRUE(sameBits(rig.mainMix, reference.mainMix) &&
                    sameBits(rig.reverb, reference.reverb) &&
                    sameBits(rig.delay, reference.delay) && sameBits(rig.busB, reference.busB))
            << "block " << b;
      }
    }
  }
}

// Speech.

// A speaking voice ("aa" over and over) on an excitation the test provides.
struct SpeechRig {
  SpeechSynth speech{};
  const char* texts[kSpeechTextCount] = {"aa"};

  SpeechRig() {
    SpeechSetSampleRate(speech, 44100);
    SpeechInit(speech);
    SpeechSetTexts(speech, texts);
  }
  SpeechRig(const SpeechRig&) = delete;

  void render(std::vector<float>& frames, int n) {
    SpeechTick(speech);
    SpeechRender(speech, frames.data(), n);
  }
};

TEST(NonFinite, TheSpeechFiltersStartOverAndTheBlockIsSilent) {
  const struct {
    const char* name;
    std::function<void(SpeechSynth&, std::vector<float>&)> poison;
  } cases[] = {
      {"resonator state", [](SpeechSynth& s, std::vector<float>&) { s.resonators[3].y2 = kNaN; }},
      {"output resonator", [](SpeechSynth& s, std::vector<float>&) { s.outputState.y1 = kInf; }},
      {"infinite excitation", [](SpeechSynth&, std::vector<float>& x) { x[4] = -kInf; }},
  };
  for (const int n : kLengths) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "n " << n << ": " << c.name);
      SpeechRig rig, reference;
      std::uint32_t seed = 5;
      std::vector<float> in(2 * static_cast<std::size_t>(n)), out, expected;
      const auto both = [&](const std::function<void(std::vector<float>&)>& alter) {
        fillSignal(in, seed);
        out = expected = in;
        alter(out);
        rig.render(out, n);
        reference.render(expected, n);
      };
      for (int b = 0; b < 30; ++b) both([](std::vector<float>&) {});

      both([&](std::vector<float>& x) { c.poison(rig.speech, x); });
      ASSERT_TRUE(allZero(out));
      SpeechSynth& r = reference.speech;
      r.resonators = {};
      r.outputState = {};
      r.lastVoiced = r.highpass1 = r.highpass2 = 0.0f;

      for (int b = 0; b < 3; ++b) {
        both([](std::vector<float>&) {});
        ASSERT_TRUE(finiteAll(out.data(), out.size())) << "block " << b;
        ASSERT_TRUE(sameBits(out, expected)) << "block " << b;
      }
    }
  }
}

// Master stage.

// Reverb, delay with feedback, low and high cut and a peak compressor, all on.
constexpr std::array<std::uint8_t, kGlobalParamsSize> kBusyGlobals = {
    70, 80, 10, 100, 90, 100, 2, 3, 40, 50, 64, 20, 90, 1, 0, 0, 0, 100, 64, 60, 60, 64};

struct MasterRig {
  std::vector<float> left = std::vector<float>(kGlobalDelayLength),
                     right = std::vector<float>(kGlobalDelayLength);
  std::vector<float> scratch = std::vector<float>(2 * kMaxBlockSize);
  GlobalEffects globals{};
  RateConstants rates = makeRateConstants(44100);

  MasterRig() {
    globals.reset(left.data(), right.data());
    globals.set(kBusyGlobals.data(), rates);
  }
  MasterRig(const MasterRig&) = delete;

  void render(std::vector<float>& mix, const std::vector<float>& reverbSend,
              const std::vector<float>& delaySend, int n) {
    globals.render(mix.data(), reverbSend.data(), delaySend.data(), scratch.data(), n, rates);
  }

  bool finite() const {
    const Reverb& r = globals.reverb;
    const auto* rings = reinterpret_cast<const float*>(&r.leftComb1);
    const std::size_t ringFloats =
        (sizeof r - (reinterpret_cast<const char*>(rings) - reinterpret_cast<const char*>(&r))) /
        sizeof(float);
    return r.finite() && finiteAll(rings, ringFloats) && globals.dcFilter.finite() &&
           globals.cut.finite() && globals.compressor.finite() &&
           finiteAll(globals.compressor.delayLine, 2 * kCompressorDelayFrames) &&
           finiteAll(left.data(), left.size()) && finiteAll(right.data(), right.size());
  }
};

// The inputs of one block: the main mix as the strips left it and the two sends.
struct MasterInputs {
  std::vector<float> mix, reverbSend, delaySend;
};

TEST(NonFinite, TheMasterStageStartsOverAndTheBlockIsSilent) {
  const struct {
    const char* name;
    std::function<void(GlobalEffects&, MasterInputs&)> poison;
  } cases[] = {
      {"reverb comb", [](GlobalEffects& g, MasterInputs&) { g.reverb.combStates[5] = kNaN; }},
      {"reverb all-pass ring",
       [](GlobalEffects& g, MasterInputs&) {
         g.reverb.leftAllPass1[g.reverb.positions[4]] = kInf;
       }},
      {"reverb send", [](GlobalEffects&, MasterInputs& in) { in.reverbSend[1] = kInf; }},
      {"delay ring",
       [](GlobalEffects& g, MasterInputs&) {
         std::fill(g.delay.bufferRight, g.delay.bufferRight + g.delay.mask + 1, kNaN);
       }},
      // Enters the ring at the block's last frame, to come out blocks later.
      {"delay send", [](GlobalEffects&, MasterInputs& in) { in.delaySend.back() = -kInf; }},
      {"master DC filter",
       [](GlobalEffects& g, MasterInputs&) { g.dcFilter.previousOutputLeft = kNaN; }},
      {"master cut", [](GlobalEffects& g, MasterInputs&) { g.cut.highRight = kInf; }},
      {"master compressor", [](GlobalEffects& g, MasterInputs&) { g.compressor.gainRight = kNaN; }},
      // No look-ahead: the line's sample is the next frame of the output, after every state.
      {"master compressor line",
       [](GlobalEffects& g, MasterInputs&) {
         g.compressor.delayLine[2 * g.compressor.delayPos] = -kInf;
       }},
      {"main mix", [](GlobalEffects&, MasterInputs& in) { in.mix[2] = kInf; }},
  };
  for (const int n : kLengths) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "n " << n << ": " << c.name);
      MasterRig rig, reference;
      const std::size_t frames = static_cast<std::size_t>(n);
      std::uint32_t seed = 17;
      MasterInputs in{std::vector<float>(2 * frames), std::vector<float>(frames),
                      std::vector<float>(frames)};
      std::vector<float> out, expected;
      const auto both = [&](const std::function<void(MasterInputs&)>& alter) {
        fillSignal(in.mix, seed);
        fillSignal(in.reverbSend, seed);
        fillSignal(in.delaySend, seed);
        MasterInputs poisoned = in;
        alter(poisoned);
        out = poisoned.mix;
        expected = in.mix;
        rig.render(out, poisoned.reverbSend, poisoned.delaySend, n);
        reference.render(expected, in.reverbSend, in.delaySend, n);
      };
      for (int b = 0; b < 30; ++b) both([](MasterInputs&) {});

      both([&](MasterInputs& x) { c.poison(rig.globals, x); });
      ASSERT_TRUE(allZero(out));
      ASSERT_TRUE(rig.finite());
      GlobalEffects& r = reference.globals;
      r.reverb.clearTail();
      r.delay.reset();
      r.dcFilter.reset();
      r.cut.clearStates();
      r.compressor.clearState();

      for (int b = 0; b < 3; ++b) {
        both([](MasterInputs&) {});
        ASSERT_TRUE(finiteAll(out.data(), out.size())) << "block " << b;
        ASSERT_TRUE(sameBits(out, expected)) << "block " << b;
      }
    }
  }
}

// Songs of valid bytes.

// Three FM sines in a chain at full level: a spectrum that drives a ladder past its cubic clip,
// where it folds back and grows without bound, at any resonance.
TestPatch fmChain() {
  TestPatch p;
  p.set(patch::kPolyphony, 16)
      .set(patch::kPan, 64)
      .set(patch::kFilterBalance, 64)
      .set(patch::kVoiceDistortion + dist_field::kInGain, 32)
      .set(patch::kChannelVolume, 100)
      .set(patch::kChorus + delay_field::kAmount, 64)
      .set(patch::kCompressor + comp_field::kThreshold, 127)
      .set(patch::kCompressor + comp_field::kOutGain, 64);
  p.env(0, env_field::kSustain, 127)
      .env(0, env_field::kSustainSlope, 64)
      .env(0, env_field::kAmount, 127);
  for (int i = 0; i < 3; ++i) {
    p.osc(i, osc_field::kMode, 5)
        .osc(i, osc_field::kTranspose, 64)
        .osc(i, osc_field::kDetune, 64)
        .osc(i, osc_field::kLevel, 127);
  }
  return p;
}

TestPatch ladderFilterSong() {
  TestPatch p = fmChain();
  p.filter(0, filter_field::kMode, 7)
      .filter(0, filter_field::kCutoff, 127)
      .filter(0, filter_field::kResonance, 127);
  return p;
}

TestPatch voiceDistortionSong() {
  TestPatch p = fmChain();
  const int d = patch::kVoiceDistortion;
  p.set(d + dist_field::kMode, 10)
      .set(d + dist_field::kParam1, 127)
      .set(d + dist_field::kParam2, 127);
  return p;
}

TestPatch channelDistortionSong() {
  TestPatch p = fmChain();
  const int d = patch::kChannelDistortion;
  p.set(d + dist_field::kMode, 10)
      .set(d + dist_field::kParam1, 127)
      .set(d + dist_field::kParam2, 127);
  return p;
}

bool zeroStates(const float* x, int count) {
  return allPositiveZero(x, static_cast<std::size_t>(count));
}

// A state that is exactly +0 after a block of a loud note: only a restart leaves that.
bool voiceOfChannelRestarted(const SynthCore& core, int channel,
                             const std::function<bool(const SynthVoice&)>& restarted) {
  for (int v = 0; v < kVoiceCount; ++v) {
    if (core.voiceMap[v] == channel && restarted(core.voices[v])) return true;
  }
  return false;
}

bool dcRestarted(const SynthVoice& v) {
  return zeroStates(&v.dcFilter.previousInputLeft, 1) &&
         zeroStates(&v.dcFilter.previousOutputLeft, 1);
}

struct SongCase {
  const char* name;
  std::vector<TestPatch> patches;                   // channel c plays patch c
  int notes;                                        // per channel
  std::function<bool(const SynthCore&)> restarted;  // after a block: the poisoned unit restarted
};

std::vector<SongCase> songCases() {
  std::vector<TestPatch> busChain;
  for (int c = 0; c < kChannelCount; ++c) {
    // Each channel returns bus A and sends to it; above channel 0 the voices read the bus three
    // times and multiply: the level is cubed from channel to channel within one block.
    TestPatch p = fmChain();
    p.set(patch::kBusAReturn, 127).set(patch::kBusASend, 127);
    if (c > 0) {
      for (int i = 0; i < 3; ++i) p.osc(i, osc_field::kMode, 6).osc(i, osc_field::kRingMod, i > 0);
    }
    busChain.push_back(p);
  }
  return {
      {"ladder filter",
       {ladderFilterSong()},
       1,
       [](const SynthCore& core) {
         return voiceOfChannelRestarted(core, 0, [](const SynthVoice& v) {
           return zeroStates(v.filters[0].ladder, 5) && dcRestarted(v);
         });
       }},
      {"voice distortion ladder",
       {voiceDistortionSong()},
       1,
       [](const SynthCore& core) {
         return voiceOfChannelRestarted(core, 0, [](const SynthVoice& v) {
           return zeroStates(v.distortion.filterA.ladder, 5) && dcRestarted(v);
         });
       }},
      {"channel distortion ladder over 16 voices",
       {channelDistortionSong()},
       16,
       [](const SynthCore& core) {
         const ChannelStrip& s = core.channels[0];
         return zeroStates(s.distortion.filterA.ladder, 5) &&
                zeroStates(&s.inputDc.previousOutputLeft, 1);
       }},
      {"bus chain multiplied by itself", busChain, 1,
       [](const SynthCore& core) {
         for (int c = 1; c < kChannelCount; ++c) {
           if (voiceOfChannelRestarted(core, c, dcRestarted)) return true;
         }
         return false;
       }},
  };
}

void startSong(SynthHarness& h, int rate, const SongCase& c) {
  SynthInit(h.synth(), h.core().patchMap, rate);
  SynthSetGlobals(h.synth(), kBusyGlobals.data());
  for (int ch = 0; ch < static_cast<int>(c.patches.size()); ++ch) {
    h.send({0xC0 | ch, ch});
    for (int k = 0; k < c.notes; ++k) h.send({0x90 | ch, 40 + 3 * k + ch, 100});
  }
}

void renderOneBlock(SynthHarness& h, VoiceRendering how) {
  blockTick(h.synth());
  renderBlock(h.synth(), how);
}

TEST(NonFinite, SongsThatOverflowRenderFiniteThroughout) {
  for (const SimdPath path : test::availableSimdPaths()) {
    const test::ScopedSimdPath scoped(path);
    for (const int rate : {44100, 22050, 96000}) {  // blocks of 128, 64 and 279 frames
      for (const VoiceRendering how : {VoiceRendering::lanes, VoiceRendering::oneByOne}) {
        for (const SongCase& c : songCases()) {
          SCOPED_TRACE(testing::Message()
                       << simdPathName(path) << ", " << rate
                       << (how == VoiceRendering::lanes ? " Hz, lanes: " : " Hz: ") << c.name);
          SynthHarness h(c.patches);
          startSong(h, rate, c);
          const std::size_t samples = 2 * static_cast<std::size_t>(h.core().rates.blockSize);
          int restarts = 0;
          for (int b = 0; b < 60; ++b) {
            renderOneBlock(h, how);
            ASSERT_TRUE(finiteAll(h.core().work.mainMix.data(), samples)) << "block " << b;
            restarts += c.restarted(h.core());
          }
          EXPECT_GT(restarts, 0) << "the song never went non-finite";
        }
      }
    }
  }
}

// Channel 0 plays on; channel 1 plays a patch that goes non-finite, at volume 0, so that today
// it would put 0 * infinity into the mix. The mix must keep the bits it has with channel 1's
// culprit switched off (the same voices, allocated alike), reverb, delay and master compressor
// included.
TEST(NonFinite, APoisonedChannelLeavesTheMixOfTheOthersAsItWas) {
  TestPatch healthy = fmChain();
  healthy.osc(1, osc_field::kMode, 2).osc(2, osc_field::kMode, 1);  // FM, pulse, tri-saw
  healthy.filter(0, filter_field::kMode, 1).filter(0, filter_field::kCutoff, 90);
  healthy.set(patch::kReverbSend, 80).set(patch::kDelaySend, 60);
  const struct {
    const char* name;
    TestPatch poisoned;
    std::function<void(TestPatch&)> defuse;
    int notes;
  } cases[] = {
      {"ladder filter", ladderFilterSong(),
       [](TestPatch& p) { p.filter(0, filter_field::kMode, 1); }, 2},
      {"voice distortion ladder", voiceDistortionSong(),
       [](TestPatch& p) { p.set(patch::kVoiceDistortion + dist_field::kMode, 0); }, 2},
      {"channel distortion ladder", channelDistortionSong(),
       [](TestPatch& p) { p.set(patch::kChannelDistortion + dist_field::kMode, 0); }, 16},
  };
  for (const SimdPath path : test::availableSimdPaths()) {
    const test::ScopedSimdPath scoped(path);
    for (const VoiceRendering how : {VoiceRendering::lanes, VoiceRendering::oneByOne}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << simdPathName(path) << (how == VoiceRendering::lanes ? ", lanes: " : ": ")
                     << c.name);
        TestPatch poisoned = c.poisoned;
        poisoned.set(patch::kChannelVolume, 0);
        TestPatch defused = poisoned;
        c.defuse(defused);
        SynthHarness a({healthy, poisoned}), b({healthy, defused});
        for (SynthHarness* h : {&a, &b}) {
          SynthInit(h->synth(), h->core().patchMap, kDefaultSampleRate);
          SynthSetGlobals(h->synth(), kBusyGlobals.data());
          h->send({0xC1, 1});
          for (int k = 0; k < 3; ++k) h->send({0x90, 48 + 4 * k, 100});
          for (int k = 0; k < c.notes; ++k) h->send({0x91, 40 + 3 * k, 100});
        }
        const std::size_t samples = 2 * static_cast<std::size_t>(a.core().rates.blockSize);
        bool restarted = false;
        for (int block = 0; block < 60; ++block) {
          renderOneBlock(a, how);
          renderOneBlock(b, how);
          ASSERT_EQ(std::memcmp(a.core().work.mainMix.data(), b.core().work.mainMix.data(),
                                sizeof(float) * samples),
                    0)
              << "block " << block;
          const ChannelStrip& s = a.core().channels[1];
          restarted = restarted || zeroStates(&s.inputDc.previousOutputLeft, 1) ||
                      voiceOfChannelRestarted(a.core(), 1, dcRestarted);
        }
        EXPECT_TRUE(restarted) << "channel 1 never went non-finite";
      }
    }
  }
}

}  // namespace
}  // namespace kqx
