// Peak meter of a stereo block: holds peaks and falls by 0.9999 per sample. One per channel
// (read after the channel strip) and one for the master output.
#pragma once

namespace kqx {

struct LevelMeter {
  static constexpr float kFallPerSample = 0.99989998f;

  float left;
  float right;

  void clear() { left = right = 0.0f; }
  // The meter's definition, one frame at a time; the render uses updateLevelMeters.
  void update(const float* frames, int n);
};

// Meter i reads the interleaved frames[i]. Each side of a meter is a chain of its own (a compare
// and a multiply per sample, each waiting for the last), so the meters run side by side in SIMD
// lanes, their sides in neighbouring lanes, and four frames at a time wait for one compare and
// four multiplies. Each meter gets the bits its update gives. No two meters may be the same.
void updateLevelMeters(LevelMeter* const* meters, const float* const* frames, int count, int n);

}  // namespace kqx
