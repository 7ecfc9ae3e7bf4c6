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
      runAlong(along, n, wave);
    } else {
      runSideBySide(n, wave);
    }
  }

  // A block's last samples fill part of a register; the lanes past the block compute from
  // zeros and are not stored.
  template <typename Wave>
  static void runAlong(float* y, int n, Wave wave) {
    int k = 0;
    for (; k + kWidth <= n; k += kWidth) toArray(wave(fromArray<kRegs>(y + k)), y + k);
    if (k == n) return;
    float x[kWidth] = {};
    for (int j = 0; k + j < n; ++j) x[j] = y[k + j];
    toArray(wave(fromArray<kRegs>(x)), x);
    for (int j = 0; k + j < n; ++j) y[k + j] = x[j];
  }

  // A stretch of samples loaded as rows at a time, all loads of a group before its stores.
  template <typename Wave>
  void runSideBySide(int n, Wave wave) {
    lanes::runColumns<kRegs>(buffer, buffer, n, wave);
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
        if (const std::uint64_t far = lanes::bits(~withinDoubleQuotient(a))) {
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
struct Segments {
  using V = Lanes<kRegs>;
  using U = ULanes<kRegs>;
  static constexpr Combine kRule = kRing ? Combine::multiply : Combine::add;
  static constexpr std::uint32_t kHalf = 0x80000000u;

  U step, stepOffset, threshold, thresholdOffset;
  V d, c, g, fall, rise, gd, low;

  explicit Segments(const Group<kRegs>& l)
      : step(l.words(&WaveJob::step)),
        stepOffset(step + kHalf),
        threshold(l.words(&WaveJob::threshold)),
        thresholdOffset(threshold + kHalf),
        d(l.floats(&WaveJob::d)),
        c(l.floats(&WaveJob::c)),
        g(l.floats(&WaveJob::g)),
        fall(l.floats(&WaveJob::fall)),
        rise(l.floats(&WaveJob::rise)),
        gd(l.floats(&WaveJob::gd)),
        low(-g) {}

  // p: the phase + 2^31. Right for the lanes whose interval crosses no corner.
  [[gnu::always_inline]] V within(U p, V b) const {
    const LaneMask<kRegs> endsBefore = lanes::lessSigned(p, thresholdOffset);
    if constexpr (kPulse) {
      return waves::combine<kRule>(b, lanes::select(endsBefore, g, low));
    } else {
      const V x = lanes::phaseFraction(p + kHalf) - c;
      return waves::combine<kRule>(
          b, waves::triSawWithin(x, d, lanes::select(endsBefore, rise, fall), g));
    }
  }

  // Right for the lanes whose interval crosses a corner. The crossings: 4 over the breakpoint
  // (no wrap), 3 over the cycle start onto the rising segment, 7 and 2 over the cycle start and
  // a whole segment.
  [[gnu::always_inline]] V corner(U p) const {
    const LaneMask<kRegs> wraps = lanes::lessSigned(p, stepOffset);
    const LaneMask<kRegs> endsBefore = lanes::lessSigned(p, thresholdOffset);
    const LaneMask<kRegs> startsBefore = lanes::lessSigned(p - step, thresholdOffset);
    const LaneMask<kRegs> peak = startsBefore & ~wraps;
    const LaneMask<kRegs> wrapOnly = ~startsBefore & endsBefore;
    const V fraction = lanes::phaseFraction(p + kHalf);
    if constexpr (kPulse) {
      return lanes::select(peak, 2.0f * (c - fraction) * gd + g,
                           lanes::select(wrapOnly, 2.0f * fraction * gd - g,
                                         lanes::select(startsBefore, (2.0f * c - 2.0f) * gd + g,
                                                       2.0f * c * gd - g)));
    } else {
      const V x = fraction - c;
      const V numerator = lanes::select(
          peak, waves::triSawPeakNumerator(x, d, fall, rise),
          lanes::select(
              wrapOnly, waves::triSawWrapNumerator(x, d, fall, rise, g),
              waves::triSawSpanNumerator(x, d, lanes::select(startsBefore, rise, fall), g)));
      return numerator / d + g;
    }
  }

  // Right for every lane.
  [[gnu::always_inline]] V any(U p, V b) const {
    // The interval (phase - step, phase] wraps past the cycle start (phase < step), or
    // holds the breakpoint (phase - threshold < step, both unsigned).
    const LaneMask<kRegs> crossing =
        lanes::lessSigned(p, stepOffset) | lanes::lessSigned(p - threshold, stepOffset);
    const LaneMask<kRegs> endsBefore = lanes::lessSigned(p, thresholdOffset);
    V y;
    if constexpr (kPulse) {
      y = lanes::select(endsBefore, g, low);
    } else {
      const V x = lanes::phaseFraction(p + kHalf) - c;
      y = waves::triSawWithin(x, d, lanes::select(endsBefore, rise, fall), g);
    }
    if (lanes::bits(crossing) != 0) y = lanes::select(crossing, corner(p), y);
    return waves::combine<kRule>(b, y);
  }
};

// The along layout with at least kSparse samples to a cycle: most registers hold no corner, and
// a test per register for one would follow the wave's period and mispredict. Every sample takes
// the formula within a segment, in a loop without branches; the samples whose interval crosses
// a corner, found by integer steps of the phase, keep their buffer samples from before the loop
// and are computed a register of them at a time after it (when the scalar stores that gathered
// them have left the store buffer), then written over the loop's.
constexpr std::uint32_t kSparse = 16;
constexpr int kChunk = 128;
// Each of the two corners recurs at most every kSparse samples.
constexpr int kMaxCorners = 2 * (kChunk / static_cast<int>(kSparse) + 1);

template <int kRegs, bool kRing, bool kPulse>
void sparseSegmentsAlong(Group<kRegs>& l, const Segments<kRegs, kRing, kPulse>& s, int n) {
  using V = Lanes<kRegs>;
  using U = ULanes<kRegs>;
  constexpr int kWidth = Group<kRegs>::kWidth;
  constexpr int kSlots = (kMaxCorners + kWidth - 1) / kWidth * kWidth;
  constexpr std::uint32_t kHalf = Segments<kRegs, kRing, kPulse>::kHalf;
  const std::uint32_t step = l.jobs->step;
  // A breakpoint at the cycle start is one corner, not two.
  const int targetCount = l.jobs->threshold == 0 ? 1 : 2;
  const std::uint32_t targets[2] = {0u, l.jobs->threshold};
  // 2^32 = quotient * step + remainder. From a sample whose phase lies q past a corner
  // (q < step), the next sample past it is quotient + (q < remainder) samples on.
  std::uint32_t quotient = 0xFFFFFFFFu / step;
  std::uint32_t remainder = 0xFFFFFFFFu - quotient * step + 1u;
  if (remainder == step) {
    ++quotient;
    remainder = 0;
  }
  std::uint32_t phase = l.jobs->phase;
  U lanePhase = l.phase() + kHalf;
  const U advance = l.advance();
  for (int start = 0; start < n; start += kChunk) {
    const int m = n - start < kChunk ? n - start : kChunk;
    float* const x = l.along + start;
    int at[kSlots];
    std::uint32_t phases[kSlots];
    float in[kSlots], out[kSlots];
    int count = 0;
    for (int t = 0; t < targetCount; ++t) {
      // Sample k's interval holds the corner where its phase lies less than a step past it.
      std::uint32_t q = phase - targets[t];
      std::uint32_t k = 0;
      if (q >= step) {
        if (q + static_cast<std::uint64_t>(m - 1) * step < (std::uint64_t{1} << 32)) continue;
        k = (0xFFFFFFFFu - q) / step + 1u;  // ceil((2^32 - q) / step)
        q += k * step;
      }
      do {
        at[count] = static_cast<int>(k);
        phases[count] = phase + k * step + kHalf;
        in[count] = x[k];
        ++count;
        const std::uint32_t j = quotient + (q < remainder ? 1u : 0u);
        k += j;
        q += j * step;
      } while (k < static_cast<std::uint32_t>(m));
    }
    for (int i = count; i % kWidth != 0; ++i) {
      phases[i] = kHalf;
      in[i] = 0.0f;
    }
    l.runAlong(
        x, m, [&](V b) __attribute__((always_inline)) {
          const U p = lanePhase;
          lanePhase = p + advance;
          return s.within(p, b);
        });
    for (int i = 0; i < count; i += kWidth) {
      toArray(waves::combine<Segments<kRegs, kRing, kPulse>::kRule>(
                  fromArray<kRegs>(in + i), s.corner(fromArray<kRegs>(phases + i))),
              out + i);
    }
    for (int i = 0; i < count; ++i) x[at[i]] = out[i];
    phase += static_cast<std::uint32_t>(m) * step;
  }
}

template <int kRegs, bool kRing, bool kPulse>
void segmentLanes(Group<kRegs>& l, int n) {
  const Segments<kRegs, kRing, kPulse> s(l);
  if (l.along != nullptr && l.jobs->step <= 0xFFFFFFFFu / kSparse) {
    sparseSegmentsAlong(l, s, n);
    return;
  }
  ULanes<kRegs> phase = l.phase() + Segments<kRegs, kRing, kPulse>::kHalf;
  const ULanes<kRegs> advance = l.advance();
  l.run(
      n, [&](Lanes<kRegs> b) __attribute__((always_inline)) {
        const ULanes<kRegs> p = phase;
        phase = p + advance;
        return s.any(p, b);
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
