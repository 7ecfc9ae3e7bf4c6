// The voice on its own: pan and filter balance measured on what it renders, note on under the
// restart modes, and the output stage (amplitude ramp, pan, the 2^-18 offset).
#include "synth/voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/patch_layout.h"
#include "simd_paths.h"

namespace kqx {
namespace {

class Voice : public ::testing::Test {
 protected:
  SeedCounter seeds;
  RateConstants rates = makeRateConstants(44100);
  SynthVoice voice{};
  VoiceParams params{};

  void SetUp() override {
    seeds.setFixed(7);
    voice.reset(seeds);
    params[patch::kPan] = 64;
    params[patch::kFilterBalance] = 64;
  }
};

// A held note: a pulse wave on oscillator 1 at full level, the amplitude envelope at full
// sustain from the first block, both filters off, routing filter 1 only, centre pan.
VoiceParams heldPulse() {
  VoiceParams p{};
  const int osc = patch::oscillator(0);
  p[osc + osc_field::kMode] = 2;
  p[osc + osc_field::kTranspose] = 64;
  p[osc + osc_field::kDetune] = 64;
  p[osc + osc_field::kShape] = 40;
  p[osc + osc_field::kLevel] = 127;
  const int env = patch::envelope(0);
  p[env + env_field::kSustain] = 127;
  p[env + env_field::kSustainSlope] = 64;
  p[env + env_field::kAmount] = 127;
  p[patch::kPan] = 64;
  p[patch::kFilterBalance] = 64;
  return p;
}

// A fresh voice playing note 57 under `params` for a few blocks, as the engine drives it (set,
// tick, render each block); the interleaved output with the 2^-18 offsets taken off again.
std::vector<float> renderVoice(const VoiceParams& params) {
  SeedCounter seeds;
  seeds.setFixed(7);
  const RateConstants rates = makeRateConstants(44100);
  SynthVoice voice{};
  voice.reset(seeds);
  voice.set(params, rates);
  voice.noteOn(57, 100);
  const int n = rates.blockSize;
  std::vector<float> mono(n), second(n), bus(2 * n, 0.0f), channel(2 * n), out;
  for (int block = 0; block < 8; ++block) {
    voice.set(params, rates);
    voice.tick(rates.blockReciprocal);
    std::fill(channel.begin(), channel.end(), 0.0f);
    voice.render({mono.data(), second.data(), bus.data(), bus.data()}, channel.data(), n, rates);
    for (const float x : channel) out.push_back(x - kDenormalOffset);
  }
  return out;
}

// Sum of a[k] * b[k] over one side (0 left, 1 right) of two interleaved buffers.
double dot(const std::vector<float>& a, const std::vector<float>& b, int side) {
  double sum = 0;
  for (std::size_t k = std::size_t(side); k < a.size(); k += 2) {
    sum += static_cast<double>(a[k]) * static_cast<double>(b[k]);
  }
  return sum;
}

// Constant-power panning: the left side carries 1 - pan/128 of the energy, the right side the
// rest. A stored byte above 128 silences the left side and leaves no NaN.
TEST(VoicePan, SplitsTheEnergyBetweenTheSides) {
  const struct {
    float pan, leftShare;
  } cases[] = {{0, 1}, {64, 0.5f}, {127, 1.0f / 128}, {200, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pan);
    VoiceParams p = heldPulse();
    p[patch::kPan] = c.pan;
    const std::vector<float> out = renderVoice(p);
    const double left = dot(out, out, 0), right = dot(out, out, 1);
    ASSERT_TRUE(std::isfinite(left) && std::isfinite(right));
    ASSERT_GT(left + right, 100.0);  // eight blocks of a loud pulse
    EXPECT_NEAR(left / (left + right), c.leftShare, 1e-6);
    if (c.pan == 0) {
      EXPECT_EQ(right, 0.0);
    }
    if (c.pan >= 128) {
      EXPECT_EQ(left, 0.0);
    }
  }
}

// In parallel routing the output is gain1 * filter 1 + gain2 * filter 2. The two filters' own
// outputs come from voices routed through filter 1 alone, once with filter 1's settings and once
// with filter 2's; the gains are then fitted to the parallel voice's output by least squares.
TEST(VoiceFilterBalance, MixesTheTwoFiltersOutputs) {
  const struct {
    float balance, gain1, gain2;
  } cases[] = {
      {64, 1, 1},
      {0, 1, 0},
      {127, 1.0f / 64, 1},
      {32, 1, 0.5f},
      {63.75f, 1.00390625f, 1},  // a modulated balance rounding to 64 takes filter 1 above 1
      {63.25f, 1, 1 - 0.01171875f},
  };
  const int f1 = patch::filter(0), f2 = patch::filter(1);
  VoiceParams base = heldPulse();
  base[f1 + filter_field::kMode] = 1;  // low pass
  base[f1 + filter_field::kCutoff] = 70;
  base[f1 + filter_field::kResonance] = 30;
  base[f2 + filter_field::kMode] = 3;  // high pass
  base[f2 + filter_field::kCutoff] = 80;
  base[f2 + filter_field::kResonance] = 10;

  VoiceParams alone = base;
  alone[patch::kFilterRouting] = 0;
  const std::vector<float> first = renderVoice(alone);
  for (int field = 0; field < filter_field::kSize; ++field) alone[f1 + field] = base[f2 + field];
  const std::vector<float> second = renderVoice(alone);

  const double s11 = dot(first, first, 0), s12 = dot(first, second, 0);
  const double s22 = dot(second, second, 0);
  const double det = s11 * s22 - s12 * s12;
  ASSERT_GT(det, 1e-3 * s11 * s22);  // the two outputs are far from proportional

  for (const auto& c : cases) {
    SCOPED_TRACE(c.balance);
    VoiceParams p = base;
    p[patch::kFilterRouting] = 2;
    p[patch::kFilterBalance] = c.balance;
    const std::vector<float> mixed = renderVoice(p);
    const double y1 = dot(first, mixed, 0), y2 = dot(second, mixed, 0);
    const double yy = dot(mixed, mixed, 0);
    const double gain1 = (y1 * s22 - y2 * s12) / det;
    const double gain2 = (y2 * s11 - y1 * s12) / det;
    EXPECT_NEAR(gain1, c.gain1, 1e-4);
    EXPECT_NEAR(gain2, c.gain2, 1e-4);
    // Nothing but the two outputs: the fit leaves no residual worth the name.
    const double residual = yy - gain1 * y1 - gain2 * y2;
    EXPECT_LT(residual, 1e-8 * yy);
  }
}

TEST_F(Voice, NoteOnUnderEachRestartMode) {
  const struct {
    float mode;
    bool phasesZero, levelsZero;
  } cases[] = {{0, false, false}, {1, true, false}, {3, true, false}, {2, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    params[patch::kRestartMode] = c.mode;
    params[patch::kTranspose] = 70;  // +6 semitones
    voice.set(params, rates);
    for (Oscillator& o : voice.oscillators) o.phase = 12345;
    voice.oscillators[1].noiseSeed = 99;
    for (Envelope& e : voice.envelopes) e.level = 50, e.state = EnvelopeState::release;
    voice.amp = 0.75f;
    voice.gate = 0;

    voice.noteOn(60, 90);
    EXPECT_EQ(voice.note, 60);
    EXPECT_EQ(voice.velocity, 90.0f);
    EXPECT_EQ(voice.gate, 1);
    EXPECT_EQ(voice.oscillators[2].basePitch, 66.0f);
    EXPECT_EQ(voice.oscillators[0].phase, c.phasesZero ? 0u : 12345u);
    EXPECT_EQ(voice.oscillators[1].noiseSeed, c.levelsZero ? 0xBAADF00Du : 99u);
    for (const Envelope& e : voice.envelopes) {
      EXPECT_EQ(e.state, EnvelopeState::attack);
      EXPECT_EQ(e.level, c.levelsZero ? 0.0f : 50.0f);
    }
    EXPECT_EQ(voice.amp, c.levelsZero ? 0.0f : 0.75f);
  }
}

TEST_F(Voice, AmplitudeRampsLinearlyToEnvelopeOneAcrossTheBlock) {
  params[patch::envelope(0) + env_field::kAttack] = 0;  // full level at the first tick
  params[patch::envelope(0) + env_field::kAmount] = 127;
  voice.set(params, rates);
  voice.noteOn(60, 100);
  voice.tick(rates.blockReciprocal);
  const int n = rates.blockSize;
  const float target = 127.0f / 128;
  const float step = target / 128;  // exact: 127 * 2^-14

  std::vector<float> ones(n, 1.0f), channel(2 * n, 0.0f);
  voice.addToChannel(ones.data(), channel.data(), n);
  for (int k = 0; k < n; ++k) {
    // k * step is exact, so the accumulated ramp must hit it exactly.
    ASSERT_EQ(channel[2 * k], static_cast<float>(k) * step * voice.panLeft + kDenormalOffset);
    ASSERT_EQ(channel[2 * k + 1], static_cast<float>(k) * step * voice.panRight + kDenormalOffset);
  }
  EXPECT_EQ(voice.amp, target);

  std::vector<float> silence(n, 0.0f);
  voice.addToChannel(silence.data(), channel.data(), n);
  EXPECT_EQ(channel[2 * (n - 1)],
            (static_cast<float>(n - 1) * step * voice.panLeft + kDenormalOffset) + kDenormalOffset);
}

// Voices sharing channels, so that the order of the sums shows; ramps up, down and flat, DC filter
// states of all kinds, across two blocks so that the carried amplitude and states count too.
TEST(Voices, FinishedTogetherMatchDcFilterAndAddToChannelVoiceByVoice) {
  for (const SimdPath path : test::availableSimdPaths()) {
    SCOPED_TRACE(simdPathName(path));
    const test::ScopedSimdPath scoped(path);
    std::mt19937 random(2201);
    const float kCoefficient = makeRateConstants(44100).dcCoefficient;
    std::uniform_real_distribution<float> sample(-1.5f, 1.5f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const int voiceCount : {1, 2, 3, 4, 5, 8, 9, 16, 17, 33, 64}) {
      for (const int block : {1, 3, 7, 128, 131}) {
        SCOPED_TRACE(testing::Message() << voiceCount << " voices, block " << block);
        const auto size = static_cast<std::size_t>(voiceCount);
        const int channelCount = std::min(voiceCount, 3);
        std::vector<SynthVoice> together(size), alone(size);
        for (std::size_t i = 0; i < size; ++i) {
          SynthVoice& v = together[i];
          v.amp = unit(random);
          const int kind = static_cast<int>(i % 3);  // up, down, flat
          v.ampStep = kind == 2 ? 0.0f : (kind == 0 ? 1.0f : -1.0f) * unit(random) / 128;
          v.panLeft = unit(random);
          v.panRight = unit(random);
          v.dcFilter = {sample(random), sample(random), sample(random), sample(random)};
          alone[i] = v;
        }
        std::vector<std::vector<float>> channels(static_cast<std::size_t>(channelCount),
                                                 std::vector<float>(2 * std::size_t(block)));
        std::vector<std::vector<float>> signals(size, std::vector<float>(std::size_t(block)));
        for (int b = 0; b < 2; ++b) {
          for (auto& c : channels) {
            for (float& x : c) x = sample(random);
          }
          std::vector<std::vector<float>> expected = channels;
          std::vector<VoiceBlock> blocks;
          std::vector<float*> owners;
          for (std::size_t i = 0; i < size; ++i) {
            for (float& x : signals[i]) x = sample(random);
            const std::size_t c = i % std::size_t(channelCount);
            std::vector<float> own = signals[i];
            alone[i].dcFilter.renderMono(own.data(), own.data(), block, kCoefficient);
            alone[i].addToChannel(own.data(), expected[c].data(), block);
            blocks.push_back({&together[i], signals[i].data(), nullptr});
            owners.push_back(channels[c].data());
          }
          dcFilterAndRampVoices(blocks.data(), voiceCount, block, kCoefficient);
          panVoicesIntoChannels(blocks.data(), owners.data(), voiceCount, block);
          for (std::size_t c = 0; c < channels.size(); ++c) {
            ASSERT_EQ(std::memcmp(channels[c].data(), expected[c].data(),
                                  sizeof(float) * channels[c].size()),
                      0)
                << "channel " << c << ", block " << b;
          }
          for (std::size_t i = 0; i < size; ++i) {
            ASSERT_EQ(std::memcmp(&together[i].amp, &alone[i].amp, sizeof(float)), 0)
                << "voice " << i << ", block " << b;
            ASSERT_EQ(std::memcmp(&together[i].dcFilter, &alone[i].dcFilter, sizeof(DcFilter)), 0)
                << "voice " << i << ", block " << b;
          }
        }
      }
    }
  }
}

TEST_F(Voice, SourcesAreTheVoicesOwn) {
  voice.noteOn(72, 33);
  voice.envelopes[1].out = 5;
  voice.lfos[0].out = -6;
  const ModSources s = voice.sources();
  EXPECT_EQ(s.velocity, 33.0f);
  EXPECT_EQ(s.note, 72);
  EXPECT_EQ(s.envelope2, 5.0f);
  EXPECT_EQ(s.lfo1, -6.0f);
}

}  // namespace
}  // namespace kqx
