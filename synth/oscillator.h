// One of a voice's three oscillators: off, tri-saw, pulse, sine, filtered noise, FM sine, or the
// signal of bus A or B. It adds to, replaces or ring-multiplies the voice buffer, according to
// its waveform. Tri-saw and pulse are the exact mean of the ideal waveform over each sample's
// phase interval, which keeps their aliases low.
#pragma once

#include <cstdint>

#include "dsp/rate_constants.h"

namespace kqx {

struct Oscillator {
  std::int32_t mode;             // waveform 0..7, low three bits
  std::int32_t ringMod;          // lowest bit set: multiply the voice buffer
  std::uint32_t phase;           // 2^32 = one cycle
  std::int32_t phaseStep;        // per sample, added modulo 2^32; at most half a cycle
  std::uint32_t shapeThreshold;  // tri-saw and pulse breakpoint on the 2^32 cycle
  float noiseFreq;               // state-variable filter frequency coefficient
  float noiseDamp;               // its damping, 1 at shape 0 down to 0 at shape 128
  std::uint32_t noiseSeed;
  float gain;
  float noiseLow;
  float noiseBand;
  float basePitch;    // note + voice transpose, semitones; written by the voice
  float pitchOffset;  // oscillator transpose + detune, semitones

  // Zeroes the phase and the noise filter and restores the noise seed of oscillator 0, 1 or 2.
  void reset(int index);
  // p: oscMode, oscRingMod, oscTranspose, oscDetune, oscShape, oscLevel (0..128, or a stored
  // byte up to 255). Runs updatePitch.
  void set(const float* p, const RateConstants& rates);
  // phaseStep from basePitch + pitchOffset: all a change of basePitch alone needs.
  void updatePitch(const RateConstants& rates);
  // n samples in place in buffer. busA and busB: n interleaved stereo frames of the current
  // block, read by the bus-input waveforms only.
  void render(float* buffer, int n, const float* busA, const float* busB);
};

// One oscillator's share of a batch: the oscillator and the voice buffer it renders into.
struct OscillatorJob {
  Oscillator* oscillator;
  float* buffer;
};

// Does jobs[j].oscillator->render(jobs[j].buffer, n, busA, busB) for every job. Sine, FM sine,
// tri-saw and pulse oscillators render several samples at once in SIMD lanes, noise oscillators
// run side by side in lanes, each lane doing exactly what render does; the bus inputs render
// one by one. No two jobs may share an oscillator or a buffer.
void renderOscillatorBatch(const OscillatorJob* jobs, int jobCount, int n, const float* busA,
                           const float* busB);

}  // namespace kqx
