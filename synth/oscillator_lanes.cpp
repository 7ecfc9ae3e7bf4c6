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

// The lanes of one routine call, in one of two layouts. Side by side: lane j is job j's
// oscillator, all at the same sample (noise, whose filter is a recursion). Along: one
// oscillator, lane j at sample k + j, its phase j steps ahead (the waves without recursion, whose
// samples depend on the phase alone). A routine advances the phase by advance() per call of the
// wave and takes the step as the width of a sample's interval. Lanes past `used` repeat lane 0:
// they compute lane 0's samples and store exactly what lane 0 stores.
template <int kRegs>
struct Group {
  static constexpr int kWidth = Lanes<kRegs>::kWidth;
  WaveJob* jobs;
  int used;
  float* along;  // the one buffer of the along layout, or null
  float* buffer[kWidth];

  Group(WaveJob* sideBySide, int count) : jobs(sideBySide), used(count), along(nullptr) {
    for (int j = 0; j < kWidth; ++j) buffer[j] = job(j).buffer;
  }
  explicit Group(WaveJob& one) : jobs(&one), used(1), along(one.buffer) {}

  WaveJob& job(int j) const { return jobs[along == nullptr && j < used ? j : 0]; }

  Lanes<kRegs> floats(float WaveJob::*field) const {
    if (along != nullptr) return lanes::splat<kRegs>(jobs->*field);
    float x[kWidth];
    for (int j = 0; j < kWidth; ++j) x[j] = job(j).*field;
    return fromArray<kRegs>(x);
  }

  ULanes<kRegs> words(std::uint32_t WaveJob::*field) const {
    if (along != nullptr) return lanes::splatWords<kRegs>(jobs->*field);
    std::uint32_t x[kWidth];
    for (int j = 0; j < kWidth; ++j) x[j] = job(j).*field;
    return fromArray<kRegs>(x);
  }

  ULanes<kRegs> phase() const {
    if (along == nullptr) return words(&WaveJob::phase);
    std::uint32_t x[kWidth];
    for (int j = 0; j < kWidth; ++j)
      x[j] = jobs->phase + static_cast<std::uint32_t>(j) * jobs->step;
    return fromArray<kRegs>(x);
  }

  ULanes<kRegs> advance() const {
    if (along == nullptr) return words(&WaveJob::step);
    return lanes::splatWords<kRegs>(static_cast<std::uint32_t>(kWidth) * jobs->step);
  }

  // Runs `wave` (buffer samples in, new buffer samples out, all lanes) over the block. The waves
  // are always inlined: called, they would take their lanes and their state through memory.
  template <typename Wave>
  void run(int n, Wave wave) {
    if (along != nullptr) {
      runAlong(n, wave);
    } else {
      runSideBySide(n, wave);
    }
  }

  // A block's last samples fill part of a register; the lanes past the block compute from
  // zeros and are not stored.
  template <typename Wave>
  void runAlong(int n, Wave wave) {
    int k = 0;
    for (; k + kWidth <= n; k += kWidth) toArray(wave(fromArray<kRegs>(along + k)), along + k);
    if (k == n) return;
    float x[kWidth] = {};
    for (int j = 0; k + j < n; ++j) x[j] = along[k + j];
    toArray(wave(fromArray<kRegs>(x)), x);
    for (int j = 0; k + j < n; ++j) along[k + j] = x[j];
  }

  // Four samples at a time loaded as rows, all loads of a group before its stores.
  template <typename Wave>
  void runSideBySide(int n, Wave wave) {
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
  ULanes<kRegs> phase = l.phase();
  const ULanes<kRegs> advance = l.advance();
  const Lanes<kRegs> g = l.floats(&WaveJob::g);
  l.run(
      n, [&](Lanes<kRegs> b) __attribute__((always_inline)) {
        const Lanes<kRegs> y = waves::sine(phase, g);
        phase = phase + advance;
        return waves::combine<kRule>(b, y);
      });
}

// Arguments beyond two cycles of zero take the remainder in double; NaN, infinities and
// arguments beyond 1e8 the scalar routine.
template <int kRegs, bool kRing>
void fmSineLanes(Group<kRegs>& l, int n) {
  constexpr Combine kRule = kRing ? Combine::multiply : Combine::replace;
  constexpr int kWidth = Group<kRegs>::kWidth;
  ULanes<kRegs> phase = l.phase();
  const ULanes<kRegs> advance = l.advance();
  const Lanes<kRegs> g = l.floats(&WaveJob::g);
  l.run(
      n, [&](Lanes<kRegs> m) __attribute__((always_inline)) {
        const Lanes<kRegs> a = waves::fmArgument(phase, m);
        phase = phase + advance;
        Lanes<kRegs> y = g * sineOfRemainder(nearRemainderTwoPi(a));
        const LaneMask<kRegs> near = withinTwoCycles(a);
        if (lanes::bits(~near) == 0) return waves::combine<kRule>(m, y);
        y = lanes::select(near, y, g * sineOfRemainder(midRemainderTwoPi(a)));
        if (const std::uint32_t far = lanes::bits(~withinDoubleQuotient(a))) {
          float argument[kWidth], out[kWidth];
          toArray(a, argument);
          toArray(y, out);
          for (int j = 0; j < kWidth; ++j) {
            if (far >> j & 1) out[j] = fmSineSample(l.job(j).g, argument[j]);
          }
          y = fromArray<kRegs>(out);
        }
        return waves::combine<kRule>(m, y);
      });
}

// Tri-saw and pulse: the formula of the segment the interval lies in, or, where an interval
// crosses the breakpoint or the cycle start (two samples per cycle), of the corner it crosses.
// The phase and the words it is compared with run offset by half a cycle, so that each unsigned
// comparison is one signed one.
template <int kRegs, bool kRing, bool kPulse>
void segmentLanes(Group<kRegs>& l, int n) {
  constexpr Combine kRule = kRing ? Combine::multiply : Combine::add;
  constexpr std::uint32_t kHalf = 0x80000000u;
  using V = Lanes<kRegs>;
  using U = ULanes<kRegs>;
  U phase = l.phase() + kHalf;
  const U step = l.words(&WaveJob::step);
  const U stepOffset = step + kHalf;
  const U advance = l.advance();
  const U threshold = l.words(&WaveJob::threshold);
  const U thresholdOffset = threshold + kHalf;
  const V d = l.floats(&WaveJob::d), c = l.floats(&WaveJob::c), g = l.floats(&WaveJob::g),
          fall = l.floats(&WaveJob::fall), rise = l.floats(&WaveJob::rise),
          gd = l.floats(&WaveJob::gd);
  const V low = -g;
  l.run(
      n, [&](V b) __attribute__((always_inline)) {
        const U p = phase;  // the phase + 2^31
        phase = p + advance;
        // The interval (phase - step, phase] wraps past the cycle start (phase < step), or
        // holds the breakpoint (phase - threshold < step, both unsigned).
        const LaneMask<kRegs> wraps = lanes::lessSigned(p, stepOffset);
        const LaneMask<kRegs> crossing = wraps | lanes::lessSigned(p - threshold, stepOffset);
        const LaneMask<kRegs> endsBefore = lanes::lessSigned(p, thresholdOffset);
        const V fraction = lanes::phaseFraction(p + kHalf);
        const V x = fraction - c;
        V y;
        if constexpr (kPulse) {
          y = lanes::select(endsBefore, g, low);
        } else {
          y = waves::triSawWithin(x, d, lanes::select(endsBefore, rise, fall), g);
        }
        if (lanes::bits(crossing) != 0) {
          // The crossings: 4 over the breakpoint (no wrap), 3 over the cycle start onto the
          // rising segment, 7 and 2 over the cycle start and a whole segment.
          const LaneMask<kRegs> startsBefore = lanes::lessSigned(p - step, thresholdOffset);
          const LaneMask<kRegs> peak = startsBefore & ~wraps;
          const LaneMask<kRegs> wrapOnly = ~startsBefore & endsBefore;
          V corner;
          if constexpr (kPulse) {
            corner = lanes::select(
                peak, 2.0f * (c - fraction) * gd + g,
                lanes::select(
                    wrapOnly, 2.0f * fraction * gd - g,
                    lanes::select(startsBefore, (2.0f * c - 2.0f) * gd + g, 2.0f * c * gd - g)));
          } else {
            const V numerator = lanes::select(
                peak, waves::triSawPeakNumerator(x, d, fall, rise),
                lanes::select(
                    wrapOnly, waves::triSawWrapNumerator(x, d, fall, rise, g),
                    waves::triSawSpanNumerator(x, d, lanes::select(startsBefore, rise, fall), g)));
            corner = numerator / d + g;
          }
          y = lanes::select(crossing, corner, y);
        }
        return waves::combine<kRule>(b, y);
      });
}

template <int kRegs, bool kRing>
void noiseLanes(Group<kRegs>& l, int n) {
  constexpr Combine kRule = kRing ? Combine::multiply : Combine::add;
  ULanes<kRegs> seed = l.words(&WaveJob::seed);
  Lanes<kRegs> low = l.floats(&WaveJob::low), band = l.floats(&WaveJob::band);
  const Lanes<kRegs> f = l.floats(&WaveJob::f), q = l.floats(&WaveJob::q),
                     g = l.floats(&WaveJob::g);
  l.run(
      n, [&](Lanes<kRegs> b) __attribute__((always_inline)) {
        return waves::combine<kRule>(b, waves::noise(seed, low, band, f, q, g));
      });
  constexpr int kWidth = Group<kRegs>::kWidth;
  std::uint32_t seeds[kWidth];
  float lows[kWidth], bands[kWidth];
  toArray(seed, seeds);
  toArray(low, lows);
  toArray(band, bands);
  for (int j = 0; j < l.used; ++j) {
    l.jobs[j].seed = seeds[j];
    l.jobs[j].low = lows[j];
    l.jobs[j].band = bands[j];
  }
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

}  // namespace

void renderOscillatorAlong(int wave, bool ring, WaveJob& job, int n) {
  Group<1> l(job);
  kLaneRoutines<1>[2 * wave + (ring ? 1 : 0)](l, n);
  job.phase += static_cast<std::uint32_t>(n) * job.step;
}

void renderNoiseLanes(bool ring, WaveJob* jobs, int used, int n) {
  static_assert(kMaxNoiseLanes <= 2 * lanes::kPerReg);
  // The filter's recursion is a chain of float operations per sample: two registers of lanes
  // hide each other's latency.
  if (used > lanes::kPerReg) {
    Group<2> l(jobs, used);
    (ring ? noiseLanes<2, true> : noiseLanes<2, false>)(l, n);
  } else {
    Group<1> l(jobs, used);
    (ring ? noiseLanes<1, true> : noiseLanes<1, false>)(l, n);
  }
}

}  // namespace kqx::KQX_LANES_ISA
#endif
