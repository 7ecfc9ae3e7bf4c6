// DC chains side by side in SIMD lanes. Compiled once per instruction set (lane_kernels.h).
#include "dsp/lane_kernels.h"
#include "dsp/lanes.h"
#include "dsp/synth_constants.h"
#include "synth/effects/dc_filter.h"
#include "synth/effects/dc_filter_step.h"

#if defined(__SSE2__)
namespace kqx::KQX_LANES_ISA {
namespace {

using dc_steps::step;

// Whether the chains are the two sides of interleaved stereo buffers, left then right.
bool stereoPairs(const DcChain* chains, int used, int stride) {
  if (stride != 2 || used % 2 != 0) return false;
  for (int j = 0; j < used; j += 2) {
    if (chains[j + 1].samples != chains[j].samples + 1) return false;
  }
  return true;
}

// A chain's state in lanes, read from and written back to its record.
template <int kRegs>
struct LaneStates {
  using V = lanes::Lanes<kRegs>;
  V previousInput, previousOutput;

  // A chain without a state (a lane with no second filter) starts from zeros.
  LaneStates(const DcChain* chains, const int* record) {
    float x1[V::kWidth], y1[V::kWidth];
    for (int j = 0; j < V::kWidth; ++j) {
      const DcChain& chain = chains[record[j]];
      x1[j] = chain.previousInput != nullptr ? *chain.previousInput : 0.0f;
      y1[j] = chain.previousOutput != nullptr ? *chain.previousOutput : 0.0f;
    }
    previousInput = lanes::fromArray<kRegs>(x1);
    previousOutput = lanes::fromArray<kRegs>(y1);
  }

  [[gnu::always_inline]] V operator()(V x, V c, V offset) {
    previousOutput = step(x, previousInput, previousOutput, c, offset);
    previousInput = x;
    return previousOutput;
  }

  void store(const DcChain* chains, int used) const {
    float x1[V::kWidth], y1[V::kWidth];
    lanes::toArray(previousInput, x1);
    lanes::toArray(previousOutput, y1);
    for (int j = 0; j < used; ++j) {
      if (chains[j].previousInput == nullptr) continue;
      *chains[j].previousInput = x1[j];
      *chains[j].previousOutput = y1[j];
    }
  }
};

// Lanes past `used` repeat lane 0's chain (stereo pairs: pair 0's): they compute its values and
// store exactly what it stores; only the used lanes' states are written back. With kTwice each
// sample goes through `then`'s filter right after its chain's, in the lanes whose `then` has a
// state; the other lanes run it too, on a state that is never stored, and keep the first output.
template <int kRegs, bool kTwice>
void renderLanes(const DcChain* chains, const DcChain* then, int used, int count, int stride,
                 float coefficient) {
  using V = lanes::Lanes<kRegs>;
  constexpr int kWidth = V::kWidth;
  const bool pairs = stereoPairs(chains, used, stride);
  float* b[kWidth];
  int record[kWidth];
  for (int j = 0; j < kWidth; ++j) {
    record[j] = j < used ? j : (pairs ? j % 2 : 0);
    b[j] = chains[record[j]].samples;
  }
  const V c = lanes::splat<kRegs>(coefficient);
  const V offset = lanes::splat<kRegs>(kDenormalOffset);
  LaneStates<kRegs> first(chains, record);
  LaneStates<kRegs> second(kTwice ? then : chains, record);
  float hasSecond[kWidth];
  for (int j = 0; j < kWidth; ++j) {
    hasSecond[j] = kTwice && then[record[j]].previousInput != nullptr ? 1.0f : 0.0f;
  }
  const lanes::LaneMask<kRegs> twice = lanes::fromArray<kRegs>(hasSecond) != 0.0f;
  const auto filter = [&](V x) __attribute__((always_inline)) {
    const V y = first(x, c, offset);
    if constexpr (kTwice) return lanes::select(twice, second(y, c, offset), y);
    return y;
  };
  int k = 0;
  // Stretches of samples, loaded and stored as rows (or four frames): all loads of a group come
  // before its stores, and a repeated lane stores what the lane it repeats stores.
  if (stride == 1) {
    lanes::runColumns<kRegs>(b, b, count, filter);
    k = count;
  } else if (pairs) {
    float* frames[kWidth / 2];
    for (int i = 0; i < kWidth / 2; ++i) frames[i] = b[2 * i];
    for (; k + 4 <= count; k += 4) {
      V x[4];
      lanes::loadFrameColumns<kRegs>(frames, k, x);
      for (int t = 0; t < 4; ++t) x[t] = filter(x[t]);
      lanes::storeFrameColumns<kRegs>(frames, k, x);
    }
  }
  for (int at = k * stride; k < count; ++k, at += stride) {
    float y[kWidth];
    lanes::toArray(filter(lanes::gatherSample<kRegs>(b, at)), y);
    for (int j = 0; j < kWidth; ++j) b[j][at] = y[j];
  }
  first.store(chains, used);
  if constexpr (kTwice) second.store(then, used);
}

template <int kRegs>
void renderGroup(const DcChain* chains, const DcChain* then, int used, int count, int stride,
                 float coefficient) {
  if (then != nullptr) {
    renderLanes<kRegs, true>(chains, then, used, count, stride, coefficient);
  } else {
    renderLanes<kRegs, false>(chains, nullptr, used, count, stride, coefficient);
  }
}

}  // namespace

void renderDcLanes(const DcChain* chains, const DcChain* then, int used, int count, int stride,
                   float coefficient) {
  // As few registers as hold the chains.
  static_assert(kMaxLanes == 4 * lanes::kPerReg);
  switch ((used - 1) / lanes::kPerReg) {
    case 0:
      renderGroup<1>(chains, then, used, count, stride, coefficient);
      break;
    case 1:
      renderGroup<2>(chains, then, used, count, stride, coefficient);
      break;
    case 2:
      renderGroup<3>(chains, then, used, count, stride, coefficient);
      break;
    default:
      renderGroup<4>(chains, then, used, count, stride, coefficient);
      break;
  }
}

}  // namespace kqx::KQX_LANES_ISA
#endif
