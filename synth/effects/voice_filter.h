// The resonant filter of voices and of the distortion's filter modes: a bypass, a two-times
// oversampled state-variable filter and a four-stage ladder. Not built yet: render passes its
// input through unchanged.
#pragma once

#include <cstdint>

#include "synth/rate_constants.h"

namespace kqx {

struct VoiceFilter {
  std::int32_t mode;  // 0 off, 1..5 state-variable outputs, 6 and 7 ladder outputs
  float svfFreq;
  float svfDamp;
  float ladderDecay;  // 1 - 2P
  float ladderGain;   // P
  float ladderFeedback;
  float svfLow;
  float svfBand;
  float ladder[5];      // previous input, then the four stage outputs
  std::int32_t stride;  // bytes between samples: 4 mono, 8 for one side of a stereo buffer

  void reset();
  // Patch-scale mode, cutoff and resonance.
  void set(float filterMode, float cutoff, float resonance, const RateConstants& rates);
  // in and out may be the same buffer.
  void render(const float* in, float* out, int count);
};

}  // namespace kqx
