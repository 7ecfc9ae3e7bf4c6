// The modulated stereo delay: chorus/flanger of each channel strip and the global delay. A
// triangle LFO sweeps both read positions; the right side's LFO runs ahead by phaseOffset. Its
// two rings live in the Synth instance and are assigned at SynthInit.
#pragma once

#include <cstdint>

#include "dsp/rate_constants.h"

namespace kqx {

struct ModDelay {
  float* bufferLeft;
  float* bufferRight;
  std::int32_t mask;  // ring length - 1: 2047 for a channel, 32767 for the global delay
  std::int32_t writePos;
  std::int32_t delayLeft;  // base delays, samples
  std::int32_t delayRight;
  std::uint32_t lfoPhase;  // 2^32 = one cycle
  std::uint32_t lfoStep;
  std::uint32_t phaseOffset;
  std::uint32_t depth;  // samples, 0..1023 (up to 2038 from an unmodulated byte)
  float feedback;
  float dry;
  float wet;

  void assign(float* left, float* right, int ringMask);
  void reset();
  // Seven patch-scale values in chorusAmount order.
  void set(const float* p, const RateConstants& rates);
  // The channel chorus, stereo interleaved in place. Does nothing at all while wet is 0.
  void renderChorus(float* frames, int n);
  // The global delay: reads the mono delay send, adds its output to the main mix (stereo), with
  // no direct signal. Does nothing at all while wet is 0.
  void renderGlobal(const float* send, float* mainMix, int n);
};

}  // namespace kqx
