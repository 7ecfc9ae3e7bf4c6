#include "synth/effects/voice_filter.h"

#include <algorithm>
#include <iterator>

namespace kqx {

void VoiceFilter::reset() {
  svfLow = 0.0f;
  svfBand = 0.0f;
  std::fill(std::begin(ladder), std::end(ladder), 0.0f);
  stride = 4;
}

void VoiceFilter::set(float /*filterMode*/, float /*cutoff*/, float /*resonance*/,
                      const RateConstants& /*rates*/) {}

void VoiceFilter::render(const float* in, float* out, int count) {
  if (in != out) std::copy(in, in + count, out);
}

}  // namespace kqx
