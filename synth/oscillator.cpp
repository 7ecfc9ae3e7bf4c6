#include "synth/oscillator.h"

#include <algorithm>
#include <cmath>

#include "dsp/lane_kernels.h"
#include "dsp/numeric.h"
#include "dsp/patch_layout.h"
#include "dsp/simd_path.h"
#include "dsp/sine.h"
#include "synth/oscillator_waves.h"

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
        y = waves::triSawWithin(x, d, fall, g);
        break;
      case 1:
      case 5:
        y = waves::triSawWithin(x, d, rise, g);
        break;
      case 4:
        y = waves::triSawPeakNumerator(x, d, fall, rise) / d + g;
        break;
      case 3:
        y = waves::triSawWrapNumerator(x, d, fall, rise, g) / d + g;
        break;
      case 2:
        y = waves::triSawSpanNumerator(x, d, fall, g) / d + g;
        break;
      default:  // 7
        y = waves::triSawSpanNumerator(x, d, rise, g) / d + g;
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

struct Sine {
  std::uint32_t phase, step;
  float g;

  float operator()(float /*b*/, int /*k*/) {
    const float y = waves::sine(phase, g);
    phase += step;
    return y;
  }
};

struct Noise {
  std::uint32_t seed;
  float low, band, f, q, g;

  float operator()(float /*b*/, int /*k*/) { return waves::noise(seed, low, band, f, q, g); }
};

struct FmSine {
  std::uint32_t phase, step;
  float g;

  float operator()(float m, int /*k*/) {
    const float y = g * generalSine(waves::fmArgument(phase, m));
    phase += step;
    return y;
  }
};

struct BusInput {
  const float* bus;  // interleaved stereo
  float g;

  float operator()(float /*b*/, int k) const { return (bus[2 * k] + bus[2 * k + 1]) * g * 0.6f; }
};

using waves::Combine;

template <Combine kCombine, class Wave>
void run(Wave& wave, float* buffer, int n) {
  for (int k = 0; k < n; ++k) {
    const float b = buffer[k];
    buffer[k] = waves::combine<kCombine>(b, wave(b, k));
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

// render's block constants of an oscillator, with its phase and noise state.
WaveJob waveJob(const Oscillator& o, float* buffer) {
  WaveJob w;
  w.buffer = buffer;
  w.phase = o.phase;
  w.seed = o.noiseSeed;
  w.low = o.noiseLow;
  w.band = o.noiseBand;
  w.f = o.noiseFreq;
  w.q = o.noiseDamp;
  w.step = static_cast<std::uint32_t>(o.phaseStep);
  w.threshold = o.shapeThreshold;
  w.d = phaseFraction(w.step);
  w.c = phaseFraction(w.threshold);
  w.g = o.gain;
  w.fall = w.rise = w.gd = 0.0f;
  const int mode = o.mode & 7;
  if (mode != 1 && mode != 2) return w;  // the slopes are the tri-saw's and the pulse's alone
  w.fall = -w.g / (1.0f - w.c);          // 1 - c >= 2^-23
  // A breakpoint under 2^9 has c = 0: its rising segment has no width at the fraction's
  // resolution and contributes nothing, where g / c would be infinite.
  w.rise = w.c > 0.0f ? w.g / w.c : 0.0f;
  w.gd = w.d > 0.0f ? w.g / w.d : 0.0f;  // without a fraction the point forms run instead
  return w;
}

TriSaw triSaw(const WaveJob& w, std::uint32_t phase) {
  return {phase, w.step, w.threshold, w.d, w.c, w.g, w.fall, w.rise};
}

Pulse pulse(const WaveJob& w, std::uint32_t phase) {
  return {phase, w.step, w.threshold, w.c, w.g, w.gd};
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
  noiseFreq = std::min(std::exp2(10.0f * ((pitchOffset + 64.0f) / 128.0f - 1.0f)) * rates.rateScale,
                       kMaxNoiseFreq);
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
  // Pitch 60 is 261.63 Hz on a 2^31 cycle, so 130.81 Hz on the 2^32 one.
  const float step = std::exp2((basePitch + pitchOffset - 60.0f) / 12.0f) * rates.pitchScale;
  phaseStep = static_cast<std::int32_t>(roundToStepPattern(step));
}

void Oscillator::render(float* buffer, int n, const float* busA, const float* busB) {
  const bool ring = (ringMod & 1) != 0;
  switch (mode & 7) {
    case 0:
      break;
    case 1: {
      const WaveJob w = waveJob(*this, buffer);
      if (w.d > 0.0f) {
        phase = play<Combine::add>(triSaw(w, w.phase), buffer, n, ring).phase;
      } else {
        phase =
            play<Combine::add>(TriSawPoint{w.phase, w.step, w.threshold, w.c, w.g, w.fall, w.rise},
                               buffer, n, ring)
                .phase;
      }
      break;
    }
    case 2: {
      const WaveJob w = waveJob(*this, buffer);
      if (w.d > 0.0f) {
        phase = play<Combine::add>(pulse(w, w.phase), buffer, n, ring).phase;
      } else {
        phase = play<Combine::add>(PulsePoint{w.phase, w.step, w.threshold, w.g}, buffer, n, ring)
                    .phase;
      }
      break;
    }
    case 3:
      phase = play<Combine::add>(Sine{phase, static_cast<std::uint32_t>(phaseStep), gain}, buffer,
                                 n, ring)
                  .phase;
      break;
    case 4: {
      const Noise done = play<Combine::add>(
          Noise{noiseSeed, noiseLow, noiseBand, noiseFreq, noiseDamp, gain}, buffer, n, ring);
      noiseSeed = done.seed;
      noiseLow = done.low;
      noiseBand = done.band;
      break;
    }
    case 5:
      phase = play<Combine::replace>(FmSine{phase, static_cast<std::uint32_t>(phaseStep), gain},
                                     buffer, n, ring)
                  .phase;
      break;
    case 6:
      play<Combine::replace>(BusInput{busA, gain}, buffer, n, ring);
      break;
    default:  // 7
      play<Combine::replace>(BusInput{busB, gain}, buffer, n, ring);
      break;
  }
}

float fmSineSample(float g, float argument) {
  return g * generalSine(argument);
}

#if defined(__SSE2__)
namespace {

// The wave of an oscillator's lane routine (oscillator_waves.h), or -1 when it renders on its
// own: the bus inputs, and tri-saw and pulse steps too small to have a fraction (their point
// forms).
int laneWave(const Oscillator& o) {
  const bool hasFraction = phaseFraction(static_cast<std::uint32_t>(o.phaseStep)) > 0.0f;
  switch (o.mode & 7) {
    case 3:
      return kLaneSine;
    case 5:
      return kLaneFmSine;
    case 4:
      return kLaneNoise;
    case 1:
      return hasFraction ? kLaneTriSaw : -1;
    case 2:
      return hasFraction ? kLanePulse : -1;
    default:
      return -1;
  }
}

void renderAlong(int wave, bool ring, WaveJob& job, int n) {
#if defined(KQX_HAVE_AVX512_LANES)
  if (simdPath() == SimdPath::avx512) {
    avx512::renderOscillatorAlong(wave, ring, job, n);
    return;
  }
#endif
#if defined(KQX_HAVE_AVX2_LANES)
  if (simdPath() == SimdPath::avx2) {
    avx2::renderOscillatorAlong(wave, ring, job, n);
    return;
  }
#endif
  sse2::renderOscillatorAlong(wave, ring, job, n);
}

void renderNoise(bool ring, WaveJob* jobs, int used, int n) {
#if defined(KQX_HAVE_AVX512_LANES)
  if (simdPath() == SimdPath::avx512) {
    avx512::renderNoiseLanes(ring, jobs, used, n);
    return;
  }
#endif
#if defined(KQX_HAVE_AVX2_LANES)
  if (simdPath() == SimdPath::avx2) {
    avx2::renderNoiseLanes(ring, jobs, used, n);
    return;
  }
#endif
  sse2::renderNoiseLanes(ring, jobs, used, n);
}

}  // namespace

// The waves that depend on the phase alone render one oscillator at a time with its samples
// side by side; noise oscillators, each a recursion, run side by side in groups by ring flag.
void renderOscillatorBatch(const OscillatorJob* jobs, int jobCount, int n, const float* busA,
                           const float* busB) {
  if (n <= 0) return;
  constexpr int kMaxGroup = kMaxNoiseLanesOfAnyPath;
  const int groupSize = maxNoiseLanesOnPath();
  WaveJob noise[2][kMaxGroup];
  Oscillator* owners[2][kMaxGroup];
  int used[2] = {};
  const auto flush = [&](int ring) {
    renderNoise(ring != 0, noise[ring], used[ring], n);
    for (int j = 0; j < used[ring]; ++j) {
      Oscillator& o = *owners[ring][j];
      o.noiseSeed = noise[ring][j].seed;
      o.noiseLow = noise[ring][j].low;
      o.noiseBand = noise[ring][j].band;
    }
    used[ring] = 0;
  };
  for (int j = 0; j < jobCount; ++j) {
    Oscillator& o = *jobs[j].oscillator;
    const int wave = laneWave(o);
    const int ring = o.ringMod & 1;
    if (wave < 0) {
      o.render(jobs[j].buffer, n, busA, busB);
    } else if (wave != kLaneNoise) {
      WaveJob w = waveJob(o, jobs[j].buffer);
      renderAlong(wave, ring != 0, w, n);
      o.phase = w.phase;
    } else {
      noise[ring][used[ring]] = waveJob(o, jobs[j].buffer);
      owners[ring][used[ring]] = &o;
      if (++used[ring] == groupSize) flush(ring);
    }
  }
  for (int ring = 0; ring < 2; ++ring) {
    if (used[ring] == 1) {
      owners[ring][0]->render(noise[ring][0].buffer, n, busA, busB);
    } else if (used[ring] > 1) {
      flush(ring);
    }
  }
}

#else  // without SSE2 the oscillators render one by one

void renderOscillatorBatch(const OscillatorJob* jobs, int jobCount, int n, const float* busA,
                           const float* busB) {
  for (int j = 0; j < jobCount; ++j) jobs[j].oscillator->render(jobs[j].buffer, n, busA, busB);
}

#endif

}  // namespace kqx
