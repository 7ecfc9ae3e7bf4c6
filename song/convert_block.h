// The output stage's conversion from float frames to the device's 16-bit samples.
#pragma once

#include <cstdint>

namespace kqx {

inline constexpr int kSampleClamp = 32600;

// volumeScale is the volume times 32768. Each sample becomes round-to-nearest-even(s * scale),
// clamped to +-32600; a product outside the 32-bit range or not a number becomes -32600.
// `samples` counts single samples (two per frame). Returns how many of them were clamped.
int convertBlock(const float* in, std::int16_t* out, int samples, float volumeScale);

inline float volumeScaleFor(float gain) {
  return gain * 32768.0f;
}

}  // namespace kqx
