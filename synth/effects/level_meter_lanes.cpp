// Level meters side by side in SIMD lanes, left and right of a meter in neighbouring lanes.
// Compiled once per instruction set (lane_kernels.h).
#include "dsp/lane_kernels.h"
#include "dsp/lanes.h"
#include "synth/effects/level_meter.h"

#if defined(__SSE2__)
namespace kqx::KQX_LANES_ISA {
namespace {

using lanes::Lanes;

// Meters past `used` repeat meter 0; only the used meters are written back.
template <int kRegs>
void meterLanes(LevelMeter* const* meters, const float* const* frames, int used, int n) {
  using V = Lanes<kRegs>;
  constexpr int kMeters = V::kWidth / 2;
  const float* f[kMeters];
  float peak[V::kWidth];
  for (int j = 0; j < kMeters; ++j) {
    const int m = j < used ? j : 0;
    f[j] = frames[m];
    peak[2 * j] = meters[m]->left;
    peak[2 * j + 1] = meters[m]->right;
  }
  V p = lanes::fromArray<kRegs>(peak);
  const V zero = lanes::splat<kRegs>(0.0f);
  constexpr float kFall = LevelMeter::kFallPerSample;
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    V x[4];
    lanes::loadFrameColumns<kRegs>(f, k, x);
    // The fall is monotonic, so fall(max(a, b)) = max(fall(a), fall(b)): the group's own peak,
    // fallen to its end, comes off the chain, and the held peak waits for one multiply per
    // frame instead of a compare and a multiply. Silence stands in for a NaN in frame 0.
    V own = maxOrSecond(abs(x[0]), zero) * kFall;
    for (int t = 1; t < 4; ++t) own = maxOrSecond(abs(x[t]), own) * kFall;
    p = maxOrSecond(own, p * kFall * kFall * kFall * kFall);
  }
  for (; k < n; ++k) {
    float x[V::kWidth];
    for (int j = 0; j < kMeters; ++j) {
      x[2 * j] = f[j][2 * k];
      x[2 * j + 1] = f[j][2 * k + 1];
    }
    p = maxOrSecond(abs(lanes::fromArray<kRegs>(x)), p) * kFall;
  }
  lanes::toArray(p, peak);
  for (int j = 0; j < used; ++j) {
    meters[j]->left = peak[2 * j];
    meters[j]->right = peak[2 * j + 1];
  }
}

}  // namespace

void updateMeterLanes(LevelMeter* const* meters, const float* const* frames, int used, int n) {
  constexpr int kMetersPerReg = lanes::kPerReg / 2;
  static_assert(kMaxLanes == 4 * lanes::kPerReg);
  switch ((used - 1) / kMetersPerReg) {
    case 0:
      meterLanes<1>(meters, frames, used, n);
      break;
    case 1:
      meterLanes<2>(meters, frames, used, n);
      break;
    case 2:
      meterLanes<3>(meters, frames, used, n);
      break;
    default:
      meterLanes<4>(meters, frames, used, n);
      break;
  }
}

}  // namespace kqx::KQX_LANES_ISA
#endif
