#include "synth/effects/level_meter.h"

#include <cmath>

namespace kqx {
namespace {

constexpr float kFallPerSample = 0.99989998f;

}  // namespace

void LevelMeter::update(const float* frames, int n) {
  float l = left;
  float r = right;
  for (int k = 0; k < n; ++k) {
    const float a = std::fabs(frames[2 * k]);
    const float b = std::fabs(frames[2 * k + 1]);
    if (a > l) l = a;
    if (b > r) r = b;
    l = l * kFallPerSample;
    r = r * kFallPerSample;
  }
  left = l;
  right = r;
}

}  // namespace kqx
