// The rational arctangent of the overdrive: one form below 1, one above, meeting at pi/4 and
// tending to +-pi/2. Constants are double-precision values narrowed to float; all arithmetic is
// single precision.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/lanes.h"
#include "dsp/numeric.h"

namespace kqx {

namespace fast_atan_detail {
// The two numerator constants differ in the fifth significant digit; both are as given.
inline constexpr float kSmallNumerator = static_cast<float>(0.43157974);
inline constexpr float kLargeNumerator = static_cast<float>(0.431597974);
inline constexpr float kSquareTerm = static_cast<float>(0.05831938);
inline constexpr float kLinearTerm = static_cast<float>(0.76443945);
inline constexpr float kHalfPi = static_cast<float>(1.5707963267948966);
inline constexpr std::uint32_t kOneBits = 0x3f800000u;  // 1.0f
}  // namespace fast_atan_detail

inline float fastAtan(float x) {
  using namespace fast_atan_detail;
  const std::uint32_t bits = floatBits(x);
  const float a = std::fabs(x);
  const float a2 = a * a;
  float r;
  // The form is chosen on the exponent field, so exactly 1.0 takes the large-argument form.
  // The written factors of +-1 on a2 are left out: multiplying by them is exact.
  if ((bits & 0x7fffffffu) < kOneBits) {
    r = a * (kSmallNumerator * a2 + 1.0f) / (a2 * (kSquareTerm * a2 + kLinearTerm) + 1.0f);
  } else {
    r = a * (-a2 - kLargeNumerator) / (a2 * (a2 + kLinearTerm) + kSquareTerm) + kHalfPi;
  }
  return (bits & 0x80000000u) != 0 ? -r : r;
}

#if defined(__SSE2__)
// fastAtan of each lane: both forms computed and the right one kept. |x| < 1 chooses as the
// exponent field does (NaN takes the large form either way), and the sign flip is the negation.
template <int kRegs>
inline lanes::Lanes<kRegs> fastAtan(lanes::Lanes<kRegs> x) {
  using namespace fast_atan_detail;
  using V = lanes::Lanes<kRegs>;
  const V a = lanes::abs(x);
  const V a2 = a * a;
  const V small =
      a * (kSmallNumerator * a2 + 1.0f) / (a2 * (kSquareTerm * a2 + kLinearTerm) + 1.0f);
  const V large = a * (-a2 - kLargeNumerator) / (a2 * (a2 + kLinearTerm) + kSquareTerm) + kHalfPi;
  return lanes::flipSignBy(lanes::select(a < 1.0f, small, large), x);
}
#endif

}  // namespace kqx
