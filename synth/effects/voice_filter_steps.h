// The per-sample steps of VoiceFilter, written once over the value type: float for one filter,
// a vector of lanes for several filters side by side. Both instantiate the same operations in the
// same order, which is what keeps the lane-parallel path bit-identical to the single filter.
// Always inlined: a step over many lanes would otherwise pass its registers through memory.
#pragma once

namespace kqx::filter_steps {

inline constexpr float kSixth = 0.16666667f;  // the ladder's cubic term, 1/6 in single precision

enum class SvfOutput { low, band, high, notch, all };

// Two half-steps on the same input. The offset enters the input of both half-steps but leaves
// the low state only in the first, so silence settles near, not at, zero.
// Returns the high output; low and band are the states.
template <typename V>
[[gnu::always_inline]] inline V svfSteps(V x, V freq, V damp, V eps, V& low, V& band) {
  const V xe = x + eps;
  low = low + freq * band - eps;
  V high = xe - damp * band - low;
  band = band + freq * high;
  low = low + freq * band;
  high = xe - damp * band - low;
  band = band + freq * high;
  return high;
}

template <SvfOutput kOutput, typename V>
[[gnu::always_inline]] inline V svf(V x, V freq, V damp, V eps, V& low, V& band) {
  const V high = svfSteps(x, freq, damp, eps, low, band);
  if constexpr (kOutput == SvfOutput::low) {
    return low;
  } else if constexpr (kOutput == SvfOutput::band) {
    return band;
  } else if constexpr (kOutput == SvfOutput::high) {
    return high;
  } else if constexpr (kOutput == SvfOutput::notch) {
    return high + low;
  } else {
    return high + band + low;
  }
}

// Two runs on the same input. s0 is the raw input of the previous run (the previous sample in
// the first run, the current one in the second), never the fed-back value; the offset keeps the
// last stage out of the subnormal range.
// Leaves the low-pass output in s4.
template <typename V>
[[gnu::always_inline]] inline void ladderSteps(V x, V gain, V decay, V feedback, V eps, V sixth,
                                               V& s0, V& s1, V& s2, V& s3, V& s4) {
  const V xe = x + eps;
  for (int run = 0; run < 2; ++run) {
    const V drive = xe - feedback * s4;
    const V a = (drive + s0) * gain + s1 * decay;
    const V b = (a + s1) * gain + s2 * decay;
    const V c = (b + s2) * gain + s3 * decay;
    const V t = (c + s3) * gain + s4 * decay;
    s4 = t - t * t * t * sixth - eps;
    s1 = a;
    s2 = b;
    s3 = c;
    s0 = x;
  }
}

template <bool kHigh, typename V>
[[gnu::always_inline]] inline V ladder(V x, V gain, V decay, V feedback, V eps, V sixth, V& s0,
                                       V& s1, V& s2, V& s3, V& s4) {
  ladderSteps(x, gain, decay, feedback, eps, sixth, s0, s1, s2, s3, s4);
  if constexpr (kHigh) {
    return x - s4;
  } else {
    return s4;
  }
}

}  // namespace kqx::filter_steps
