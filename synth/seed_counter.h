// The free-running counter the sample-and-hold LFOs take their seed from at every LFO reset.
// Normally the low 32 bits of a high-resolution clock; in fixed mode a plain count starting at a
// chosen seed, so that renders repeat exactly.
#pragma once

#include <cstdint>
#include <optional>

namespace kqx {

struct SeedCounter {
  bool fixed = false;
  std::uint64_t seed = 0;
  std::uint64_t next = 0;

  void setFixed(std::optional<std::uint64_t> value);
  // Fixed mode starts over at the seed, so what an instance draws after SynthInit does not depend
  // on how often it was initialised before.
  void restart() { next = seed; }
  std::uint32_t read();
};

}  // namespace kqx
