// Peak meter of a stereo block: holds peaks and falls by 0.9999 per sample. One per channel
// (read after the channel strip) and one for the master output.
#pragma once

namespace kqx {

struct LevelMeter {
  float left;
  float right;

  void clear() { left = right = 0.0f; }
  void update(const float* frames, int n);
};

}  // namespace kqx
