#include "synth/effects/global_effects.h"

#include <algorithm>

#include "dsp/finite.h"
#include "dsp/patch_layout.h"

namespace kqx {
namespace {

// Frames of each run of the master filters and the compressor.
constexpr int kMasterRun = 8;

}  // namespace

void GlobalEffects::reset(float* delayLeft, float* delayRight) {
  reverb.reset();
  delay.assign(delayLeft, delayRight, kGlobalDelayLength - 1);
  delay.reset();
  compressor.reset();
  dcFilter.reset();
  cut.reset();
}

void GlobalEffects::set(const std::uint8_t* globalParams, const RateConstants& rates) {
  // Parameters are seven-bit; a larger byte from a damaged file would push the reverb's damping
  // and the master filters past 1 and make them diverge, so it reads as 127.
  for (int i = 0; i < kGlobalParamsSize; ++i) params[i] = std::min<int>(globalParams[i], 127);
  reverb.set(&params[globals::kReverb], rates);
  delay.set(&params[globals::kDelay], rates);
  compressor.set(&params[globals::kCompressor]);
  cut.set(params[globals::kLowCut], params[globals::kHighCut]);
}

void GlobalEffects::render(float* mainMix, const float* reverbSend, const float* delaySend,
                           float* scratch, int n, const RateConstants& rates) {
  // The tails join the mix before the master filters, so they are cut and compressed with it.
  reverb.render(reverbSend, mainMix, n);
  delay.renderGlobal(delaySend, mainMix, n);
  // The master filters and the compressor, each a recursion over the frames, in short runs one
  // after the other, so that the processor overlaps the three chains.
  for (int at = 0; at < n; at += kMasterRun) {
    const int count = n - at < kMasterRun ? n - at : kMasterRun;
    float* const frames = mainMix + 2 * at;
    dcFilter.renderStereo(frames, frames, count, rates.dcCoefficient);
    cut.render(frames, count);
    compressor.render(frames, count, scratch);
  }
  containNonFinite(mainMix, n);
}

void GlobalEffects::containNonFinite(float* mainMix, int n) {
  if (reverb.finite() && dcFilter.finite() && cut.finite() && compressor.finite() &&
      blockFinite(mainMix, 2 * n)) {
    return;
  }
  reverb.clearTail();
  delay.reset();
  dcFilter.reset();
  cut.clearStates();
  compressor.clearState();
  std::fill_n(mainMix, 2 * n, 0.0f);
}

}  // namespace kqx
