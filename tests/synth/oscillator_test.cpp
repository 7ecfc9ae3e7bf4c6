// Oscillator waveforms, combine rules and pitch against the ideal waveforms and laws they are
// defined by: closed forms in double precision, with stated tolerances.
#include "synth/oscillator.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/patch_layout.h"
#include "dsp/sine.h"
#include "simd_paths.h"

namespace kqx {
namespace {

enum Mode { kOff, kTriSaw, kPulse, kSine, kNoise, kFm, kBusA, kBusB };

constexpr double kCycle = 4294967296.0;           // 2^32
constexpr double kFractionUlp = 1.0 / 8388608.0;  // 2^-23, resolution of phase fractions
constexpr double kTwoPiD = 6.283185307179586;

const RateConstants& rates44k() {
  static const RateConstants r = makeRateConstants(44100);
  return r;
}

// Oscillator `index` after reset, at basePitch, set with oscMode, oscRingMod, oscTranspose,
// oscDetune, oscShape and oscLevel.
Oscillator makeOscillator(std::array<float, 6> p, float basePitch = 60.0f, int index = 0) {
  Oscillator o{};
  o.reset(index);
  o.basePitch = basePitch;
  o.set(p.data(), rates44k());
  return o;
}

// Renders n samples into a buffer holding `fill`, with silent buses unless given.
std::vector<float> renderBlock(Oscillator& o, int n, float fill = 0.0f, const float* busA = nullptr,
                               const float* busB = nullptr) {
  static const std::vector<float> silence(2 * 4096, 0.0f);
  std::vector<float> buffer(static_cast<std::size_t>(n), fill);
  o.render(buffer.data(), n, busA ? busA : silence.data(), busB ? busB : silence.data());
  return buffer;
}

// Integrals from 0 to q (any real q, in cycles) of the ideal waveforms with breakpoint c and
// level g. The tri-saw integrates to 0 over a cycle; the pulse to (2c - 1) g.
double triSawIntegral(double q, double c, double g) {
  const double t = q - std::floor(q);
  if (t < c) return -g * t + g * t * t / c;
  return g * (t - c) - g * (t - c) * (t - c) / (1.0 - c);
}

double pulseIntegral(double q, double c, double g) {
  const double cycles = std::floor(q);
  const double t = q - cycles;
  return cycles * (2.0 * c - 1.0) * g + (t < c ? g * t : g * c - g * (t - c));
}

double triSawValue(double q, double c, double g) {
  const double t = q - std::floor(q);
  return t < c ? -g + 2.0 * g * t / c : g - 2.0 * g * (t - c) / (1.0 - c);
}

double pulseValue(double q, double c, double g) {
  const double t = q - std::floor(q);
  return t < c ? g : -g;
}

using Integral = double (*)(double, double, double);

// The mean of the ideal waveform over (phase - step, phase], from the exact 32-bit values.
double idealMean(Integral integral, std::uint32_t phase, std::uint32_t step,
                 std::uint32_t threshold, double g) {
  const double end = phase / kCycle;
  const double width = step / kCycle;
  const double c = threshold / kCycle;
  return (integral(end, c, g) - integral(end - width, c, g)) / width;
}

TEST(Oscillator, TriSawAndPulseAreTheMeanOfTheIdealWaveform) {
  // Shape 1e-5 (reachable by modulation) puts the breakpoint below 2^9, where the fraction c
  // is 0 but the case index still sees a rising segment.
  const float shapes[] = {0, 1e-5f, 1, 16, 64, 100, 127};
  // About pitch 60, pitch 105, a third and exactly half a cycle.
  const std::uint32_t steps[] = {12740060u, 0x0A3D70A4u, 0x55555555u, 0x80000000u};
  const std::uint32_t starts[] = {0u, 100u, 0x12345678u, 0xFFFFFF00u};
  // Together these reach all six cases of the crossing index, the half-cycle step included.
  const double g = 0.75;
  for (const Mode mode : {kTriSaw, kPulse}) {
    const Integral integral = mode == kTriSaw ? triSawIntegral : pulseIntegral;
    for (const float shape : shapes) {
      for (const std::uint32_t step : steps) {
        for (const std::uint32_t start : starts) {
          SCOPED_TRACE(testing::Message() << "mode " << mode << " shape " << shape << " step "
                                          << step << " start " << start);
          Oscillator o = makeOscillator({float(mode), 0, 64, 64, shape, 96});
          o.phaseStep = static_cast<std::int32_t>(step);
          o.phase = start;
          const std::vector<float> y = renderBlock(o, 67);
          // Phase fractions keep 23 bits: the interval's ends and the breakpoint may each be
          // off by 2^-23 cycle, which moves the mean by at most 5 g 2^-23 / d; the rest is
          // single-precision rounding.
          const double d = step / kCycle;
          const double tolerance = 8.0 * g * kFractionUlp / d + 1e-5 * g;
          std::uint32_t phase = start;
          for (int k = 0; k < 67; ++k, phase += step) {
            ASSERT_NEAR(y[k], idealMean(integral, phase, step, o.shapeThreshold, g), tolerance)
                << "sample " << k;
          }
        }
      }
    }
  }
}

TEST(Oscillator, TriangleOnOneSegmentIsItsMidpointValue) {
  // Shape 64 and a step and start on the 2^-23 grid: every fraction is exact, so a sample
  // inside one segment is the triangle at the interval's midpoint to rounding.
  Oscillator o = makeOscillator({kTriSaw, 0, 64, 64, 64, 128});
  const std::uint32_t step = 0x06660000u;
  o.phaseStep = static_cast<std::int32_t>(step);
  o.phase = 0x00010000u;
  const std::uint32_t start = o.phase;
  const std::vector<float> y = renderBlock(o, 100);
  int checked = 0;
  std::uint32_t phase = start;
  for (int k = 0; k < 100; ++k, phase += step) {
    const std::uint32_t from = phase - step;
    const bool oneSegment = from < phase && (phase <= 0x80000000u || from >= 0x80000000u);
    if (!oneSegment) continue;
    const double mid = (from / kCycle + phase / kCycle) / 2.0;
    EXPECT_NEAR(y[k], triSawValue(mid, 0.5, 1.0), 4e-7) << "sample " << k;
    ++checked;
  }
  EXPECT_GT(checked, 80);
}

TEST(Oscillator, ShapeZeroAnd128GiveTheSameBreakpoint) {
  // 128 (modulation) and stored bytes beyond it do not fit the breakpoint's rounding range and
  // wrap to breakpoint 0: the pulse is constantly -g, the tri-saw a falling saw.
  std::vector<float> saw0;
  for (const float shape : {0.0f, 128.0f, 200.0f}) {
    SCOPED_TRACE(shape);
    Oscillator pulse = makeOscillator({kPulse, 0, 64, 64, shape, 96}, 100.0f);
    EXPECT_EQ(pulse.shapeThreshold, 0u);
    for (const float y : renderBlock(pulse, 300)) ASSERT_EQ(y, -0.75f);
    Oscillator saw = makeOscillator({kTriSaw, 0, 64, 64, shape, 96}, 100.0f);
    const std::vector<float> y = renderBlock(saw, 300);
    if (saw0.empty()) saw0 = y;
    EXPECT_EQ(y, saw0);
  }
}

TEST(Oscillator, SetRoundsSwitchesAndScalesShape) {
  const struct {
    float mode, ring, shape, level;
    int expectedMode, expectedRing;
    std::uint32_t threshold;
    float damp, gain;
  } cases[] = {
      {2.5f, 0.5f, 64, 96, 2, 0, 0x80000000u, 1.0f - std::sqrt(0.5f), 0.75f},
      {3.5f, 1.5f, 32, 128, 4, 2, 0x40000000u, 0.5f, 1.0f},
      {9.0f, 1.0f, 127, 0, 9, 1, 2u * 2130706432u, 1.0f - std::sqrt(127.0f / 128.0f), 0.0f},
      {0.0f, 0.0f, 0, 255, 0, 0, 0u, 1.0f, 255.0f / 128.0f},
      // Beyond 128 the damping stays at 0 instead of turning negative.
      {0.0f, 0.0f, 255, 1, 0, 0, 0u, 0.0f, 1.0f / 128.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    const Oscillator o = makeOscillator({c.mode, c.ring, 64, 64, c.shape, c.level});
    EXPECT_EQ(o.mode, c.expectedMode);
    EXPECT_EQ(o.ringMod, c.expectedRing);
    EXPECT_EQ(o.shapeThreshold, c.threshold);
    EXPECT_EQ(o.noiseDamp, c.damp);
    EXPECT_EQ(o.gain, c.gain);
  }
}

TEST(Oscillator, PitchSetsPhaseStepAndNoiseFrequency) {
  // Pitch 60 steps 261.6255798 * 2^31 / 44100 per sample: 130.81 Hz on the 2^32 cycle.
  const double pitch60 = 261.6255798 * 2147483648.0 / 44100.0;
  const auto step = [&](double pitch) { return pitch60 * std::exp2((pitch - 60.0) / 12.0); };
  const double noise64 = 1.0 / 32.0;  // 2^(10 (64/128 - 1)) for transpose and detune at 64
  const struct {
    float basePitch, transpose, detune;
    double step, noiseFreq;
  } cases[] = {
      {60, 64, 64, step(60), noise64},
      {72, 64, 64, step(72), noise64},
      {48, 64, 64, step(48), noise64},
      {57, 64, 64, step(57), noise64},
      {60, 76, 64, step(72), std::exp2(10.0 * (76.0 / 128.0 - 1.0))},
      {60, 64, 0, step(59.5), std::exp2(10.0 * (63.5 / 128.0 - 1.0))},
      {60, 64, 128, step(60.5), std::exp2(10.0 * (64.5 / 128.0 - 1.0))},
      {100, 0, 64, step(36), std::exp2(-10.0)},
      {148, 64, 64, step(148), noise64},  // just below half a cycle per sample
      // Lowest pitch reachable, -128.5: a step of a few hundred, below the fraction's 2^9.
      {-64, 0, 0, step(-128.5), std::exp2(10.0 * (-0.5 / 128.0 - 1.0))},
      // Half a cycle and more per sample gives the pattern 0x80000000.
      {149, 64, 64, -2147483648.0, noise64},
      {127 + 191, 255, 255, -2147483648.0, 1.2},  // stored bytes: noise held stable at 1.2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.basePitch << " " << c.transpose << " " << c.detune);
    const Oscillator o = makeOscillator({kTriSaw, 0, c.transpose, c.detune, 64, 128}, c.basePitch);
    // Single precision: the exponent (up to 16) is rounded to half an ulp, 5e-7, which moves
    // 2^x by 3.3e-7; exp2, the scale and the product add about 2e-7; the step is then rounded
    // to an integer.
    EXPECT_NEAR(o.phaseStep, c.step, 1e-6 * std::abs(c.step) + 0.5);
    EXPECT_NEAR(o.noiseFreq, c.noiseFreq, 1e-6 * c.noiseFreq);
  }
}

TEST(Oscillator, NoiseFollowsItsSeedsAndFilter) {
  const struct {
    int index;
    std::uint32_t seed;
    float transpose, shape;
  } cases[] = {
      {0, 0xDEADBEEFu, 64, 0},
      {1, 0xBAADF00Du, 100, 96},
      {2, 0xD3ADC0DEu, 30, 127},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    Oscillator o = makeOscillator({kNoise, 0, c.transpose, 64, c.shape, 128}, 60.0f, c.index);
    o.phase = 12345u;
    const std::vector<float> y = renderBlock(o, 16);
    const double f = std::exp2(10.0 * (double{c.transpose} / 128.0 - 1.0));
    const double q = 1.0 - std::sqrt(double{c.shape} / 128.0);
    std::uint32_t seed = c.seed;
    double low = 0.0, band = 0.0;
    for (int k = 0; k < 16; ++k) {
      seed = static_cast<std::uint32_t>((std::uint64_t{seed} * 196314165u + 907633515u));
      // The float 0x40000000 | seed >> 9 is 2 (1 + (seed >> 9) 2^-23); minus 3.
      const double r = static_cast<double>(seed >> 9) / 4194304.0 - 1.0;
      low += f * band;
      const double high = r - low - q * band;
      band += f * high;
      EXPECT_NEAR(y[k], q * (low + high) + band, 1e-5) << "sample " << k;
    }
    EXPECT_EQ(o.noiseSeed, seed);
    EXPECT_EQ(o.phase, 12345u);
  }
}

// The odd polynomial the sine waveforms evaluate, in double.
double polynomial(double x) {
  const double x2 = x * x;
  return x * (1.0 + x2 * (-0.16666 + x2 * (0.0083143 + x2 * -0.00018542)));
}

TEST(Oscillator, SineAndFmSineFollowTheirPhase) {
  // 64 samples per cycle; the buffer holds m, the FM modulator.
  const struct {
    const char* name;
    Mode mode;
    float m;
    double (*expected)(double q);  // q: the phase in cycles
  } cases[] = {
      {"sine", kSine, 0.0f, [](double q) { return std::sin(kTwoPiD * q); }},
      {"FM without modulator", kFm, 0.0f, [](double q) { return std::sin(kTwoPiD * q); }},
      {"0.5 shifts one cycle", kFm, 0.5f, [](double q) { return std::sin(kTwoPiD * q); }},
      {"0.125 shifts a quarter", kFm, 0.125f, [](double q) { return std::cos(kTwoPiD * q); }},
      // 2 pi (1 + q - 1.5) is negative for q < 0.5: the polynomial sees it unfolded.
      {"negative remainder", kFm, -0.75f,
       [](double q) {
         return q < 0.5 ? polynomial(kTwoPiD * (q - 0.5)) : std::sin(kTwoPiD * (q - 0.5));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Oscillator o = makeOscillator({float(c.mode), 0, 64, 64, 64, 96});
    o.phaseStep = 1 << 26;
    const std::vector<float> y = renderBlock(o, 128, c.m);
    if (c.mode == kSine) {
      EXPECT_EQ(y[0], 0.0f);
      EXPECT_GT(y[1], 0.0f);
    }
    for (int k = 0; k < 128; ++k) {
      // The polynomial is within 2e-5 of the sine on [-pi/2, pi/2].
      EXPECT_NEAR(y[k], 0.75 * c.expected((k % 64) / 64.0), 3e-5) << "sample " << k;
    }
  }
}

TEST(Oscillator, WaveformsCombineAndAdvanceAsTabled) {
  enum Rule { kLeaves, kAdds, kReplaces };
  const struct {
    Mode mode;
    Rule rule;
    bool advances;
  } table[] = {
      {kOff, kLeaves, false},    {kTriSaw, kAdds, true},    {kPulse, kAdds, true},
      {kSine, kAdds, true},      {kNoise, kAdds, false},    {kFm, kReplaces, true},
      {kBusA, kReplaces, false}, {kBusB, kReplaces, false},
  };
  const int n = 37;
  std::vector<float> busA(2 * n), busB(2 * n);
  for (int k = 0; k < n; ++k) {
    busA[2 * k] = 0.01f * k;
    busA[2 * k + 1] = 0.5f;
    busB[2 * k] = -0.3f;
    busB[2 * k + 1] = -0.02f * k;
  }
  const float b = 0.25f;  // what earlier oscillators left in the buffer
  for (const auto& row : table) {
    // oscRingMod 2 rounds to an even value: its lowest bit is clear, so it does not ring.
    for (const float ring : {0.0f, 1.0f, 2.0f}) {
      SCOPED_TRACE(testing::Message() << "mode " << row.mode << " ring " << ring);
      const Oscillator start = makeOscillator({float(row.mode), ring, 64, 64, 40, 96}, 90.0f);
      Oscillator plain = start;
      plain.ringMod = 0;
      Oscillator onZero = plain;
      Oscillator o = start;
      // y: the waveform alone; the FM sine depends on its buffer, so it is taken over b.
      const std::vector<float> y = row.mode == kFm
                                       ? renderBlock(plain, n, b, busA.data(), busB.data())
                                       : renderBlock(onZero, n, 0.0f, busA.data(), busB.data());
      const std::vector<float> out = renderBlock(o, n, b, busA.data(), busB.data());
      const bool rings = ring == 1.0f;
      for (int k = 0; k < n; ++k) {
        float expected = b;
        if (row.rule != kLeaves) {
          expected = rings ? b * y[k] : row.rule == kAdds ? b + y[k] : y[k];
        }
        ASSERT_EQ(out[k], expected) << "sample " << k;
      }
      if (row.mode == kBusA || row.mode == kBusB) {
        const std::vector<float>& bus = row.mode == kBusA ? busA : busB;
        for (int k = 0; k < n; ++k) ASSERT_EQ(y[k], (bus[2 * k] + bus[2 * k + 1]) * 0.75f * 0.6f);
      }
      const std::uint32_t advanced = start.phase + std::uint32_t(n) * std::uint32_t(o.phaseStep);
      EXPECT_EQ(o.phase, row.advances ? advanced : start.phase);
    }
  }
}

TEST(Oscillator, BlocksSplitAnywhereRenderTheSame) {
  std::vector<float> bus(2 * 128);
  for (int k = 0; k < 256; ++k) bus[k] = std::sin(0.1f * static_cast<float>(k));
  for (int mode = kTriSaw; mode <= kBusB; ++mode) {
    SCOPED_TRACE(mode);
    Oscillator whole = makeOscillator({float(mode), 0, 70, 50, 90, 100}, 77.0f);
    Oscillator parts = whole;
    std::vector<float> a(128, 0.1f), b(128, 0.1f);
    whole.render(a.data(), 128, bus.data(), bus.data());
    int done = 0;
    for (const int n : {1, 37, 90}) {
      parts.render(b.data() + done, n, bus.data() + 2 * done, bus.data() + 2 * done);
      done += n;
    }
    EXPECT_EQ(a, b);
  }
}

TEST(Oscillator, StepsWithoutFractionGiveTheWaveformAtTheIntervalEnd) {
  // Pitch -128.5: a step under 2^9, so d = 0; the crossing cases would divide by it. Around the
  // breakpoint and around the cycle start the output is the ideal waveform at the phase.
  for (const Mode mode : {kTriSaw, kPulse}) {
    for (const float shape : {64.0f, 1.0f}) {
      Oscillator o = makeOscillator({float(mode), 0, 0, 0, shape, 128}, -64.0f);
      const std::uint32_t step = static_cast<std::uint32_t>(o.phaseStep);
      ASSERT_GT(step, 0u);
      ASSERT_LT(step, 512u);
      const double c = o.shapeThreshold / kCycle;
      for (const std::uint32_t start : {o.shapeThreshold - 3 * step, 0u - 3 * step}) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << mode << " shape " << shape << " at " << start);
        o.phase = start;
        const std::vector<float> y = renderBlock(o, 6);
        std::uint32_t phase = start;
        for (int k = 0; k < 6; ++k, phase += step) {
          const double q = phase / kCycle;
          const double ideal = mode == kTriSaw ? triSawValue(q, c, 1.0) : pulseValue(q, c, 1.0);
          // The fraction drops the phase's low 9 bits: up to 2^-23 cycle on a slope of 2 / c.
          EXPECT_NEAR(y[k], ideal, 4.0 * kFractionUlp / c) << "sample " << k;
        }
      }
    }
  }
}

TEST(Oscillator, NoPatchValueProducesNaNOrInfinity) {
  // Stored bytes reach 255; modulated values stay in 0..128. 1e-5 puts the breakpoint under
  // the fraction's resolution. The noise filter gets 80 blocks to show any instability.
  std::vector<float> bus(2 * 128, 0.5f);
  for (int mode = kOff; mode <= kBusB; ++mode) {
    for (const float ring : {0.0f, 1.0f}) {
      for (const float transpose : {0.0f, 64.0f, 128.0f, 255.0f}) {
        for (const float detune : {0.0f, 255.0f}) {
          for (const float shape : {0.0f, 1e-5f, 127.0f, 128.0f, 255.0f}) {
            for (const float basePitch : {-64.0f, 60.0f, 127.0f + 191.0f}) {
              Oscillator o =
                  makeOscillator({float(mode), ring, transpose, detune, shape, 255}, basePitch);
              const int blocks = mode == kNoise ? 80 : 3;
              for (int b = 0; b < blocks; ++b) {
                std::vector<float> y(128, 0.9f);
                o.render(y.data(), 128, bus.data(), bus.data());
                for (const float v : y) {
                  ASSERT_TRUE(std::isfinite(v))
                      << "mode " << mode << " ring " << ring << " transpose " << transpose
                      << " detune " << detune << " shape " << shape << " pitch " << basePitch;
                }
              }
            }
          }
        }
      }
    }
  }
}

// Energy of the components of x (n samples holding exactly k cycles) that are not harmonics of
// the fundamental, relative to the harmonics', in dB. By Parseval the non-harmonic energy is the
// total less that of the harmonic bins: multiples of k below n / 2 and their mirrors.
double aliasDb(const std::vector<double>& x, int k) {
  const int n = static_cast<int>(x.size());
  double total = 0.0;
  for (const double v : x) total += v * v;
  total *= n;
  double harmonic = 0.0;
  for (int bin = 0; 2 * bin < n; bin += k) {
    double re = 0.0, im = 0.0;
    for (int t = 0; t < n; ++t) {
      const double angle = kTwoPiD * static_cast<double>((std::int64_t{bin} * t) % n) / n;
      re += x[t] * std::cos(angle);
      im -= x[t] * std::sin(angle);
    }
    harmonic += (bin == 0 ? 1.0 : 2.0) * (re * re + im * im);
  }
  return 10.0 * std::log10((total - harmonic) / harmonic);
}

TEST(Oscillator, IntegrationSuppressesAliases) {
  // 223 cycles in 4096 samples: 2401 Hz, between pitches 110 and 111. With k odd, no alias
  // folds onto a harmonic, and the block holds whole cycles, so the DFT needs no window.
  const int n = 4096, k = 223;
  const std::uint32_t step = std::uint32_t(k) << 20;
  // Measured alias level of plain sampling and of the integrated output (dB below the
  // harmonics), and the margin asserted, a little under the measured difference.
  const struct {
    Mode mode;
    float shape;
    double margin;
  } cases[] = {
      {kTriSaw, 4, 7.0},    // -16.78 and -24.24: 7.46 dB
      {kTriSaw, 16, 6.5},   // -29.07 and -36.13: 7.06 dB
      {kTriSaw, 64, 8.0},   // -37.93 and -46.31: 8.38 dB
      {kTriSaw, 120, 5.5},  // -24.33 and -30.49: 6.16 dB
      {kPulse, 64, 11.0},   // -13.76 and -25.17: 11.42 dB
      {kPulse, 20, 9.5},    // -13.38 and -23.20: 9.82 dB
      {kPulse, 110, 8.5},   // -13.04 and -22.30: 9.27 dB
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " shape " << c.shape);
    Oscillator o = makeOscillator({float(c.mode), 0, 64, 64, c.shape, 128});
    o.phaseStep = static_cast<std::int32_t>(step);
    o.phase = 0x01234567u;
    const double threshold = o.shapeThreshold / kCycle;
    std::vector<double> naive(n), integrated(n);
    const std::vector<float> y = renderBlock(o, n);
    std::uint32_t phase = 0x01234567u;
    for (int t = 0; t < n; ++t, phase += step) {
      const double q = phase / kCycle;
      naive[t] = c.mode == kTriSaw ? triSawValue(q, threshold, 1.0) : pulseValue(q, threshold, 1.0);
      integrated[t] = y[t];
    }
    EXPECT_GE(aliasDb(naive, k) - aliasDb(integrated, k), c.margin);
  }
}

// Oscillators rendered side by side in SIMD lanes give the bits of each oscillator rendered on
// its own, on every lane path: every waveform with and without ring modulation, steps from below
// the phase resolution to half a cycle, shapes across the range, FM inputs far outside two
// cycles, the bus inputs, one and two registers of lanes, partly filled, and more oscillators
// than one group holds, over several blocks.
TEST(OscillatorBatch, MatchesEachOscillatorRenderedAlone) {
  const RateConstants rates = makeRateConstants(44100);
  std::mt19937 random(4242);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> busA(2 * 128), busB(2 * 128);
  for (float& x : busA) x = unit(random) - 0.5f;
  for (float& x : busB) x = unit(random) - 0.5f;
  for (const SimdPath path : test::availableSimdPaths()) {
    test::ScopedSimdPath scoped(path);
    for (int mode = -1; mode < 8; ++mode) {
      for (const int jobCount : {1, 2, 3, 5, 8, 9, 16, 17, 33}) {
        for (const int block : {1, 37, 128}) {
          SCOPED_TRACE(testing::Message() << simdPathName(path) << " mode " << mode << " jobs "
                                          << jobCount << " block " << block);
          const auto size = static_cast<std::size_t>(jobCount);
          std::vector<Oscillator> batched(size);
          for (std::size_t j = 0; j < size; ++j) {
            Oscillator& o = batched[j];
            o.reset(int(j % 3));
            const float m = float(mode < 0 ? int(unit(random) * 8.0f) % 8 : mode);
            // Transposes from far below (steps without fraction) to far above the keyboard.
            const float p[osc_field::kSize] = {m,
                                               float(j % 2),
                                               unit(random) * 128.0f,
                                               unit(random) * 128.0f,
                                               unit(random) * 128.0f,
                                               1.0f + unit(random) * 127.0f};
            o.basePitch = j % 4 == 0 ? -100.0f : unit(random) * 127.0f;
            o.set(p, rates);
            o.phase = static_cast<std::uint32_t>(random());
          }
          std::vector<Oscillator> alone = batched;
          std::vector<std::vector<float>> buffers(size, std::vector<float>(std::size_t(block)));
          for (int b = 0; b < 3; ++b) {
            for (auto& buffer : buffers) {
              for (float& x : buffer) x = (unit(random) - 0.5f) * (b == 1 ? 12.0f : 1.0f);
            }
            std::vector<std::vector<float>> expected = buffers;
            std::vector<OscillatorJob> jobs;
            for (std::size_t j = 0; j < size; ++j) {
              jobs.push_back({&batched[j], buffers[j].data()});
              alone[j].render(expected[j].data(), block, busA.data(), busB.data());
            }
            renderOscillatorBatch(jobs.data(), jobCount, block, busA.data(), busB.data());
            for (std::size_t j = 0; j < size; ++j) {
              ASSERT_EQ(std::memcmp(buffers[j].data(), expected[j].data(),
                                    sizeof(float) * std::size_t(block)),
                        0)
                  << "block " << b << " oscillator " << j << " mode " << batched[j].mode;
              ASSERT_EQ(std::memcmp(&batched[j], &alone[j], sizeof(Oscillator)), 0)
                  << "block " << b << " oscillator " << j;
            }
          }
        }
      }
    }
  }
}

// Tri-saw and pulse rendered along their samples find the samples whose interval crosses the
// cycle start or the breakpoint by stepping the phase, apart from the rest of the block. Corners
// at the block's first and last sample and on both sides of a register's edge (4 and 8 lanes),
// exactly on and just inside a sample's interval; corners on consecutive samples; the
// breakpoint at the cycle start and at the top; steps from the smallest with a fraction to half
// a cycle, on both sides of 8 samples a cycle; ring modulation; blocks of every length class,
// longer than 128 samples too, three in a row.
TEST(OscillatorBatch, TriSawAndPulseCornersAlongTheBlock) {
  const std::uint32_t steps[] = {512u,        513u,        0x00012345u, 0x01000000u, 0x0FFFFFFFu,
                                 0x1FFFFFFFu, 0x20000000u, 0x7FFFFE00u, 0x7FFFFFFFu, 0x80000000u};
  const int blocks[] = {1, 8, 9, 37, 128, 200};
  std::mt19937 random(2222);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (const SimdPath path : test::availableSimdPaths()) {
    test::ScopedSimdPath scoped(path);
    for (const int mode : {kTriSaw, kPulse}) {
      for (const std::uint32_t step : steps) {
        // The breakpoint at the cycle start, at the top, a step past the start (corners on
        // consecutive samples) and in between.
        for (const std::uint32_t threshold :
             {0u, 0xFFFFFFFEu, 0xFFFFFE00u, step + 1u, 0x5A5A5A00u}) {
          for (const int block : blocks) {
            for (const int at : {0, 3, 4, 7, 8, block - 1}) {
              for (const std::uint32_t corner : {0u, threshold}) {
                const float ring = float((at + block) % 2);
                const std::uint32_t past = (at + block / 2) % 2 == 0 ? 0u : step - 1u;
                SCOPED_TRACE(testing::Message()
                             << simdPathName(path) << " mode " << mode << " step " << step
                             << " threshold " << threshold << " block " << block << " corner "
                             << corner << " at " << at << " past " << past << " ring " << ring);
                Oscillator batched = makeOscillator({float(mode), ring, 64, 64, 64, 100});
                batched.phaseStep = static_cast<std::int32_t>(step);
                batched.shapeThreshold = threshold;
                // Sample `at`'s phase lies `past` beyond the corner.
                batched.phase = corner + past - static_cast<std::uint32_t>(at) * step;
                Oscillator alone = batched;
                std::vector<float> buffer(static_cast<std::size_t>(block));
                for (int b = 0; b < 3; ++b) {
                  for (float& x : buffer) x = unit(random);
                  std::vector<float> expected = buffer;
                  const OscillatorJob job{&batched, buffer.data()};
                  renderOscillatorBatch(&job, 1, block, nullptr, nullptr);
                  alone.render(expected.data(), block, nullptr, nullptr);
                  ASSERT_EQ(
                      std::memcmp(buffer.data(), expected.data(), sizeof(float) * buffer.size()), 0)
                      << "block " << b;
                  ASSERT_EQ(batched.phase, alone.phase) << "block " << b;
                }
              }
            }
          }
        }
      }
    }
  }
}

// FM arguments at the edges of the lane routine's remainders, each sample its own: whole
// cycles, where the remainder is a zero that takes the argument's sign; -1 cycle, which the near
// fold leaves out; the limit of the double quotient; NaN and infinities. With the phase held at
// 0 the argument is 2 pi (1 + 2m) for the buffer sample m.
TEST(OscillatorBatch, FmArgumentsAtTheRemainderEdges) {
  const RateConstants rates = makeRateConstants(44100);
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> modulators = {
      0.5f,  -1.5f, 1.5f,  -1.0f, -0.5f, 2.0000002f,    7.25f, -9.75f,  3e7f,  -3e7f, 5e7f,
      -5e7f, 1e9f,  -1e9f, inf,   -inf,  std::nanf(""), 0.25f, 1.0e-3f, -2.5f, 0.75f, -0.75f};
  for (const SimdPath path : test::availableSimdPaths()) {
    test::ScopedSimdPath scoped(path);
    for (const float ring : {0.0f, 1.0f}) {
      SCOPED_TRACE(testing::Message() << simdPathName(path) << " ring " << ring);
      Oscillator batched{};
      batched.reset(0);
      const float p[osc_field::kSize] = {5, ring, 64, 64, 64, 100};
      batched.set(p, rates);
      batched.phase = 0;
      batched.phaseStep = 0;
      Oscillator alone = batched;
      std::vector<float> buffer = modulators, expected = modulators;
      const int n = static_cast<int>(buffer.size());
      const OscillatorJob job{&batched, buffer.data()};
      renderOscillatorBatch(&job, 1, n, nullptr, nullptr);
      alone.render(expected.data(), n, nullptr, nullptr);
      for (int k = 0; k < n; ++k) {
        std::uint32_t got, want;
        std::memcpy(&got, &buffer[std::size_t(k)], sizeof got);
        std::memcpy(&want, &expected[std::size_t(k)], sizeof want);
        EXPECT_EQ(got, want) << "modulator " << modulators[std::size_t(k)];
      }
    }
  }
}

}  // namespace
}  // namespace kqx
