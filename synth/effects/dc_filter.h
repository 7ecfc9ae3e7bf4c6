// The one-pole DC blocker after every distortion, at the head of each channel strip and on the
// main mix: y = R y' - x' + x, with R = 1 - 126 / sample rate.
#pragma once

namespace kqx {

struct DcFilter {
  float previousInputLeft;
  float previousOutputLeft;
  float previousInputRight;
  float previousOutputRight;

  void reset() { *this = DcFilter{}; }
  // coefficient: the instance's DC coefficient, 1 - 126 / sample rate. in may equal out; the
  // stereo form reads frames interleaved left/right pairs.
  void renderMono(const float* in, float* out, int count, float coefficient);
  void renderStereo(const float* in, float* out, int frames, float coefficient);
};

// Many DcFilters at once, each over its own mono buffer in place: filters[j]->renderMono(
// buffers[j], buffers[j], count, coefficient) for every j, with up to eight filters side by
// side in SIMD lanes (the single filter is one long chain of dependent operations).
void renderDcFilterBatch(DcFilter* const* filters, float* const* buffers, int filterCount,
                         int count, float coefficient);

}  // namespace kqx
