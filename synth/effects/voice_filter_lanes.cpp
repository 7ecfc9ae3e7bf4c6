// Filters side by side in SIMD lanes. Compiled once per instruction set (lane_kernels.h).
#include <cstdint>
#include <type_traits>

#include "dsp/lane_kernels.h"
#include "dsp/lanes.h"
#include "dsp/synth_constants.h"
#include "synth/effects/dc_filter_step.h"
#include "synth/effects/voice_filter_batch.h"
#include "synth/effects/voice_filter_steps.h"

#if defined(__SSE2__)
namespace kqx::KQX_LANES_ISA {
namespace {

using filter_steps::SvfOutput;
using lanes::fromArray;
using lanes::Lanes;
using lanes::splat;
using lanes::toArray;

// The filters of one group with their buffers. Lanes past `used` repeat the last used lane: the
// same records, input and output, so they compute its values and their stores write exactly
// what it writes; only the used lanes' states are stored back. A stretch of samples is loaded as
// rows before any of them is stored, so a filter working in place reads its input.
template <int kRegs>
struct LaneGroup {
  static constexpr int kWidth = Lanes<kRegs>::kWidth;
  VoiceFilter* filter[kWidth];
  VoiceFilter* then[kWidth];           // the job's second filter, or null
  const FilterFinish* finish[kWidth];  // what follows the job's filters, or null
  const float* in[kWidth];
  float* out[kWidth];
  int used;

  template <typename Field>
  Lanes<kRegs> gather(Field field) const {
    float x[kWidth];
    for (int j = 0; j < kWidth; ++j) x[j] = field(*filter[j]);
    return fromArray<kRegs>(x);
  }

  template <typename Field>
  void scatter(Lanes<kRegs> v, Field field) const {
    float x[kWidth];
    toArray(v, x);
    for (int j = 0; j < used; ++j) field(*filter[j]) = x[j];
  }

  Lanes<kRegs> load(int k) const { return lanes::gatherSample<kRegs>(in, k); }

  void store(int k, Lanes<kRegs> v) const {
    float x[kWidth];
    toArray(v, x);
    for (int j = 0; j < kWidth; ++j) out[j][k] = x[j];
  }
};

// Runs `step` (input lanes in, output lanes out, state kept by the step) over the group's
// buffers, a stretch of samples as columns at a time.
template <int kRegs, typename Step>
[[gnu::always_inline]] inline void runColumns(const LaneGroup<kRegs>& g, int count, Step step) {
  lanes::runColumns<kRegs>(g.in, g.out, count, step);
}

template <int kRegs, SvfOutput kOutput>
void svfLanes(const LaneGroup<kRegs>& g, int count) {
  using V = Lanes<kRegs>;
  const V freq = g.gather([](VoiceFilter& f) -> float& { return f.svfFreq; });
  const V damp = g.gather([](VoiceFilter& f) -> float& { return f.svfDamp; });
  const V eps = splat<kRegs>(kDenormalOffset);
  V low = g.gather([](VoiceFilter& f) -> float& { return f.svfLow; });
  V band = g.gather([](VoiceFilter& f) -> float& { return f.svfBand; });
  runColumns(
      g, count, [&](V x) __attribute__((always_inline)) {
        return filter_steps::svf<kOutput>(x, freq, damp, eps, low, band);
      });
  g.scatter(low, [](VoiceFilter& f) -> float& { return f.svfLow; });
  g.scatter(band, [](VoiceFilter& f) -> float& { return f.svfBand; });
}

// A mask of all ones in the lanes whose bit is set.
template <int kRegs>
lanes::LaneMask<kRegs> laneBits(std::uint64_t bits) {
  float x[Lanes<kRegs>::kWidth];
  for (int j = 0; j < Lanes<kRegs>::kWidth; ++j) x[j] = (bits >> j & 1u) != 0 ? 1.0f : 0.0f;
  return fromArray<kRegs>(x) != 0.0f;
}

// A bit for each of the first `width` filters whose mode is `mode`.
inline std::uint64_t modeBits(VoiceFilter* const* filters, int width, int mode) {
  std::uint64_t bits = 0;
  for (int j = 0; j < width; ++j) bits |= std::uint64_t{filters[j]->mode == mode} << j;
  return bits;
}

// One state-variable filter in each lane, each taking its own mode's output (with kAllLow, every
// lane's mode is low-pass): the state and coefficients in registers, the lanes of each output as
// masks.
template <int kRegs, bool kAllLow = false>
struct MixedSvf {
  using V = Lanes<kRegs>;
  static constexpr int kWidth = V::kWidth;
  V freq, damp, low, band;
  lanes::LaneMask<kRegs> isLow, isBand, isHigh, isNotch;

  template <typename Field>
  static V gather(VoiceFilter* const* filters, Field field) {
    float x[kWidth];
    for (int j = 0; j < kWidth; ++j) x[j] = filters[j]->*field;
    return fromArray<kRegs>(x);
  }

  explicit MixedSvf(VoiceFilter* const* filters)
      : freq(gather(filters, &VoiceFilter::svfFreq)),
        damp(gather(filters, &VoiceFilter::svfDamp)),
        low(gather(filters, &VoiceFilter::svfLow)),
        band(gather(filters, &VoiceFilter::svfBand)),
        isLow(laneBits<kRegs>(modeBits(filters, kWidth, 1))),
        isBand(laneBits<kRegs>(modeBits(filters, kWidth, 2))),
        isHigh(laneBits<kRegs>(modeBits(filters, kWidth, 3))),
        isNotch(laneBits<kRegs>(modeBits(filters, kWidth, 4))) {}

  [[gnu::always_inline]] V operator()(V x, V eps) {
    const V high = filter_steps::svfSteps(x, freq, damp, eps, low, band);
    if constexpr (kAllLow) return low;
    return lanes::select(
        isLow, low,
        lanes::select(
            isBand, band,
            lanes::select(isHigh, high, lanes::select(isNotch, high + low, high + band + low))));
  }

  // Into the first `used` filters.
  void store(VoiceFilter* const* filters, int used) const {
    float l[kWidth], b[kWidth];
    toArray(low, l);
    toArray(band, b);
    for (int j = 0; j < used; ++j) {
      filters[j]->svfLow = l[j];
      filters[j]->svfBand = b[j];
    }
  }
};

// State-variable filters of several outputs in one group, each lane taking its own filter's
// output. The recursion is what a group's time goes to, so one group of mixed outputs costs
// about what one group of a single output does.
template <int kRegs>
void svfMixedLanes(const LaneGroup<kRegs>& g, int count) {
  using V = Lanes<kRegs>;
  const V eps = splat<kRegs>(kDenormalOffset);
  MixedSvf<kRegs> svf(g.filter);
  runColumns(
      g, count, [&](V x) __attribute__((always_inline)) { return svf(x, eps); });
  svf.store(g.filter, g.used);
}

// The second filters of the jobs that have one, in the first kPaired registers of a group,
// which hold every lane that has one; a lane there without one runs a copy of its first filter
// and keeps its input. Nothing at all at kPaired 0.
template <int kPaired, bool kAllLow>
struct SecondFilters {
  using P = Lanes<kPaired>;
  static constexpr int kWidth = P::kWidth;
  MixedSvf<kPaired, kAllLow> svf;
  lanes::LaneMask<kPaired> paired;
  P eps = splat<kPaired>(kDenormalOffset);

  static VoiceFilter* const* filters(VoiceFilter* const* then, VoiceFilter* const* first,
                                     VoiceFilter** out) {
    for (int j = 0; j < kWidth; ++j) out[j] = then[j] != nullptr ? then[j] : first[j];
    return out;
  }
  static std::uint64_t pairedBits(VoiceFilter* const* then) {
    std::uint64_t bits = 0;
    for (int j = 0; j < kWidth; ++j) bits |= std::uint64_t{then[j] != nullptr} << j;
    return bits;
  }

  template <int kRegs>
  SecondFilters(const LaneGroup<kRegs>& g, VoiceFilter** scratch)
      : svf(filters(g.then, g.filter, scratch)), paired(laneBits<kPaired>(pairedBits(g.then))) {}

  template <int kRegs>
  [[gnu::always_inline]] Lanes<kRegs> operator()(Lanes<kRegs> y) {
    P head;
    for (int i = 0; i < kPaired; ++i) head.r[i] = y.r[i];
    head = lanes::select(paired, svf(head, eps), head);
    for (int i = 0; i < kPaired; ++i) y.r[i] = head.r[i];
    return y;
  }

  template <int kRegs>
  void store(const LaneGroup<kRegs>& g) const {
    float low[kWidth], band[kWidth];
    toArray(svf.low, low);
    toArray(svf.band, band);
    for (int j = 0; j < kWidth && j < g.used; ++j) {
      if (g.then[j] == nullptr) continue;
      g.then[j]->svfLow = low[j];
      g.then[j]->svfBand = band[j];
    }
  }
};

template <bool kAllLow>
struct SecondFilters<0, kAllLow> {
  template <int kRegs>
  SecondFilters(const LaneGroup<kRegs>&, VoiceFilter**) {}
  template <int kRegs>
  [[gnu::always_inline]] Lanes<kRegs> operator()(Lanes<kRegs> y) {
    return y;
  }
  template <int kRegs>
  void store(const LaneGroup<kRegs>&) const {}
};

// The DC filters and ramps of the jobs that have a finish; a lane without one runs them from
// zeros and keeps its input.
template <int kRegs>
struct Finishes {
  using V = Lanes<kRegs>;
  static constexpr int kWidth = V::kWidth;
  V previousInput, previousOutput, amp, ampStep, coefficient;
  V offset = splat<kRegs>(kDenormalOffset);
  lanes::LaneMask<kRegs> finishing;

  explicit Finishes(const LaneGroup<kRegs>& g) {
    float x1[kWidth] = {}, y1[kWidth] = {}, a[kWidth] = {}, s[kWidth] = {}, c[kWidth] = {};
    std::uint64_t bits = 0;
    for (int j = 0; j < kWidth; ++j) {
      const FilterFinish* f = g.finish[j];
      if (f == nullptr) continue;
      x1[j] = *f->previousInput;
      y1[j] = *f->previousOutput;
      a[j] = *f->amp;
      s[j] = f->ampStep;
      c[j] = f->coefficient;
      bits |= std::uint64_t{1} << j;
    }
    previousInput = fromArray<kRegs>(x1);
    previousOutput = fromArray<kRegs>(y1);
    amp = fromArray<kRegs>(a);
    ampStep = fromArray<kRegs>(s);
    coefficient = fromArray<kRegs>(c);
    finishing = laneBits<kRegs>(bits);
  }

  [[gnu::always_inline]] V operator()(V x) {
    previousOutput = dc_steps::step(x, previousInput, previousOutput, coefficient, offset);
    previousInput = x;
    const V y = previousOutput * amp;
    amp = amp + ampStep;
    return lanes::select(finishing, y, x);
  }

  void store(const LaneGroup<kRegs>& g) const {
    float x1[kWidth], y1[kWidth], a[kWidth];
    toArray(previousInput, x1);
    toArray(previousOutput, y1);
    toArray(amp, a);
    for (int j = 0; j < g.used; ++j) {
      const FilterFinish* f = g.finish[j];
      if (f == nullptr) continue;
      *f->previousInput = x1[j];
      *f->previousOutput = y1[j];
      *f->amp = a[j];
    }
  }
};

// State-variable filters with what follows some of them: a second state-variable filter, which
// filters each output sample as it comes, then (kFinish) a voice's DC filter and ramp. The
// recursions overlap instead of running one pass after the other.
template <int kRegs, int kPaired, bool kAllLow, bool kFinish>
void svfFinalLanes(const LaneGroup<kRegs>& g, int count) {
  using V = Lanes<kRegs>;
  const V eps = splat<kRegs>(kDenormalOffset);
  MixedSvf<kRegs, kAllLow> first(g.filter);
  VoiceFilter* scratch[Lanes<kRegs>::kWidth];
  SecondFilters<kPaired, kAllLow> second(g, scratch);
  struct None {
    explicit None(const LaneGroup<kRegs>&) {}
    V operator()(V x) { return x; }
    void store(const LaneGroup<kRegs>&) const {}
  };
  std::conditional_t<kFinish, Finishes<kRegs>, None> finish(g);
  runColumns(
      g, count, [&](V x) __attribute__((always_inline)) { return finish(second(first(x, eps))); });
  first.store(g.filter, g.used);
  second.store(g);
  finish.store(g);
}

template <int kRegs, bool kAllLow, bool kFinish, int kPaired = 0>
void svfFinalGroup(const LaneGroup<kRegs>& g, int pairedRegs, int count) {
  if constexpr (kPaired < kRegs) {
    if (pairedRegs > kPaired) {
      return svfFinalGroup<kRegs, kAllLow, kFinish, kPaired + 1>(g, pairedRegs, count);
    }
  }
  svfFinalLanes<kRegs, kPaired, kAllLow, kFinish>(g, count);
}

// The group with its second filters in as few registers as hold every lane that has one, and its
// finishes; low-pass, the mode most filters have, without the selects of the other outputs.
template <int kRegs>
void svfFinalGroup(const LaneGroup<kRegs>& g, int lastPaired, bool finishing, int count) {
  const int pairedRegs = lastPaired < 0 ? 0 : lastPaired / lanes::kPerReg + 1;
  bool allLow = true;
  for (int j = 0; j < LaneGroup<kRegs>::kWidth; ++j) {
    allLow &= g.filter[j]->mode == 1 && (g.then[j] == nullptr || g.then[j]->mode == 1);
  }
  if (allLow) {
    if (finishing) return svfFinalGroup<kRegs, true, true>(g, pairedRegs, count);
    return svfFinalGroup<kRegs, true, false>(g, pairedRegs, count);
  }
  if (finishing) return svfFinalGroup<kRegs, false, true>(g, pairedRegs, count);
  svfFinalGroup<kRegs, false, false>(g, pairedRegs, count);
}

// Ladders, low- and high-pass alike, each lane taking its own filter's output: the long
// recursion is the same, and one select beside it costs nothing that shows.
template <int kRegs>
void ladderLanes(const LaneGroup<kRegs>& g, int count) {
  using V = Lanes<kRegs>;
  const V gain = g.gather([](VoiceFilter& f) -> float& { return f.ladderGain; });
  const V decay = g.gather([](VoiceFilter& f) -> float& { return f.ladderDecay; });
  const V feedback = g.gather([](VoiceFilter& f) -> float& { return f.ladderFeedback; });
  const V eps = splat<kRegs>(kDenormalOffset);
  const V sixth = splat<kRegs>(filter_steps::kSixth);
  const auto isHigh = laneBits<kRegs>(modeBits(g.filter, LaneGroup<kRegs>::kWidth, 7));
  V s0 = g.gather([](VoiceFilter& f) -> float& { return f.ladder[0]; });
  V s1 = g.gather([](VoiceFilter& f) -> float& { return f.ladder[1]; });
  V s2 = g.gather([](VoiceFilter& f) -> float& { return f.ladder[2]; });
  V s3 = g.gather([](VoiceFilter& f) -> float& { return f.ladder[3]; });
  V s4 = g.gather([](VoiceFilter& f) -> float& { return f.ladder[4]; });
  const auto step = [&](V x) __attribute__((always_inline)) {
    filter_steps::ladderSteps(x, gain, decay, feedback, eps, sixth, s0, s1, s2, s3, s4);
    return lanes::select(isHigh, x - s4, s4);
  };
  runColumns(g, count, step);
  g.scatter(s0, [](VoiceFilter& f) -> float& { return f.ladder[0]; });
  g.scatter(s1, [](VoiceFilter& f) -> float& { return f.ladder[1]; });
  g.scatter(s2, [](VoiceFilter& f) -> float& { return f.ladder[2]; });
  g.scatter(s3, [](VoiceFilter& f) -> float& { return f.ladder[3]; });
  g.scatter(s4, [](VoiceFilter& f) -> float& { return f.ladder[4]; });
}

template <int kRegs>
using LaneRoutine = void (*)(const LaneGroup<kRegs>&, int);

// Modes 1..7, and at 0 the state-variable modes mixed; off never reaches the lanes.
template <int kRegs>
constexpr LaneRoutine<kRegs> kLaneRoutines[VoiceFilter::kModeCount] = {
    svfMixedLanes<kRegs>,
    svfLanes<kRegs, SvfOutput::low>,
    svfLanes<kRegs, SvfOutput::band>,
    svfLanes<kRegs, SvfOutput::high>,
    svfLanes<kRegs, SvfOutput::notch>,
    svfLanes<kRegs, SvfOutput::all>,
    ladderLanes<kRegs>,
    ladderLanes<kRegs>,
};

template <int kRegs>
void runGroup(int mode, const FilterJob* const* jobs, int used, int count) {
  LaneGroup<kRegs> g;
  g.used = used;
  int lastPaired = -1;
  bool finishing = false;
  for (int j = 0; j < LaneGroup<kRegs>::kWidth; ++j) {
    const FilterJob& job = *jobs[j < used ? j : used - 1];
    g.filter[j] = job.filter;
    g.then[j] = job.then;
    g.finish[j] = job.finish;
    g.in[j] = job.in;
    g.out[j] = job.out;
    if (job.then != nullptr) lastPaired = j;
    finishing |= job.finish != nullptr;
  }
  if (lastPaired >= 0 || finishing) {
    svfFinalGroup<kRegs>(g, lastPaired, finishing, count);
    return;
  }
  kLaneRoutines<kRegs>[mode](g, count);
}

}  // namespace

void renderFilterLanes(int mode, const FilterJob* const* jobs, int used, int count) {
  // As few registers as hold the chains.
  static_assert(kMaxLanes == 4 * lanes::kPerReg);
  switch ((used - 1) / lanes::kPerReg) {
    case 0:
      runGroup<1>(mode, jobs, used, count);
      break;
    case 1:
      runGroup<2>(mode, jobs, used, count);
      break;
    case 2:
      runGroup<3>(mode, jobs, used, count);
      break;
    default:
      runGroup<4>(mode, jobs, used, count);
      break;
  }
}

}  // namespace kqx::KQX_LANES_ISA
#endif
