// The non-linear stage of voices (mono) and channel strips (stereo): overdrive, clipper, bit
// crusher, decimator and filter modes. Not built yet: render passes its input through unchanged.
#pragma once

#include <cstdint>

#include "synth/effects/voice_filter.h"
#include "synth/rate_constants.h"

namespace kqx {

struct Distortion {
  std::int32_t mode;  // 0..11
  float inGain;
  float outScale;
  float bias;
  float crushGain;
  std::int32_t crushFactor;
  std::int32_t crushXor;
  std::uint32_t holdPhase;
  std::uint32_t holdStep;
  float holdLeft;
  float holdRight;
  VoiceFilter filterA;  // mono, or left side
  VoiceFilter filterB;  // right side

  void reset();
  // Patch-scale distMode, distInGain, distParam1, distParam2.
  void set(float distMode, float distInGain, float param1, float param2,
           const RateConstants& rates);
  void renderMono(const float* in, float* out, int count);
  void renderStereo(const float* in, float* out, int frames);
};

}  // namespace kqx
