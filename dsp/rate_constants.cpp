#include "dsp/rate_constants.h"

#include <algorithm>
#include <cmath>

#include "dsp/numeric.h"
#include "dsp/sincos.h"
#include "dsp/sine.h"
#include "dsp/synth_constants.h"

namespace kqx {

RateConstants makeRateConstants(int sampleRate) {
  const float sr = static_cast<float>(sampleRate);
  RateConstants r{};
  r.pitchScale = 261.6255798f * 2147483648.0f / sr;
  r.rateScale = 44100.0f / sr;
  const float w0 = kTwoPi * 150.0f / sr;
  r.boostSin = sinF(w0);
  r.boostCos = cosF(w0);
  r.dcCoefficient = 1.0f - 126.0f / sr;
  // 128.5 at 44100 Hz rounds to the even 128. The clamp keeps a rate outside 1..96000 Hz from
  // overrunning the work buffers or stalling the render loop with an empty block.
  r.blockSize = std::clamp(roundToInt(sr * 128.0f / 44100.0f + 0.5f), 1, kMaxBlockSize);
  r.blockReciprocal = 1.0f / static_cast<float>(r.blockSize);
  return r;
}

}  // namespace kqx
