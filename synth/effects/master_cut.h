// The master low and high cut: a one-pole high-pass whose difference signal then runs through a
// one-pole low-pass, on the stereo main mix in place.
#pragma once

#include "dsp/finite.h"

namespace kqx {

struct MasterCut {
  float lowCut;  // ((lowCut byte + 1) / 128)^2, not scaled by the sample rate
  float lowLeft;
  float lowRight;
  float highCut;  // ((highCut byte + 1) / 128)^2; exactly 1.0 bypasses the high cut
  float highLeft;
  float highRight;

  void reset() { *this = MasterCut{}; }
  // The four states to zero; the coefficients stay.
  void clearStates() { lowLeft = lowRight = highLeft = highRight = 0.0f; }
  bool finite() const { return allFinite(lowLeft, lowRight, highLeft, highRight); }
  // lowCut and highCut on the patch scale; the states are kept.
  void set(float lowCutParam, float highCutParam);
  void render(float* frames, int n);
};

}  // namespace kqx
