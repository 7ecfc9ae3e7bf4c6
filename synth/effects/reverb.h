// The global reverb: four damped combs and two all-passes per side, fed by the mono reverb send
// and added into the main mix. Not built yet: render adds nothing.
#pragma once

#include <cstdint>

#include "synth/rate_constants.h"

namespace kqx {

struct Reverb {
  float gains[6];  // combs 1..4, all-passes 1..2
  float inputGain;
  float damping;
  float lowCutCoefficient;
  std::int32_t positions[12];  // left combs, left all-passes, right combs, right all-passes
  float combStates[8];
  float lowCutStates[2];
  float leftComb1[1309], leftComb2[1635], leftComb3[1811], leftComb4[1926];
  float leftAllPass1[220], leftAllPass2[74];
  float rightComb1[1327], rightComb2[1631], rightComb3[1833], rightComb4[1901];
  float rightAllPass1[205], rightAllPass2[77];

  void reset();
  // reverbTime, reverbHighCut, reverbLowCut, reverbVolume.
  void set(const float* p, const RateConstants& rates);
  void render(const float* send, float* mainMix, int n);
};

}  // namespace kqx
