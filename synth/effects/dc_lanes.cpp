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

// Lanes past `used` repeat lane 0's chain (stereo pairs: pair 0's): they compute its values and
// store exactly what it stores; only the used lanes' states are written back.
template <int kRegs>
void renderLanes(const DcChain* chains, int used, int count, int stride, float coefficient) {
  using V = lanes::Lanes<kRegs>;
  constexpr int kWidth = V::kWidth;
  const bool pairs = stereoPairs(chains, used, stride);
  float* b[kWidth];
  float x1[kWidth], y1[kWidth];
  for (int j = 0; j < kWidth; ++j) {
    const DcChain& chain = chains[j < used ? j : (pairs ? j % 2 : 0)];
    b[j] = chain.samples;
    x1[j] = *chain.previousInput;
    y1[j] = *chain.previousOutput;
  }
  const V c = lanes::splat<kRegs>(coefficient);
  const V offset = lanes::splat<kRegs>(kDenormalOffset);
  V previousInput = lanes::fromArray<kRegs>(x1);
  V previousOutput = lanes::fromArray<kRegs>(y1);
  const auto run = [&](V(&x)[4], V(&y)[4]) __attribute__((always_inline)) {
    for (int t = 0; t < 4; ++t) {
      previousOutput = step(x[t], previousInput, previousOutput, c, offset);
      previousInput = x[t];
      y[t] = previousOutput;
    }
  };
  int k = 0;
  // Stretches of samples, loaded and stored as rows (or four frames): all loads of a group come
  // before its stores, and a repeated lane stores what the lane it repeats stores.
  if (stride == 1) {
    lanes::runColumns<kRegs>(
        b, b, count, [&](V x) __attribute__((always_inline)) {
          previousOutput = step(x, previousInput, previousOutput, c, offset);
          previousInput = x;
          return previousOutput;
        });
    k = count;
  } else if (pairs) {
    float* frames[kWidth / 2];
    for (int i = 0; i < kWidth / 2; ++i) frames[i] = b[2 * i];
    for (; k + 4 <= count; k += 4) {
      V x[4], y[4];
      lanes::loadFrameColumns<kRegs>(frames, k, x);
      run(x, y);
      lanes::storeFrameColumns<kRegs>(frames, k, y);
    }
  }
  for (int at = k * stride; k < count; ++k, at += stride) {
    const V x = lanes::gatherSample<kRegs>(b, at);
    previousOutput = step(x, previousInput, previousOutput, c, offset);
    previousInput = x;
    float y[kWidth];
    lanes::toArray(previousOutput, y);
    for (int j = 0; j < kWidth; ++j) b[j][at] = y[j];
  }
  lanes::toArray(previousInput, x1);
  lanes::toArray(previousOutput, y1);
  for (int j = 0; j < used; ++j) {
    *chains[j].previousInput = x1[j];
    *chains[j].previousOutput = y1[j];
  }
}

}  // namespace

void renderDcLanes(const DcChain* chains, int used, int count, int stride, float coefficient) {
  // As few registers as hold the chains.
  static_assert(kMaxLanes == 4 * lanes::kPerReg);
  switch ((used - 1) / lanes::kPerReg) {
    case 0:
      renderLanes<1>(chains, used, count, stride, coefficient);
      break;
    case 1:
      renderLanes<2>(chains, used, count, stride, coefficient);
      break;
    case 2:
      renderLanes<3>(chains, used, count, stride, coefficient);
      break;
    default:
      renderLanes<4>(chains, used, count, stride, coefficient);
      break;
  }
}

}  // namespace kqx::KQX_LANES_ISA
#endif
