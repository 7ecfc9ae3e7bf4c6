// The non-linear stage of voices (mono) and channel strips (stereo): overdrive, clipper, bit
// crusher, decimator and seven filter modes on two VoiceFilters. The routine for a mode is
// chosen once per call from a table.
#pragma once

#include <cstdint>

#include "dsp/rate_constants.h"
#include "synth/effects/voice_filter.h"

namespace kqx {

struct Distortion {
  // 0 off, 1 overdrive, 2 clip, 3 bitCrush, 4 decimate, 5..11 filter modes 1..7.
  std::int32_t mode;
  float inGain;              // 2^((distInGain - 32)/16)
  float outScale;            // overdrive and clip
  float bias;                // added after the input gain: overdrive and clip
  float crushGain;           // pre-quantisation gain, input gain included
  std::int32_t crushFactor;  // re-expansion factor
  std::int32_t crushXor;     // bit-flip mask on the 16-bit sample
  std::uint32_t holdPhase;   // decimate: 2^32 = one held sample
  std::uint32_t holdStep;
  float holdLeft;
  float holdRight;
  VoiceFilter filterA;  // mono, or left side
  VoiceFilter filterB;  // right side

  static constexpr std::int32_t kModeCount = 12;

  void reset();
  // True when the held samples and both filters' states are finite.
  bool finite() const;
  // Patch-scale distMode, distInGain, distParam1, distParam2; a mode outside 0..11 acts as off.
  void set(float distMode, float distInGain, float param1, float param2,
           const RateConstants& rates);
  // in may equal out. The stereo form reads frames interleaved left/right pairs.
  void renderMono(const float* in, float* out, int count);
  void renderStereo(const float* in, float* out, int frames);
  // True when a render in place leaves the samples and the unit as they are.
  bool passesThrough() const;
};

}  // namespace kqx
