// Filters side by side in SIMD lanes. Compiled once per instruction set (lane_kernels.h).
#include "dsp/lane_kernels.h"
#include "dsp/lanes.h"
#include "dsp/synth_constants.h"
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

// The filters of one group with their buffers. Lanes past `used` repeat lane 0: the same
// record, input and output, so they compute lane 0's values and their stores write exactly
// what lane 0 writes; only the used lanes' states are stored back. Four samples at a time are
// loaded as rows before any of them is stored, so a filter working in place reads its input.
template <int kRegs>
struct LaneGroup {
  static constexpr int kWidth = Lanes<kRegs>::kWidth;
  VoiceFilter* filter[kWidth];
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

// Each lane's mode as a mask: all ones where the lane's filter has `mode`.
template <int kRegs>
lanes::LaneMask<kRegs> modeIs(const LaneGroup<kRegs>& g, int mode) {
  float x[LaneGroup<kRegs>::kWidth];
  for (int j = 0; j < LaneGroup<kRegs>::kWidth; ++j) x[j] = g.filter[j]->mode == mode ? 1.0f : 0.0f;
  return fromArray<kRegs>(x) != 0.0f;
}

// State-variable filters of several outputs in one group, each lane taking its own filter's
// output. The recursion is what a group's time goes to, so one group of mixed outputs costs
// about what one group of a single output does.
template <int kRegs>
void svfMixedLanes(const LaneGroup<kRegs>& g, int count) {
  using V = Lanes<kRegs>;
  const V freq = g.gather([](VoiceFilter& f) -> float& { return f.svfFreq; });
  const V damp = g.gather([](VoiceFilter& f) -> float& { return f.svfDamp; });
  const V eps = splat<kRegs>(kDenormalOffset);
  const auto isLow = modeIs(g, 1), isBand = modeIs(g, 2), isHigh = modeIs(g, 3),
             isNotch = modeIs(g, 4);
  V low = g.gather([](VoiceFilter& f) -> float& { return f.svfLow; });
  V band = g.gather([](VoiceFilter& f) -> float& { return f.svfBand; });
  const auto step = [&](V x) __attribute__((always_inline)) {
    const V high = filter_steps::svfSteps(x, freq, damp, eps, low, band);
    return lanes::select(
        isLow, low,
        lanes::select(
            isBand, band,
            lanes::select(isHigh, high, lanes::select(isNotch, high + low, high + band + low))));
  };
  runColumns(g, count, step);
  g.scatter(low, [](VoiceFilter& f) -> float& { return f.svfLow; });
  g.scatter(band, [](VoiceFilter& f) -> float& { return f.svfBand; });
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
  const auto isHigh = modeIs(g, 7);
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
  for (int j = 0; j < LaneGroup<kRegs>::kWidth; ++j) {
    const FilterJob& job = *jobs[j < used ? j : 0];
    g.filter[j] = job.filter;
    g.in[j] = job.in;
    g.out[j] = job.out;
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
