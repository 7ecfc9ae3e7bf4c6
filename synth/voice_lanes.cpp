// The voices' output stage in SIMD lanes: DC filters and amplitude ramps side by side, and the
// pan and sum of one voice vectorized over time. Compiled once per instruction set
// (lane_kernels.h).
#include "dsp/lane_kernels.h"
#include "dsp/lanes.h"
#include "dsp/synth_constants.h"
#include "synth/effects/dc_filter_step.h"
#include "synth/voice.h"

#if defined(__SSE2__)
namespace kqx::KQX_LANES_ISA {
namespace {

// The DC filter and then the ramp, in one pass: the filter's output goes to the ramp in
// registers, and the buffer holds only the ramped samples afterwards. Lanes past `used` repeat
// lane 0: they compute lane 0's samples and store exactly what lane 0 stores; only the used
// lanes' states are written back.
template <int kRegs>
void dcRampLanes(const VoiceBlock* blocks, int used, int n, float coefficient) {
  using V = lanes::Lanes<kRegs>;
  constexpr int kWidth = V::kWidth;
  float* b[kWidth];
  float amp[kWidth], step[kWidth], x1[kWidth], y1[kWidth];
  for (int j = 0; j < kWidth; ++j) {
    const VoiceBlock& block = blocks[j < used ? j : 0];
    b[j] = block.signal;
    amp[j] = block.voice->amp;
    step[j] = block.voice->ampStep;
    x1[j] = block.voice->dcFilter.previousInputLeft;
    y1[j] = block.voice->dcFilter.previousOutputLeft;
  }
  V a = lanes::fromArray<kRegs>(amp);
  const V s = lanes::fromArray<kRegs>(step);
  V previousInput = lanes::fromArray<kRegs>(x1);
  V previousOutput = lanes::fromArray<kRegs>(y1);
  const V c = lanes::splat<kRegs>(coefficient);
  const V offset = lanes::splat<kRegs>(kDenormalOffset);
  const auto sample = [&](V x) __attribute__((always_inline)) {
    previousOutput = dc_steps::step(x, previousInput, previousOutput, c, offset);
    previousInput = x;
    const V y = previousOutput * a;
    a = a + s;
    return y;
  };
  lanes::runColumns<kRegs>(b, b, n, sample);
  lanes::toArray(a, amp);
  lanes::toArray(previousInput, x1);
  lanes::toArray(previousOutput, y1);
  for (int j = 0; j < used; ++j) {
    SynthVoice& v = *blocks[j].voice;
    v.amp = amp[j];
    v.dcFilter.previousInputLeft = x1[j];
    v.dcFilter.previousOutputLeft = y1[j];
  }
}

}  // namespace

void renderDcRampLanes(const VoiceBlock* blocks, int used, int n, float coefficient) {
  switch ((used - 1) / lanes::kPerReg) {
    case 0:
      dcRampLanes<1>(blocks, used, n, coefficient);
      break;
    case 1:
      dcRampLanes<2>(blocks, used, n, coefficient);
      break;
    case 2:
      dcRampLanes<3>(blocks, used, n, coefficient);
      break;
    default:
      dcRampLanes<4>(blocks, used, n, coefficient);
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
