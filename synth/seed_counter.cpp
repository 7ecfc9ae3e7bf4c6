/*
 * Hands out LFO seeds: fixed mode counts up by one per read, cut to 32 bits; otherwise each read
 * takes the clock's ticks.
 */
#include "synth/seed_counter.h"

#include <chrono>

namespace kqx {

void SeedCounter::setFixed(std::optional<std::uint64_t> value) {
  fixed = value.has_value();
  seed = value.value_or(0);
  next = seed;
}

std::uint32_t SeedCounter::read() {
  if (fixed) return static_cast<std::uint32_t>(next++);
  const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  return static_cast<std::uint32_t>(ticks);
}

}  // namespace kqx
