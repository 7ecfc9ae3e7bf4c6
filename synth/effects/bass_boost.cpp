#include "synth/effects/bass_boost.h"

namespace kqx {

void BassBoost::set(float /*boost*/, const RateConstants& /*rates*/) {}

void BassBoost::render(float* /*frames*/, int /*n*/) {}

}  // namespace kqx
