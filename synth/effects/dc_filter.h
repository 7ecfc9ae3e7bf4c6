// The one-pole DC blocker after every distortion, at the head of each channel strip and on the
// main mix: y = R y' - x' + x, with R = 1 - 126 / sample rate.
#pragma once

#include "dsp/finite.h"

namespace kqx {

struct DcFilter {
  float previousInputLeft;
  float previousOutputLeft;
  float previousInputRight;
  float previousOutputRight;

  void reset() { *this = DcFilter{}; }
  // True when all four states are finite. An infinity or a NaN that enters, or an output that
  // overflows, stays in the output state, so after a render this tells whether any sample of it
  // was non-finite.
  bool finite() const {
    return allFinite(previousInputLeft, previousOutputLeft, previousInputRight,
                     previousOutputRight);
  }
  // coefficient: the instance's DC coefficient, 1 - 126 / sample rate. in may equal out; the
  // stereo form reads frames interleaved left/right pairs.
  void renderMono(const float* in, float* out, int count, float coefficient);
  void renderStereo(const float* in, float* out, int frames, float coefficient);
};

// One filter side as a chain of its own: the state of the left or right side and the samples
// it filters in place, every `stride`-th float from `samples`.
struct DcChain {
  float* previousInput;
  float* previousOutput;
  float* samples;
};

// The two chains of a filter: its left side, or its right side (stride 2 on an interleaved
// buffer from samples + 1).
inline DcChain leftChain(DcFilter& f, float* samples) {
  return {&f.previousInputLeft, &f.previousOutputLeft, samples};
}
inline DcChain rightChain(DcFilter& f, float* samples) {
  return {&f.previousInputRight, &f.previousOutputRight, samples};
}

// Many chains at once, up to sixteen side by side in SIMD lanes (one chain is a long run of
// dependent operations): each chain gets the bits renderMono or renderStereo gives it. No two
// chains may share a state or a sample. With `then`, then[j] (its own state, chain j's samples)
// filters chain j's output as it comes, giving the bits of a second pass over the block, so that
// the two recursions overlap; a then[j] with null states leaves chain j with one filter.
void renderDcChains(const DcChain* chains, int chainCount, int count, int stride, float coefficient,
                    const DcChain* then = nullptr);

}  // namespace kqx
