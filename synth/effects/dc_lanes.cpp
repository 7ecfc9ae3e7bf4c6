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

// Lanes past `used` repeat lane 0's chain: they compute lane 0's values and store exactly what
// lane 0 stores; only the used lanes' states are written back.
template <int kRegs>
void renderLanes(const DcChain* chains, int used, int count, int stride, float coefficient) {
  using V = lanes::Lanes<kRegs>;
  constexpr int kWidth = V::kWidth;
  float* b[kWidth];
  float x1[kWidth], y1[kWidth];
  for (int j = 0; j < kWidth; ++j) {
    const DcChain& chain = chains[j < used ? j : 0];
    b[j] = chain.samples;
    x1[j] = *chain.previousInput;
    y1[j] = *chain.previousOutput;
  }
  const V c = lanes::splat<kRegs>(coefficient);
  const V offset = lanes::splat<kRegs>(kDenormalOffset);
  V previousInput = lanes::fromArray<kRegs>(x1);
  V previousOutput = lanes::fromArray<kRegs>(y1);
  int k = 0;
  if (stride == 1) {
    // Four samples at a time, loaded and stored as rows: all loads of a group come before its
    // stores, and a repeated lane stores what lane 0 stores.
    for (; k + 4 <= count; k += 4) {
      V x[4], y[4];
      lanes::loadColumns<kRegs>(b, k, x);
      for (int t = 0; t < 4; ++t) {
        previousOutput = step(x[t], previousInput, previousOutput, c, offset);
        previousInput = x[t];
        y[t] = previousOutput;
      }
      lanes::storeColumns<kRegs>(b, k, y);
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
