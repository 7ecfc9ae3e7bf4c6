#include "synth/effects/channel_strip.h"

namespace kqx {

void ChannelStrip::reset() {
  distortion.reset();
  chorus.reset();
  compressor.init();
  inputDc.reset();
  postDc.reset();
}

void ChannelStrip::set(const float* /*params*/, const RateConstants& /*rates*/) {}

void ChannelStrip::render(float* /*channel*/, int /*n*/, const StripBuffers& /*buffers*/,
                          const RateConstants& /*rates*/) {}

}  // namespace kqx
