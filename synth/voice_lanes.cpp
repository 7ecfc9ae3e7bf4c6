// The voices' output stage in SIMD lanes: amplitude ramps side by side, and the pan and sum of
// one voice vectorized over time. Compiled once per instruction set (lane_kernels.h).
#include "dsp/lane_kernels.h"
#include "dsp/lanes.h"
#include "dsp/synth_constants.h"
#include "synth/voice.h"

#if defined(__SSE2__)
namespace kqx::KQX_LANES_ISA {
namespace {

// Lanes past `used` repeat lane 0: they scale lane 0's samples by lane 0's ramp and store exactly
// what lane 0 stores; only the used lanes' amplitudes are written back.
template <int kRegs>
void rampLanes(const VoiceBlock* blocks, int used, int n) {
  using V = lanes::Lanes<kRegs>;
  constexpr int kWidth = V::kWidth;
  float* b[kWidth];
  float amp[kWidth], step[kWidth];
  for (int j = 0; j < kWidth; ++j) {
    const VoiceBlock& block = blocks[j < used ? j : 0];
    b[j] = block.signal;
    amp[j] = block.voice->amp;
    step[j] = block.voice->ampStep;
  }
  V a = lanes::fromArray<kRegs>(amp);
  const V s = lanes::fromArray<kRegs>(step);
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    V x[4];
    lanes::loadColumns<kRegs>(b, k, x);
    for (int t = 0; t < 4; ++t) {
      x[t] = x[t] * a;
      a = a + s;
    }
    lanes::storeColumns<kRegs>(b, k, x);
  }
  for (; k < n; ++k) {
    float y[kWidth];
    lanes::toArray(lanes::gatherSample<kRegs>(b, k) * a, y);
    a = a + s;
    for (int j = 0; j < kWidth; ++j) b[j][k] = y[j];
  }
  lanes::toArray(a, amp);
  for (int j = 0; j < used; ++j) blocks[j].voice->amp = amp[j];
}

}  // namespace

void renderRampLanes(const VoiceBlock* blocks, int used, int n) {
  static_assert(kMaxLanes == 4 * lanes::kPerReg);
  switch ((used - 1) / lanes::kPerReg) {
    case 0:
      rampLanes<1>(blocks, used, n);
      break;
    case 1:
      rampLanes<2>(blocks, used, n);
      break;
    case 2:
      rampLanes<3>(blocks, used, n);
      break;
    default:
      rampLanes<4>(blocks, used, n);
      break;
  }
}

void panIntoChannel(const float* voice, float* channel, float left, float right, int n) {
  using namespace lanes;
  constexpr int kStep = kPerReg;
  const Reg l = regSplat(left);
  const Reg r = regSplat(right);
  const Reg offset = regSplat(kDenormalOffset);
  int k = 0;
  for (; k + kStep <= n; k += kStep) {
    const Reg s = regLoad(voice + k);
    Reg low, high;
    lanes::interleave(regAdd(regMul(s, l), offset), regAdd(regMul(s, r), offset), low, high);
    float* const out = channel + 2 * k;
    regStore(out, regAdd(regLoad(out), low));
    regStore(out + kStep, regAdd(regLoad(out + kStep), high));
  }
  for (; k < n; ++k) {
    const float s = voice[k];
    channel[2 * k] = channel[2 * k] + (s * left + kDenormalOffset);
    channel[2 * k + 1] = channel[2 * k + 1] + (s * right + kDenormalOffset);
  }
}

}  // namespace kqx::KQX_LANES_ISA
#endif
