// EBU R128 loudness of stereo frames at any rate, through libebur128: integrated loudness,
// loudness range, true peak and sample peak, the two channels taken as left and right.
#pragma once

#include <ebur128.h>

#include <cstddef>
#include <cstdint>

namespace kqx {

struct Loudness {
  double integratedLufs;  // -inf when nothing passes the -70 LUFS gate
  double rangeLu;         // 0 when not measured
  double truePeakDbtp;    // dB of full scale, 4x oversampled; -inf when silent or not measured
  double samplePeak;      // linear, the larger channel's
};

// Whatever the meter takes beyond integrated loudness and sample peak.
enum MeterExtras : unsigned { kMeterRange = 1, kMeterTruePeak = 2 };

class LoudnessMeter {
 public:
  LoudnessMeter(int rate, unsigned extras);
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  // False when libebur128 could not start (no memory, a rate it refuses).
  bool ok() const { return state_ != nullptr; }
  // Interleaved stereo frames: floats at full scale 1, or 16-bit samples at full scale 32768.
  void addFloat(const float* frames, std::size_t count);
  void addS16(const std::int16_t* frames, std::size_t count);
  Loudness result() const;

 private:
  ebur128_state* state_ = nullptr;
  unsigned extras_ = 0;
};

// dB of a linear gain or peak (-inf for 0), and the reverse.
double decibels(double linear);
double linearGain(double db);

}  // namespace kqx
