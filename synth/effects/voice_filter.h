// The resonant filter of voices and of the distortion's filter modes: a bypass, five outputs of a
// two-times oversampled state-variable filter, and the low and high outputs of a two-times
// oversampled four-stage ladder with cubic soft clipping.
#pragma once

#include <cstdint>

#include "dsp/rate_constants.h"

namespace kqx {

struct VoiceFilter {
  // 0 off, 1 low, 2 band, 3 high, 4 notch, 5 all (state-variable), 6 ladderLow, 7 ladderHigh.
  std::int32_t mode;
  float svfFreq;         // F, 2^-10 .. 1 at 44100 Hz
  float svfDamp;         // Q = 1 - resonance/128
  float ladderDecay;     // 1 - 2P
  float ladderGain;      // P
  float ladderFeedback;  // K
  float svfLow;
  float svfBand;
  float ladder[5];      // previous input, then the four stage outputs
  std::int32_t stride;  // bytes between samples: 4 mono, 8 for one side of a stereo buffer

  static constexpr std::int32_t kModeCount = 8;

  void reset();
  // True when neither family's state holds an infinity or a NaN. The states keep any such value
  // once it is in, so after a render this tells whether any sample of it went non-finite.
  bool finite() const;
  // Patch-scale mode, cutoff and resonance; a mode outside 0..7 acts as off.
  void set(float filterMode, float cutoff, float resonance, const RateConstants& rates);
  // in and out may be the same buffer.
  void render(const float* in, float* out, int count);
};

}  // namespace kqx
