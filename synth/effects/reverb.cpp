#include "synth/effects/reverb.h"

#include <cstring>

namespace kqx {

void Reverb::reset() {
  std::memset(this, 0, sizeof *this);
}

void Reverb::set(const float* /*p*/, const RateConstants& /*rates*/) {}

void Reverb::render(const float* /*send*/, float* /*mainMix*/, int /*n*/) {}

}  // namespace kqx
