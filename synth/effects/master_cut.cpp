/*
 * Turns two parameters into squared one-pole coefficients and filters the mix, the low cut's
 * output feeding the high cut; states carry over between calls, so consecutive runs join up.
 */
#include "synth/effects/master_cut.h"

namespace kqx {

void MasterCut::set(float lowCutParam, float highCutParam) {
  // The + 1 keeps the coefficient above zero: parameter 0 gives 1/16384, 127 exactly 1.
  const float low = (lowCutParam + 1.0f) / 128.0f;
  const float high = (highCutParam + 1.0f) / 128.0f;
  lowCut = low * low;
  highCut = high * high;
}

void MasterCut::render(float* frames, int n) {
  float lowL = lowLeft;
  float lowR = lowRight;
  // The high cut's states stay frozen here and resume from their old values once highCut drops
  // below 1.
  if (highCut == 1.0f) {
    // Bypassed rather than run at 1.0, which would round the signal through the state.
    for (int k = 0; k < n; ++k) {
      const float tL = frames[2 * k] - lowL;
      const float tR = frames[2 * k + 1] - lowR;
      lowL = lowL + tL * lowCut;
      lowR = lowR + tR * lowCut;
      frames[2 * k] = tL;
      frames[2 * k + 1] = tR;
    }
  } else {
    float highL = highLeft;
    float highR = highRight;
    for (int k = 0; k < n; ++k) {
      const float tL = frames[2 * k] - lowL;
      const float tR = frames[2 * k + 1] - lowR;
      lowL = lowL + tL * lowCut;
      lowR = lowR + tR * lowCut;
      highL = highL + (tL - highL) * highCut;
      highR = highR + (tR - highR) * highCut;
      frames[2 * k] = highL;
      frames[2 * k + 1] = highR;
    }
    highLeft = highL;
    highRight = highR;
  }
  lowLeft = lowL;
  lowRight = lowR;
}

}  // namespace kqx
