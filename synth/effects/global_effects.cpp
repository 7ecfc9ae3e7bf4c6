#include "synth/effects/global_effects.h"

namespace kqx {

void GlobalEffects::reset(float* delayLeft, float* delayRight) {
  reverb.reset();
  delay.assign(delayLeft, delayRight, kGlobalDelayLength - 1);
  delay.reset();
  compressor.init();
  dcFilter.reset();
  cut = MasterCut{};
}

void GlobalEffects::set(const std::uint8_t* globalParams, const RateConstants& rates) {
  for (int i = 0; i < kGlobalParamsSize; ++i) params[i] = globalParams[i];
  reverb.set(&params[0], rates);
  delay.set(&params[4], rates);
  compressor.set(&params[13]);
  const float low = (params[11] + 1.0f) / 128.0f;
  const float high = (params[12] + 1.0f) / 128.0f;
  cut.lowCut = low * low;
  cut.highCut = high * high;
}

void GlobalEffects::render(float* mainMix, const float* reverbSend, const float* /*delaySend*/,
                           float* scratch, int n, const RateConstants& rates) {
  reverb.render(reverbSend, mainMix, n);
  dcFilter.renderStereo(mainMix, mainMix, n, rates.dcCoefficient);
  compressor.render(mainMix, n, scratch);
}

}  // namespace kqx
