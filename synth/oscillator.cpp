#include "synth/oscillator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/lanes.h"
#include "dsp/numeric.h"
#include "dsp/patch_layout.h"
#include "dsp/sine.h"

namespace kqx {
namespace {

constexpr std::uint32_t kNoiseSeeds[3] = {0xDEADBEEFu, 0xBAADF00Du, 0xD3ADC0DEu};

// Half a cycle: a phase step or shape breakpoint whose rounded value does not fit in int32.
constexpr std::uint32_t kOutOfRange = 0x80000000u;

// The noise filter is stable while f^2 + 2fq < 4 (q <= 1) and fq < 2. Patch values 0..128 at
// 44100 Hz keep f below 1.03; only a stored transpose byte far above 128, or a low sample rate,
// reaches this bound, which keeps the filter from growing to infinity.
constexpr float kMaxNoiseFreq = 1.2f;

// Round to nearest even into int32, as a bit pattern; out of range (and NaN) the result is
// 0x80000000 by definition, not a saturated value.
std::uint32_t roundToStepPattern(float x) {
  if (!(x >= -2147483648.0f && x < 2147483648.0f)) return kOutOfRange;
  return static_cast<std::uint32_t>(convertInRange(x));
}

float floatFromBits(std::uint32_t bits) {
  float x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// Tri-saw and pulse: which parts of the cycle the interval (phase - step, phase] covers. Bit 2:
// it starts before the breakpoint (rising segment, high part of the pulse); bit 1: it crosses
// the start of the cycle; bit 0: it ends before the breakpoint. With steps of at most half a
// cycle, 1 and 6 never occur.
int crossingIndex(std::uint32_t phase, std::uint32_t step, std::uint32_t threshold) {
  const std::uint32_t from = phase - step;
  return 4 * (from < threshold) + 2 * (phase < step) + (phase < threshold);
}

// The waveforms: the state they need as locals for one block, called per sample with the
// buffer sample (the FM modulator) and the sample number (the bus frame).

// Mean of the tri-saw over the sample's interval. x: the interval's end relative to the peak c;
// fall = A = -g / (1 - c) and rise = B = g / c, half the slopes of the two segments.
struct TriSaw {
  std::uint32_t phase, step, threshold;
  float d, c, g, fall, rise;

  float operator()(float /*b*/, int /*k*/) {
    const int index = crossingIndex(phase, step, threshold);
    const float x = phaseFraction(phase) - c;
    float y;
    switch (index) {
      case 0:
      case 6:
        y = (2.0f * x - d) * fall + g;
        break;
      case 1:
      case 5:
        y = (2.0f * x - d) * rise + g;
        break;
      case 4: {
        const float e = x - d;
        y = (x * x * fall - e * e * rise) / d + g;
        break;
      }
      case 3: {
        const float e = 1.0f + x - d;
        y = -(e * e * fall - x * x * rise + g) / d + g;
        break;
      }
      case 2:
        y = -((1.0f - d) * (2.0f * x + 1.0f - d) * fall + g) / d + g;
        break;
      default:  // 7
        y = -((1.0f - d) * (2.0f * x + 1.0f - d) * rise + g) / d + g;
        break;
    }
    phase += step;
    return y;
  }
};

// Mean of the pulse over the sample's interval. gd = g / d is one factor, as the formulas
// group it, and constant over the block.
struct Pulse {
  std::uint32_t phase, step, threshold;
  float c, g, gd;

  float operator()(float /*b*/, int /*k*/) {
    const int index = crossingIndex(phase, step, threshold);
    const float p = phaseFraction(phase);
    float y;
    switch (index) {
      case 0:
      case 6:
        y = -g;
        break;
      case 1:
      case 5:
        y = g;
        break;
      case 4:
        y = 2.0f * (c - p) * gd + g;
        break;
      case 3:
        y = 2.0f * p * gd - g;
        break;
      case 2:
        y = 2.0f * c * gd - g;
        break;
      default:  // 7
        y = (2.0f * c - 2.0f) * gd + g;
        break;
    }
    phase += step;
    return y;
  }
};

// A step below 2^9 has no fraction (d = 0), and the crossing cases would divide by it. Such an
// interval is narrower than the phase resolution, so tri-saw and pulse give the ideal waveform
// at the interval's end: the limit of the mean as the step shrinks.
struct TriSawPoint {
  std::uint32_t phase, step, threshold;
  float c, g, fall, rise;

  float operator()(float /*b*/, int /*k*/) {
    const float y = 2.0f * (phaseFraction(phase) - c) * (phase < threshold ? rise : fall) + g;
    phase += step;
    return y;
  }
};

struct PulsePoint {
  std::uint32_t phase, step, threshold;
  float g;

  float operator()(float /*b*/, int /*k*/) {
    const float y = phase < threshold ? g : -g;
    phase += step;
    return y;
  }
};

// The phase a quarter cycle ahead, folded into a triangle v in [0, 1), maps onto [-pi/2, pi/2]:
// y = g sin(2 pi phase / 2^32), 0 at phase 0 and rising.
struct Sine {
  std::uint32_t phase, step;
  float g;

  float operator()(float /*b*/, int /*k*/) {
    std::uint32_t u = phase + 0x40000000u;
    if (u >= 0x80000000u) u = ~u;
    const float v = static_cast<float>(u >> 8) * 1.1920928955078125e-07f;  // 2^-23
    const float x = kPi * (1.0f + v) - kThreeHalfPi;
    phase += step;
    return g * sinePolynomial(x);
  }
};

// Linear congruential noise through a Chamberlin state-variable filter; f = noiseFreq,
// q = noiseDamp. The output mixes low, high and band so that q = 1 passes the noise nearly flat.
struct Noise {
  std::uint32_t seed;
  float low, band, f, q, g;

  float operator()(float /*b*/, int /*k*/) {
    seed = seed * 196314165u + 907633515u;
    const float r = floatFromBits(0x40000000u | seed >> 9) - 3.0f;  // [2, 4) - 3
    low = low + f * band;
    const float high = r - low - q * band;
    band = band + f * high;
    return g * (q * (low + high) + band);
  }
};

// The buffer sample m moves the phase by 2m cycles: 0.5 is one full cycle.
struct FmSine {
  std::uint32_t phase, step;
  float g;

  float operator()(float m, int /*k*/) {
    const float y = g * generalSine(kTwoPi * (1.0f + phaseFraction(phase) + 2.0f * m));
    phase += step;
    return y;
  }
};

struct BusInput {
  const float* bus;  // interleaved stereo
  float g;

  float operator()(float /*b*/, int k) const { return (bus[2 * k] + bus[2 * k + 1]) * g * 0.6f; }
};

enum class Combine { add, replace, multiply };

template <Combine kCombine, class Wave>
void run(Wave& wave, float* buffer, int n) {
  for (int k = 0; k < n; ++k) {
    const float b = buffer[k];
    const float y = wave(b, k);
    if constexpr (kCombine == Combine::add) {
      buffer[k] = b + y;
    } else if constexpr (kCombine == Combine::replace) {
      buffer[k] = y;
    } else {
      buffer[k] = b * y;
    }
  }
}

// The ring flag turns the waveform's own rule (add or replace) into a multiplication.
template <Combine kOwnRule, class Wave>
Wave play(Wave wave, float* buffer, int n, bool ring) {
  if (ring) {
    run<Combine::multiply>(wave, buffer, n);
  } else {
    run<kOwnRule>(wave, buffer, n);
  }
  return wave;
}

}  // namespace

void Oscillator::reset(int index) {
  phase = 0;
  noiseLow = 0.0f;
  noiseBand = 0.0f;
  noiseSeed = kNoiseSeeds[index];
}

void Oscillator::set(const float* p, const RateConstants& rates) {
  mode = roundToInt(p[osc_field::kMode]);
  ringMod = roundToInt(p[osc_field::kRingMod]);
  pitchOffset =
      (p[osc_field::kTranspose] - 64.0f) + (p[osc_field::kDetune] - 64.0f) * (1.0f / 128.0f);
  updatePitch(rates);
  gain = p[osc_field::kLevel] / 128.0f;
  // 31 bits of breakpoint, doubled onto the cycle. Shape 128 and above give 0x80000000, which
  // doubles to 0: the same breakpoint as shape 0.
  shapeThreshold = roundToStepPattern(p[osc_field::kShape] / 128.0f * 2147483648.0f) * 2u;
  // A stored byte above 128 would make the damping negative and the noise filter unstable; the
  // clamp leaves 0..128 as it is.
  noiseDamp = 1.0f - std::sqrt(clampParam(p[osc_field::kShape]) / 128.0f);
}

void Oscillator::updatePitch(const RateConstants& rates) {
  noiseFreq = std::min(std::exp2(10.0f * ((pitchOffset + 64.0f) / 128.0f - 1.0f)) * rates.rateScale,
                       kMaxNoiseFreq);
  // Pitch 60 is 261.63 Hz on a 2^31 cycle, so 130.81 Hz on the 2^32 one.
  const float step = std::exp2((basePitch + pitchOffset - 60.0f) / 12.0f) * rates.pitchScale;
  phaseStep = static_cast<std::int32_t>(roundToStepPattern(step));
}

void Oscillator::render(float* buffer, int n, const float* busA, const float* busB) {
  const bool ring = (ringMod & 1) != 0;
  const auto step = static_cast<std::uint32_t>(phaseStep);
  const float d = phaseFraction(step);
  const float c = phaseFraction(shapeThreshold);
  const float g = gain;
  switch (mode & 7) {
    case 0:
      break;
    case 1: {
      const float fall = -g / (1.0f - c);  // 1 - c >= 2^-23
      // A breakpoint under 2^9 has c = 0: its rising segment has no width at the fraction's
      // resolution and contributes nothing, where g / c would be infinite.
      const float rise = c > 0.0f ? g / c : 0.0f;
      if (d > 0.0f) {
        phase = play<Combine::add>(TriSaw{phase, step, shapeThreshold, d, c, g, fall, rise}, buffer,
                                   n, ring)
                    .phase;
      } else {
        phase = play<Combine::add>(TriSawPoint{phase, step, shapeThreshold, c, g, fall, rise},
                                   buffer, n, ring)
                    .phase;
      }
      break;
    }
    case 2:
      if (d > 0.0f) {
        phase = play<Combine::add>(Pulse{phase, step, shapeThreshold, c, g, g / d}, buffer, n, ring)
                    .phase;
      } else {
        phase =
            play<Combine::add>(PulsePoint{phase, step, shapeThreshold, g}, buffer, n, ring).phase;
      }
      break;
    case 3:
      phase = play<Combine::add>(Sine{phase, step, g}, buffer, n, ring).phase;
      break;
    case 4: {
      const Noise done = play<Combine::add>(
          Noise{noiseSeed, noiseLow, noiseBand, noiseFreq, noiseDamp, g}, buffer, n, ring);
      noiseSeed = done.seed;
      noiseLow = done.low;
      noiseBand = done.band;
      break;
    }
    case 5:
      phase = play<Combine::replace>(FmSine{phase, step, g}, buffer, n, ring).phase;
      break;
    case 6:
      play<Combine::replace>(BusInput{busA, g}, buffer, n, ring);
      break;
    default:  // 7
      play<Combine::replace>(BusInput{busB, g}, buffer, n, ring);
      break;
  }
}

}  // namespace kqx

#if defined(__SSE2__)
namespace kqx {
namespace {

using lanes::Lanes;

inline __m128 select(__m128 mask, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

// Unsigned a < b, lane by lane.
inline __m128i lessUnsigned(__m128i a, __m128i b) {
  const __m128i bias = _mm_set1_epi32(std::int32_t(0x80000000u));
  return _mm_cmplt_epi32(_mm_xor_si128(a, bias), _mm_xor_si128(b, bias));
}

// phaseFraction of each lane.
inline __m128 phaseFractions(__m128i phase) {
  return _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(phase, 9)),
                    _mm_set1_ps(1.1920928955078125e-07f));
}

inline __m128 polynomial(__m128 x) {
  const __m128 x2 = _mm_mul_ps(x, x);
  __m128 t = _mm_mul_ps(x2, _mm_set1_ps(-0.00018542f));
  t = _mm_add_ps(_mm_set1_ps(0.0083143f), t);
  t = _mm_mul_ps(x2, t);
  t = _mm_add_ps(_mm_set1_ps(-0.16666f), t);
  t = _mm_mul_ps(x2, t);
  t = _mm_add_ps(_mm_set1_ps(1.0f), t);
  return _mm_mul_ps(x, t);
}

// kRegs registers of unsigned lanes from an array, and back.
template <int kRegs>
inline void loadLanes(const std::uint32_t* from, __m128i (&to)[kRegs]) {
  for (int i = 0; i < kRegs; ++i) {
    to[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * i));
  }
}

template <int kRegs>
inline void storeLanes(const __m128i (&from)[kRegs], std::uint32_t* to) {
  for (int i = 0; i < kRegs; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4 * i), from[i]);
}

// The oscillators of one group with their buffers and their block constants, as render computes
// them. Lanes past `used` repeat lane 0: they compute lane 0's samples and store exactly what
// lane 0 stores; only the used lanes' phases are written back.
template <int kRegs>
struct OscillatorLanes {
  static constexpr int kWidth = 4 * kRegs;
  int used;
  float* buffer[kWidth];
  std::uint32_t phase[kWidth], step[kWidth], threshold[kWidth];
  float d[kWidth], c[kWidth], g[kWidth], fall[kWidth], rise[kWidth], gd[kWidth];

  OscillatorLanes(const OscillatorJob* const* jobs, int count) : used(count) {
    for (int j = 0; j < kWidth; ++j) {
      const OscillatorJob& job = *jobs[j < used ? j : 0];
      const Oscillator& o = *job.oscillator;
      buffer[j] = job.buffer;
      phase[j] = o.phase;
      step[j] = static_cast<std::uint32_t>(o.phaseStep);
      threshold[j] = o.shapeThreshold;
      d[j] = phaseFraction(step[j]);
      c[j] = phaseFraction(threshold[j]);
      g[j] = o.gain;
      fall[j] = -g[j] / (1.0f - c[j]);
      rise[j] = c[j] > 0.0f ? g[j] / c[j] : 0.0f;
      gd[j] = d[j] > 0.0f ? g[j] / d[j] : 0.0f;
    }
  }

  void storePhases(const OscillatorJob* const* jobs) const {
    for (int j = 0; j < used; ++j) jobs[j]->oscillator->phase = phase[j];
  }

  // Runs `wave` (buffer sample in, new buffer sample out, all lanes) over the block: four
  // samples at a time loaded as rows, all loads of a group before its stores.
  template <typename Wave>
  void run(int n, Wave wave) {
    int k = 0;
    for (; k + 4 <= n; k += 4) {
      Lanes<kRegs> in[4], out[4];
      lanes::loadColumns<kRegs>(buffer, k, in);
      for (int t = 0; t < 4; ++t) out[t] = wave(in[t]);
      lanes::storeColumns<kRegs>(buffer, k, out);
    }
    for (; k < n; ++k) {
      float x[kWidth];
      for (int j = 0; j < kWidth; ++j) x[j] = buffer[j][k];
      lanes::toArray(wave(lanes::fromArray<kRegs>(x)), x);
      for (int j = 0; j < kWidth; ++j) buffer[j][k] = x[j];
    }
  }
};

template <int kRegs, bool kRing>
void sineLanes(OscillatorLanes<kRegs>& l, int n) {
  __m128i phase[kRegs], step[kRegs];
  loadLanes(l.phase, phase);
  loadLanes(l.step, step);
  const Lanes<kRegs> g = lanes::fromArray<kRegs>(l.g);
  const __m128i quarter = _mm_set1_epi32(0x40000000);
  const __m128 scale = _mm_set1_ps(1.1920928955078125e-07f);
  l.run(n, [&](Lanes<kRegs> b) {
    Lanes<kRegs> out;
    for (int i = 0; i < kRegs; ++i) {
      __m128i u = _mm_add_epi32(phase[i], quarter);
      u = _mm_xor_si128(u, _mm_srai_epi32(u, 31));  // ~u in the upper half
      const __m128 v = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(u, 8)), scale);
      const __m128 x = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(kPi), _mm_add_ps(_mm_set1_ps(1.0f), v)),
                                  _mm_set1_ps(kThreeHalfPi));
      phase[i] = _mm_add_epi32(phase[i], step[i]);
      const __m128 y = _mm_mul_ps(g.r[i], polynomial(x));
      out.r[i] = kRing ? _mm_mul_ps(b.r[i], y) : _mm_add_ps(b.r[i], y);
    }
    return out;
  });
  storeLanes(phase, l.phase);
}

template <int kRegs, bool kRing>
void fmSineLanes(OscillatorLanes<kRegs>& l, int n) {
  constexpr int kWidth = 4 * kRegs;
  __m128i phase[kRegs], step[kRegs];
  loadLanes(l.phase, phase);
  loadLanes(l.step, step);
  const Lanes<kRegs> g = lanes::fromArray<kRegs>(l.g);
  const __m128 twoPi = _mm_set1_ps(kTwoPi);
  l.run(n, [&](Lanes<kRegs> m) {
    Lanes<kRegs> arg, y;
    int slow = 0;
    for (int i = 0; i < kRegs; ++i) {
      const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_set1_ps(1.0f), phaseFractions(phase[i])),
                                    _mm_mul_ps(_mm_set1_ps(2.0f), m.r[i]));
      const __m128 a = _mm_mul_ps(twoPi, sum);
      arg.r[i] = a;
      phase[i] = _mm_add_epi32(phase[i], step[i]);
      // remainderTwoPi's two cycles around zero; anything else takes the scalar routine below.
      const __m128 inside = _mm_and_ps(_mm_and_ps(_mm_cmplt_ps(a, _mm_set1_ps(2.0f * kTwoPi)),
                                                  _mm_cmpgt_ps(a, _mm_set1_ps(-2.0f * kTwoPi))),
                                       _mm_cmpneq_ps(a, _mm_set1_ps(-kTwoPi)));
      slow |= (~_mm_movemask_ps(inside) & 15) << (4 * i);
      const __m128 r =
          select(_mm_cmpge_ps(a, twoPi), _mm_sub_ps(a, twoPi),
                 select(_mm_cmplt_ps(a, _mm_set1_ps(-kTwoPi)), _mm_add_ps(a, twoPi), a));
      const __m128 s = select(_mm_cmple_ps(r, _mm_set1_ps(kHalfPi)), r,
                              select(_mm_cmple_ps(r, _mm_set1_ps(kThreeHalfPi)),
                                     _mm_sub_ps(_mm_set1_ps(kPi), r), _mm_sub_ps(r, twoPi)));
      y.r[i] = _mm_mul_ps(g.r[i], polynomial(s));
    }
    if (slow != 0) {
      float a[kWidth], out[kWidth];
      lanes::toArray(arg, a);
      lanes::toArray(y, out);
      for (int j = 0; j < kWidth; ++j) {
        if (slow >> j & 1) out[j] = l.g[j] * generalSine(a[j]);
      }
      y = lanes::fromArray<kRegs>(out);
    }
    if constexpr (kRing) {
      for (int i = 0; i < kRegs; ++i) y.r[i] = _mm_mul_ps(m.r[i], y.r[i]);
    }
    return y;
  });
  storeLanes(phase, l.phase);
}

// Tri-saw and pulse: lanes inside one segment of the waveform take the vector formula; a lane
// whose interval crosses the breakpoint or the cycle start (two samples per cycle) takes the
// scalar waveform's own case.
template <int kRegs, bool kRing, bool kPulse>
void segmentLanes(OscillatorLanes<kRegs>& l, int n) {
  constexpr int kWidth = 4 * kRegs;
  __m128i phase[kRegs], step[kRegs], threshold[kRegs];
  loadLanes(l.phase, phase);
  loadLanes(l.step, step);
  loadLanes(l.threshold, threshold);
  const Lanes<kRegs> d = lanes::fromArray<kRegs>(l.d), c = lanes::fromArray<kRegs>(l.c),
                     g = lanes::fromArray<kRegs>(l.g), fall = lanes::fromArray<kRegs>(l.fall),
                     rise = lanes::fromArray<kRegs>(l.rise);
  const __m128 sign = _mm_set1_ps(-0.0f);
  l.run(n, [&](Lanes<kRegs> b) {
    Lanes<kRegs> y;
    std::uint32_t before[kWidth];
    int special = 0;
    for (int i = 0; i < kRegs; ++i) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(before + 4 * i), phase[i]);
      const __m128i p = phase[i];
      const __m128i startsBefore = lessUnsigned(_mm_sub_epi32(p, step[i]), threshold[i]);
      const __m128i wraps = lessUnsigned(p, step[i]);
      const __m128i endsBefore = lessUnsigned(p, threshold[i]);
      // Cases 0 and 6 (falling segment, low pulse) and 1 and 5 (rising segment, high pulse).
      const __m128i falling = _mm_andnot_si128(
          endsBefore, _mm_xor_si128(_mm_xor_si128(startsBefore, wraps), _mm_set1_epi32(-1)));
      const __m128i rising = _mm_andnot_si128(wraps, endsBefore);
      special |= (~_mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(falling, rising))) & 15)
                 << (4 * i);
      const __m128 up = _mm_castsi128_ps(endsBefore);
      if constexpr (kPulse) {
        y.r[i] = select(up, g.r[i], _mm_xor_ps(g.r[i], sign));
      } else {
        const __m128 x = _mm_sub_ps(phaseFractions(p), c.r[i]);
        const __m128 slope = select(up, rise.r[i], fall.r[i]);
        y.r[i] = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(2.0f), x), d.r[i]), slope),
                            g.r[i]);
      }
      phase[i] = _mm_add_epi32(p, step[i]);
    }
    if (special != 0) {
      float out[kWidth];
      lanes::toArray(y, out);
      for (int j = 0; j < kWidth; ++j) {
        if (!(special >> j & 1)) continue;
        if constexpr (kPulse) {
          out[j] = Pulse{before[j], l.step[j], l.threshold[j], l.c[j], l.g[j], l.gd[j]}(0.0f, 0);
        } else {
          out[j] = TriSaw{before[j], l.step[j], l.threshold[j], l.d[j],
                          l.c[j],    l.g[j],    l.fall[j],      l.rise[j]}(0.0f, 0);
        }
      }
      y = lanes::fromArray<kRegs>(out);
    }
    Lanes<kRegs> out;
    for (int i = 0; i < kRegs; ++i) {
      out.r[i] = kRing ? _mm_mul_ps(b.r[i], y.r[i]) : _mm_add_ps(b.r[i], y.r[i]);
    }
    return out;
  });
  storeLanes(phase, l.phase);
}

// Lane routines by key: wave (sine, FM sine, tri-saw, pulse) times two, plus one with ring.
constexpr int kLaneKeys = 8;

// The key of an oscillator's lane routine, or -1 when it renders on its own: noise and the bus
// inputs, and tri-saw and pulse steps too small to have a fraction (their point forms).
int laneKey(const Oscillator& o) {
  const bool ring = (o.ringMod & 1) != 0;
  const bool hasFraction = phaseFraction(static_cast<std::uint32_t>(o.phaseStep)) > 0.0f;
  switch (o.mode & 7) {
    case 3:
      return 0 + ring;
    case 5:
      return 2 + ring;
    case 1:
      return hasFraction ? 4 + ring : -1;
    case 2:
      return hasFraction ? 6 + ring : -1;
    default:
      return -1;
  }
}

template <int kRegs>
void runGroup(int key, const OscillatorJob* const* jobs, int used, int n) {
  OscillatorLanes<kRegs> l(jobs, used);
  switch (key) {
    case 0:
      sineLanes<kRegs, false>(l, n);
      break;
    case 1:
      sineLanes<kRegs, true>(l, n);
      break;
    case 2:
      fmSineLanes<kRegs, false>(l, n);
      break;
    case 3:
      fmSineLanes<kRegs, true>(l, n);
      break;
    case 4:
      segmentLanes<kRegs, false, false>(l, n);
      break;
    case 5:
      segmentLanes<kRegs, true, false>(l, n);
      break;
    case 6:
      segmentLanes<kRegs, false, true>(l, n);
      break;
    default:
      segmentLanes<kRegs, true, true>(l, n);
      break;
  }
  l.storePhases(jobs);
}

}  // namespace

void renderOscillatorBatch(const OscillatorJob* jobs, int jobCount, int n, const float* busA,
                           const float* busB) {
  if (n <= 0) return;
  constexpr int kGroup = 8;
  const OscillatorJob* groups[kLaneKeys][kGroup];
  int used[kLaneKeys] = {};
  for (int j = 0; j < jobCount; ++j) {
    const int key = laneKey(*jobs[j].oscillator);
    if (key < 0) {
      jobs[j].oscillator->render(jobs[j].buffer, n, busA, busB);
      continue;
    }
    groups[key][used[key]++] = &jobs[j];
    if (used[key] == kGroup) {
      runGroup<2>(key, groups[key], kGroup, n);
      used[key] = 0;
    }
  }
  for (int key = 0; key < kLaneKeys; ++key) {
    if (used[key] == 1) {
      groups[key][0]->oscillator->render(groups[key][0]->buffer, n, busA, busB);
    } else if (used[key] > 4) {
      runGroup<2>(key, groups[key], used[key], n);
    } else if (used[key] > 1) {
      runGroup<1>(key, groups[key], used[key], n);
    }
  }
}

}  // namespace kqx

#else  // without SSE2 the oscillators render one by one

namespace kqx {

void renderOscillatorBatch(const OscillatorJob* jobs, int jobCount, int n, const float* busA,
                           const float* busB) {
  for (int j = 0; j < jobCount; ++j) jobs[j].oscillator->render(jobs[j].buffer, n, busA, busB);
}

}  // namespace kqx

#endif
