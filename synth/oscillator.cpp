#include "synth/oscillator.h"

namespace kqx {
namespace {

constexpr std::uint32_t kNoiseSeeds[3] = {0xDEADBEEFu, 0xBAADF00Du, 0xD3ADC0DEu};

}  // namespace

void Oscillator::reset(int index) {
  phase = 0;
  noiseLow = 0.0f;
  noiseBand = 0.0f;
  noiseSeed = kNoiseSeeds[index];
}

void Oscillator::set(const float* /*p*/, const RateConstants& /*rates*/) {}

void Oscillator::updatePitch(const RateConstants& /*rates*/) {}

void Oscillator::render(float* /*buffer*/, int /*n*/, const float* /*busA*/,
                        const float* /*busB*/) {}

}  // namespace kqx
