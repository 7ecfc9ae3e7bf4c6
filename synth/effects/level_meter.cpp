/*
 * Tracks decaying stereo peaks, either frame by frame or, with SSE2, by handing groups of meters
 * to the lane kernel that simdPath() selects.
 */
#include "synth/effects/level_meter.h"

#include <cmath>

#include "dsp/lane_kernels.h"
#include "dsp/simd_path.h"

namespace kqx {

void LevelMeter::update(const float* frames, int n) {
  float l = left;
  float r = right;
  for (int k = 0; k < n; ++k) {
    const float a = std::fabs(frames[2 * k]);
    const float b = std::fabs(frames[2 * k + 1]);
    if (a > l) l = a;
    if (b > r) r = b;
    // Falling after the compare means even a peak in the last frame is stored one step down; a NaN
    // fails the compare and is skipped.
    l = l * kFallPerSample;
    r = r * kFallPerSample;
  }
  left = l;
  right = r;
}

void updateLevelMeters(LevelMeter* const* meters, const float* const* frames, int count, int n) {
#if defined(__SSE2__)
  auto lanes = &sse2::updateMeterLanes;
#if defined(KQX_HAVE_AVX2_LANES)
  if (simdPath() == SimdPath::avx2) lanes = &avx2::updateMeterLanes;
#endif
#if defined(KQX_HAVE_AVX512_LANES)
  if (simdPath() == SimdPath::avx512) lanes = &avx512::updateMeterLanes;
#endif
  // A meter fills two lanes, so 16 lanes take 8 meters: 11 run as 8, then 3.
  const int group = maxLanesOnPath() / 2;
  for (int first = 0; first < count; first += group) {
    const int used = count - first < group ? count - first : group;
    lanes(meters + first, frames + first, used, n);
  }
#else
  for (int i = 0; i < count; ++i) meters[i]->update(frames[i], n);
#endif
}

}  // namespace kqx
