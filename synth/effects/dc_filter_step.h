// The DC filter's per-sample step, written once over the value type: float for one chain, a
// vector of lanes for several chains side by side, with the same operations in the same order.
#pragma once

namespace kqx::dc_steps {

// Adding and removing 2^-18 rounds an output near zero to a multiple of 2^-42, so a decaying
// tail stalls around 1e-10 instead of running into the subnormal range.
template <typename V>
[[gnu::always_inline]] inline V step(V x, V previousInput, V previousOutput, V coefficient,
                                     V offset) {
  return coefficient * previousOutput - previousInput + x + offset - offset;
}

}  // namespace kqx::dc_steps
