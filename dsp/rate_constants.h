// Constants derived from the sample rate once per SynthInit and handed to every unit that scales
// a frequency or a time by it.
#pragma once

namespace kqx {

struct RateConstants {
  float pitchScale;  // phase step per sample at pitch 60 on a 2^32 cycle: 261.6255798 * 2^31 / sr
  float rateScale;   // 44100 / sr, for frequency coefficients tuned at 44100 Hz
  float boostSin;    // sin and cos of 2 pi 150 / sr, the bass boost's shelf frequency
  float boostCos;
  float dcCoefficient;  // 1 - 126 / sr, pole of every DC filter
  int blockSize;        // frames per block, 128 at 44100 Hz, at most kMaxBlockSize
  float blockReciprocal;
};

RateConstants makeRateConstants(int sampleRate);

}  // namespace kqx
