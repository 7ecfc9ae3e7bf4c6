// The dynamics processor of every channel strip and of the master stage. Not built yet: render
// leaves the block as it is.
#pragma once

#include <cstdint>

namespace kqx {

inline constexpr int kCompressorDelayFrames = 5700;
inline constexpr int kCompressorRmsWindow = 8192;

struct Compressor {
  std::int32_t mode;  // bit 2 off, bit 0 RMS, bit 1 independent sides
  std::int32_t previousMode;
  float invThreshold;
  float ratio;
  float outGain;
  float attack;
  float release;
  std::int32_t lookAhead;  // frames; the line holds lookAhead + 1
  std::int32_t delayPos;
  float gainLeft, gainRight;
  float peakLeft, peakRight;
  std::int32_t rmsPos;
  float rmsSumLeft, rmsSumRight;
  float delayLine[2 * kCompressorDelayFrames];  // interleaved left/right
  float rmsWindow[2 * kCompressorRmsWindow];

  // Part of the owner's reset: the record is zero and the mode 2.
  void init();
  // Nine patch-scale values in compMode order.
  void set(const float* p);
  // scratch: one stereo block the detector may overwrite.
  void render(float* frames, int n, float* scratch);
};

}  // namespace kqx
