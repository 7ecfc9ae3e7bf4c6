// Oscillators side by side in SIMD lanes. Compiled once per instruction set (lane_kernels.h).
#include "dsp/lane_kernels.h"
#include "dsp/lanes.h"
#include "synth/oscillator_waves.h"

#if defined(__SSE2__)
namespace kqx::KQX_LANES_ISA {
namespace {

using lanes::fromArray;
using lanes::LaneMask;
using lanes::Lanes;
using lanes::toArray;
using lanes::ULanes;
using waves::Combine;

// The jobs of one group. Lanes past `used` repeat lane 0: they compute lane 0's samples and store
// exactly what lane 0 stores; only the used lanes' phases are written back.
template <int kRegs>
struct Group {
  static constexpr int kWidth = Lanes<kRegs>::kWidth;
  const WaveJob* job[kWidth];
  float* buffer[kWidth];
  std::uint32_t phase[kWidth], step[kWidth], threshold[kWidth];
  float d[kWidth], c[kWidth], g[kWidth], fall[kWidth], rise[kWidth];

  Group(const WaveJob* jobs, int used) {
    for (int j = 0; j < kWidth; ++j) {
      const WaveJob& w = jobs[j < used ? j : 0];
      job[j] = &w;
      buffer[j] = w.buffer;
      phase[j] = w.phase;
      step[j] = w.step;
      threshold[j] = w.threshold;
      d[j] = w.d;
      c[j] = w.c;
      g[j] = w.g;
      fall[j] = w.fall;
      rise[j] = w.rise;
    }
  }

  // Runs `wave` (buffer sample in, new buffer sample out, all lanes) over the block: four
  // samples at a time loaded as rows, all loads of a group before its stores. The waves are
  // always inlined: called, they would take their lanes and their state through memory.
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
      toArray(wave(fromArray<kRegs>(x)), x);
      for (int j = 0; j < kWidth; ++j) buffer[j][k] = x[j];
    }
  }
};

template <int kRegs, bool kRing>
void sineLanes(Group<kRegs>& l, int n) {
  constexpr Combine kRule = kRing ? Combine::multiply : Combine::add;
  ULanes<kRegs> phase = fromArray<kRegs>(l.phase);
  const ULanes<kRegs> step = fromArray<kRegs>(l.step);
  const Lanes<kRegs> g = fromArray<kRegs>(l.g);
  l.run(
      n, [&](Lanes<kRegs> b) __attribute__((always_inline)) {
        const Lanes<kRegs> y = waves::sine(phase, g);
        phase = phase + step;
        return waves::combine<kRule>(b, y);
      });
  toArray(phase, l.phase);
}

// Arguments beyond two cycles of zero take the scalar routine.
template <int kRegs, bool kRing>
void fmSineLanes(Group<kRegs>& l, int n) {
  constexpr Combine kRule = kRing ? Combine::multiply : Combine::replace;
  constexpr int kWidth = Group<kRegs>::kWidth;
  ULanes<kRegs> phase = fromArray<kRegs>(l.phase);
  const ULanes<kRegs> step = fromArray<kRegs>(l.step);
  const Lanes<kRegs> g = fromArray<kRegs>(l.g);
  l.run(
      n, [&](Lanes<kRegs> m) __attribute__((always_inline)) {
        const Lanes<kRegs> a = waves::fmArgument(phase, m);
        phase = phase + step;
        Lanes<kRegs> y = g * sineOfRemainder(nearRemainderTwoPi(a));
        if (const std::uint32_t far = lanes::bits(~withinTwoCycles(a))) {
          float argument[kWidth], out[kWidth];
          toArray(a, argument);
          toArray(y, out);
          for (int j = 0; j < kWidth; ++j) {
            if (far >> j & 1) out[j] = fmSineSample(l.g[j], argument[j]);
          }
          y = fromArray<kRegs>(out);
        }
        return waves::combine<kRule>(m, y);
      });
  toArray(phase, l.phase);
}

// Tri-saw and pulse: a lane whose interval lies inside one segment of the waveform takes the
// lane formula; one that crosses the breakpoint or the cycle start (two samples per cycle) takes
// the scalar waveform's own case.
template <int kRegs, bool kRing, bool kPulse>
void segmentLanes(Group<kRegs>& l, int n) {
  constexpr Combine kRule = kRing ? Combine::multiply : Combine::add;
  constexpr int kWidth = Group<kRegs>::kWidth;
  using V = Lanes<kRegs>;
  ULanes<kRegs> phase = fromArray<kRegs>(l.phase);
  const ULanes<kRegs> step = fromArray<kRegs>(l.step);
  const ULanes<kRegs> threshold = fromArray<kRegs>(l.threshold);
  const V d = fromArray<kRegs>(l.d), c = fromArray<kRegs>(l.c), g = fromArray<kRegs>(l.g),
          fall = fromArray<kRegs>(l.fall), rise = fromArray<kRegs>(l.rise);
  const V low = -g;
  l.run(
      n, [&](V b) __attribute__((always_inline)) {
        const ULanes<kRegs> p = phase;
        phase = p + step;
        const LaneMask<kRegs> startsBefore = p - step < threshold;
        const LaneMask<kRegs> wraps = p < step;
        const LaneMask<kRegs> endsBefore = p < threshold;
        // Crossing cases 0 and 6 (falling segment, low pulse) and 1 and 5 (rising, high).
        const LaneMask<kRegs> within =
            (~endsBefore & ~(startsBefore ^ wraps)) | (endsBefore & ~wraps);
        V y;
        if constexpr (kPulse) {
          y = lanes::select(endsBefore, g, low);
        } else {
          y = waves::triSawWithin(lanes::phaseFraction(p) - c, d,
                                  lanes::select(endsBefore, rise, fall), g);
        }
        if (const std::uint32_t crossing = lanes::bits(~within)) {
          std::uint32_t before[kWidth];
          float out[kWidth];
          toArray(p, before);
          toArray(y, out);
          for (int j = 0; j < kWidth; ++j) {
            if (!(crossing >> j & 1)) continue;
            out[j] =
                kPulse ? pulseSample(*l.job[j], before[j]) : triSawSample(*l.job[j], before[j]);
          }
          y = fromArray<kRegs>(out);
        }
        return waves::combine<kRule>(b, y);
      });
  toArray(phase, l.phase);
}

template <int kRegs>
using LaneRoutine = void (*)(Group<kRegs>&, int);

// By 2 wave + ring.
template <int kRegs>
constexpr LaneRoutine<kRegs> kLaneRoutines[8] = {
    sineLanes<kRegs, false>,           sineLanes<kRegs, true>,
    fmSineLanes<kRegs, false>,         fmSineLanes<kRegs, true>,
    segmentLanes<kRegs, false, false>, segmentLanes<kRegs, true, false>,
    segmentLanes<kRegs, false, true>,  segmentLanes<kRegs, true, true>,
};
static_assert(kLaneSine == 0 && kLaneFmSine == 1 && kLaneTriSaw == 2 && kLanePulse == 3);

template <int kRegs>
void runGroup(int wave, bool ring, WaveJob* jobs, int used, int n) {
  Group<kRegs> l(jobs, used);
  kLaneRoutines<kRegs>[2 * wave + (ring ? 1 : 0)](l, n);
  for (int j = 0; j < used; ++j) jobs[j].phase = l.phase[j];
}

}  // namespace

void renderOscillatorLanes(int wave, bool ring, WaveJob* jobs, int used, int n) {
  // As few registers as hold the oscillators.
  static_assert(kMaxOscillatorLanes <= 2 * lanes::kPerReg);
  if (used <= lanes::kPerReg) {
    runGroup<1>(wave, ring, jobs, used, n);
  } else {
    runGroup<2>(wave, ring, jobs, used, n);
  }
}

}  // namespace kqx::KQX_LANES_ISA
#endif
