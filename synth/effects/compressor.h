// The dynamics processor of every channel strip and of the master stage: a peak or RMS level
// detector, linked on the mid signal or independent per side, a look-ahead line, a smoothed gain
// per side and a rational gain law that runs from no compression (ratio 0) to limiting (ratio 1).
#pragma once

#include <cstdint>
#include <type_traits>

namespace kqx {

inline constexpr int kCompressorDelayFrames = 5700;  // holds look-ahead 127 (5601) and 128 (5645)
inline constexpr int kCompressorRmsWindow = 8192;    // frames, a power of two

struct Compressor {
  std::int32_t mode;          // bit 2 off, bit 0 RMS (clear: peak), bit 1 independent sides
  std::int32_t previousMode;  // mode at the last set; a change re-arms detector and gains
  float invThreshold;         // 1 / threshold, the threshold in full-scale units
  float ratio;                // 0 does not compress, 1 limits at the threshold
  float outGain;              // 2^((compOutGain - 64)/16), times the threshold without auto gain
  float attack;               // smoothing coefficients per frame: while the gain falls,
  float release;              // while it rises
  std::int32_t lookAhead;     // frames L; the output lags the input by L + 1
  std::int32_t delayPos;      // 0..L
  float gainLeft, gainRight;
  float peakLeft, peakRight;      // linked detection uses peakLeft
  std::int32_t rmsPos;            // 0..8191
  float rmsSumLeft, rmsSumRight;  // linked detection uses rmsSumLeft
  // Interleaved left/right, holding the input already divided by the threshold.
  float delayLine[2 * kCompressorDelayFrames];
  // Squared samples, frame-interleaved; linked detection uses the first 8192 as one mono window.
  float rmsWindow[2 * kCompressorRmsWindow];

  // Part of the owner's reset: the record is zero and the mode 2, so that before its first set
  // the unit runs with zero output gain and outputs silence.
  void reset();
  // Detector, gains and both lines start over, as at a mode change with an empty line; mode and
  // coefficients stay.
  void clearState();
  // True when the gains and the detector states are finite. The lines are not read: what leaves
  // the delay line shows in the output.
  bool finite() const;
  // Nine patch-scale values in the order compMode, compStereo, compAutoGain, compLookAhead,
  // compThreshold, compRatio, compAttack, compRelease, compOutGain.
  void set(const float* p);
  // True when render leaves the frames and the unit as they are.
  bool passesThrough() const;
  // Stereo interleaved, in place. scratch holds one stereo block of kMaxBlockSize frames that the
  // detector overwrites; longer calls run in pieces of that size.
  void render(float* frames, int n, float* scratch);
};

// The 17 compressors (16 channels, master) sit in the synthesizer's fixed, memset-cleared
// instance: sixteen 4-byte scalars, then the two tables.
static_assert(std::is_trivially_copyable_v<Compressor>);
static_assert(sizeof(Compressor) ==
              16 * 4 + sizeof(float) * 2 * (kCompressorDelayFrames + kCompressorRmsWindow));

}  // namespace kqx
