#include "synth/oscillator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "synth/numeric.h"
#include "synth/sine.h"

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
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::nearbyint(x)));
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
  mode = roundToInt(p[0]);
  ringMod = roundToInt(p[1]);
  pitchOffset = (p[2] - 64.0f) + (p[3] - 64.0f) * (1.0f / 128.0f);
  updatePitch(rates);
  gain = p[5] / 128.0f;
  // 31 bits of breakpoint, doubled onto the cycle. Shape 128 and above give 0x80000000, which
  // doubles to 0: the same breakpoint as shape 0.
  shapeThreshold = roundToStepPattern(p[4] / 128.0f * 2147483648.0f) * 2u;
  // A stored byte above 128 would make the damping negative and the noise filter unstable; the
  // clamp leaves 0..128 as it is.
  noiseDamp = 1.0f - std::sqrt(clampParam(p[4]) / 128.0f);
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
