// One of a voice's three oscillators. It writes into the voice buffer by adding, replacing or
// ring-multiplying, according to its waveform. The waveforms are not built yet: render leaves
// the voice buffer as it is.
#pragma once

#include <cstdint>

#include "synth/rate_constants.h"

namespace kqx {

struct Oscillator {
  std::int32_t mode;             // waveform 0..7, low three bits
  std::int32_t ringMod;          // lowest bit set: multiply the voice buffer
  std::uint32_t phase;           // 2^32 = one cycle
  std::int32_t phaseStep;        // per sample, added modulo 2^32
  std::uint32_t shapeThreshold;  // tri-saw and pulse breakpoint on the 2^32 cycle
  float noiseFreq;
  float noiseDamp;
  std::uint32_t noiseSeed;
  float gain;
  float noiseLow;
  float noiseBand;
  float basePitch;    // note + voice transpose, semitones; written by the voice
  float pitchOffset;  // oscillator transpose + detune, semitones

  void reset(int index);
  // p: oscMode, oscRingMod, oscTranspose, oscDetune, oscShape, oscLevel.
  void set(const float* p, const RateConstants& rates);
  void updatePitch(const RateConstants& rates);
  // busA and busB: the stereo buses of the current block, for the bus-input waveforms.
  void render(float* buffer, int n, const float* busA, const float* busB);
};

}  // namespace kqx
