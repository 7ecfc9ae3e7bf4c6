/*
 * Feeds stereo frames to a libebur128 state and reads the measurements back. The constructor fixes
 * what is measured, frames then add up over any number of calls, and asking for the result does
 * not end the measurement. Without a state, frames are ignored and the result reads as silence.
 */
#include "tools/loudness_meter.h"

#include <algorithm>
#include <cmath>

namespace kqx {

LoudnessMeter::LoudnessMeter(int rate, unsigned extras) : extras_(extras) {
  int mode = EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK;
  if (extras & kMeterRange) mode |= EBUR128_MODE_LRA;
  if (extras & kMeterTruePeak) mode |= EBUR128_MODE_TRUE_PEAK;
  state_ = ebur128_init(2, unsigned(rate), mode);
}

LoudnessMeter::~LoudnessMeter() {
  if (state_ != nullptr) ebur128_destroy(&state_);
}

void LoudnessMeter::addFloat(const float* frames, std::size_t count) {
  if (state_ != nullptr && count > 0) ebur128_add_frames_float(state_, frames, count);
}

void LoudnessMeter::addS16(const std::int16_t* frames, std::size_t count) {
  if (state_ != nullptr && count > 0) ebur128_add_frames_short(state_, frames, count);
}

Loudness LoudnessMeter::result() const {
  // These defaults stand for silence and for whatever was not asked for.
  Loudness l{-HUGE_VAL, 0.0, -HUGE_VAL, 0.0};
  if (state_ == nullptr) return l;
  ebur128_loudness_global(state_, &l.integratedLufs);
  if (extras_ & kMeterRange) ebur128_loudness_range(state_, &l.rangeLu);
  double truePeak = 0.0;
  for (unsigned c = 0; c < 2; ++c) {
    double peak = 0.0;
    ebur128_sample_peak(state_, c, &peak);
    l.samplePeak = std::max(l.samplePeak, peak);
    if (extras_ & kMeterTruePeak && ebur128_true_peak(state_, c, &peak) == EBUR128_SUCCESS)
      truePeak = std::max(truePeak, peak);
  }
  if (extras_ & kMeterTruePeak) l.truePeakDbtp = decibels(truePeak);
  return l;
}

// 1 gives 0 dB and 0.5 about -6.02; zero and negative values are kept away from the logarithm.
double decibels(double linear) {
  return linear > 0.0 ? 20.0 * std::log10(linear) : -HUGE_VAL;
}

double linearGain(double db) {
  return std::pow(10.0, db / 20.0);
}

}  // namespace kqx
