// The global reverb: per side four damped combs in parallel, then two all-passes in series and a
// one-pole low cut, fed by the mono reverb send and added into the main mix.
#pragma once

#include <cstdint>

#include "dsp/rate_constants.h"

namespace kqx {

// Ring lengths in samples, the same at every sample rate: combs 1..4, then all-passes 1..2.
inline constexpr int kReverbLeftLengths[6] = {1309, 1635, 1811, 1926, 220, 74};
inline constexpr int kReverbRightLengths[6] = {1327, 1631, 1833, 1901, 205, 77};

struct Reverb {
  float gains[6];  // combs 1..4, all-passes 1..2
  float inputGain;
  float damping;  // comb low-pass coefficient; 0 freezes the comb states
  float lowCutCoefficient;
  // Everything from here on is the tail, which the underflow reset clears.
  std::int32_t positions[12];  // left combs, left all-passes, right combs, right all-passes
  float combStates[8];         // left combs 1..4, right combs 1..4
  float lowCutStates[2];       // left, right
  float leftComb1[kReverbLeftLengths[0]], leftComb2[kReverbLeftLengths[1]];
  float leftComb3[kReverbLeftLengths[2]], leftComb4[kReverbLeftLengths[3]];
  float leftAllPass1[kReverbLeftLengths[4]], leftAllPass2[kReverbLeftLengths[5]];
  float rightComb1[kReverbRightLengths[0]], rightComb2[kReverbRightLengths[1]];
  float rightComb3[kReverbRightLengths[2]], rightComb4[kReverbRightLengths[3]];
  float rightAllPass1[kReverbRightLengths[4]], rightAllPass2[kReverbRightLengths[5]];

  void reset();
  // reverbTime, reverbHighCut, reverbLowCut, reverbVolume (patch scale). Keeps the tail.
  void set(const float* p, const RateConstants& rates);
  // Adds the reverb of n send samples (mono) to n frames of the main mix (stereo). Clears the
  // tail when any of its arithmetic underflowed in the block.
  void render(const float* send, float* mainMix, int n);
  // The same, with the underflow decided from the operands rather than read from the exception
  // flags; render does this where the target has no flags (KQX_FP_FLAGS 0).
  void renderComputingUnderflow(const float* send, float* mainMix, int n);
  // Positions, comb and low-cut states and rings to zero; gains and coefficients stay.
  void clearTail();
  // True when the comb and low-cut states are finite. Every sample of the send and of the rings
  // passes through a comb or a low-cut state, which keeps a non-finite value once it is in.
  bool finite() const;

 private:
  template <bool kComputed>
  void renderBlock(const float* send, float* mainMix, int n);
  // renderBlock's arithmetic for at most kChunk samples, the eight combs side by side in lanes
  // and each stage over the chunk's samples; the caller reads the underflow flag.
  void renderChunk(const float* send, float* mainMix, int n);
  static constexpr int kChunk = 64;  // below every ring's length
};

}  // namespace kqx
