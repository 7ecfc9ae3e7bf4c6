// The one-pole DC blocker after every distortion, at the head of each channel strip and on the
// main mix. Not built yet: render passes its input through unchanged.
#pragma once

namespace kqx {

struct DcFilter {
  float previousInputLeft;
  float previousOutputLeft;
  float previousInputRight;
  float previousOutputRight;

  void reset() { *this = DcFilter{}; }
  // coefficient: the instance's DC coefficient, 1 - 126 / sample rate.
  void renderMono(const float* in, float* out, int count, float coefficient);
  void renderStereo(const float* in, float* out, int frames, float coefficient);
};

}  // namespace kqx
