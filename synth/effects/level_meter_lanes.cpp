// Level meters side by side in SIMD lanes, left and right of a meter in neighbouring lanes.
// Compiled once per instruction set (lane_kernels.h).
#include "dsp/lane_kernels.h"
#include "dsp/lanes.h"
#include "synth/effects/level_meter.h"

#if defined(__SSE2__)
namespace kqx::KQX_LANES_ISA {
namespace {

using lanes::Lanes;
using lanes::Reg;

// Where either is NaN, b: the meter's `if (a > peak) peak = a`.
inline Reg regMax(Reg a, Reg b) {
#if defined(__AVX2__)
  return _mm256_max_ps(a, b);
#else
  return _mm_max_ps(a, b);
#endif
}

// Frames k .. k + 3 of two meters' interleaved buffers, as four columns of left a, right a,
// left b, right b.
inline void loadFramePairs(const float* a, const float* b, int k, __m128 (&columns)[4]) {
  const __m128 a01 = _mm_loadu_ps(a + 2 * k);
  const __m128 a23 = _mm_loadu_ps(a + 2 * k + 4);
  const __m128 b01 = _mm_loadu_ps(b + 2 * k);
  const __m128 b23 = _mm_loadu_ps(b + 2 * k + 4);
  columns[0] = _mm_movelh_ps(a01, b01);
  columns[1] = _mm_movehl_ps(b01, a01);
  columns[2] = _mm_movelh_ps(a23, b23);
  columns[3] = _mm_movehl_ps(b23, a23);
}

// Meters past `used` repeat meter 0; only the used meters are written back.
template <int kRegs>
void meterLanes(LevelMeter* const* meters, const float* const* frames, int used, int n) {
  using V = Lanes<kRegs>;
  constexpr int kMeters = V::kWidth / 2;
  constexpr int kMetersPerReg = lanes::kPerReg / 2;
  const float* f[kMeters];
  float peak[V::kWidth];
  for (int j = 0; j < kMeters; ++j) {
    const int m = j < used ? j : 0;
    f[j] = frames[m];
    peak[2 * j] = meters[m]->left;
    peak[2 * j + 1] = meters[m]->right;
  }
  V p = lanes::fromArray<kRegs>(peak);
  const Reg fall = lanes::regSplat(LevelMeter::kFallPerSample);
  const Reg sign = lanes::regSplat(-0.0f);
  const Reg zero = lanes::regSplat(0.0f);
  const auto step = [&](const V& x) {
    for (int i = 0; i < kRegs; ++i) {
      p.r[i] = lanes::regMul(regMax(lanes::regAndNot(sign, x.r[i]), p.r[i]), fall);
    }
  };
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    V x[4];
    for (int i = 0; i < kRegs; ++i) {
      const float* const* g = f + kMetersPerReg * i;
      __m128 low[4];
      loadFramePairs(g[0], g[1], k, low);
#if defined(__AVX2__)
      __m128 high[4];
      loadFramePairs(g[2], g[3], k, high);
      for (int t = 0; t < 4; ++t) x[t].r[i] = _mm256_set_m128(high[t], low[t]);
#else
      for (int t = 0; t < 4; ++t) x[t].r[i] = low[t];
#endif
    }
    // The fall is monotonic, so fall(max(a, b)) = max(fall(a), fall(b)): the group's own peak,
    // fallen to its end, comes off the chain, and the held peak waits for one multiply per
    // frame instead of a compare and a multiply. Silence stands in for a NaN in frame 0.
    for (int i = 0; i < kRegs; ++i) {
      Reg c = lanes::regMul(regMax(lanes::regAndNot(sign, x[0].r[i]), zero), fall);
      for (int t = 1; t < 4; ++t) {
        c = lanes::regMul(regMax(lanes::regAndNot(sign, x[t].r[i]), c), fall);
      }
      Reg held = p.r[i];
      for (int t = 0; t < 4; ++t) held = lanes::regMul(held, fall);
      p.r[i] = regMax(c, held);
    }
  }
  for (; k < n; ++k) {
    float x[V::kWidth];
    for (int j = 0; j < kMeters; ++j) {
      x[2 * j] = f[j][2 * k];
      x[2 * j + 1] = f[j][2 * k + 1];
    }
    step(lanes::fromArray<kRegs>(x));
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
