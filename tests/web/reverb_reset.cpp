// Reverbs under random settings, driven by noise and then by a send that cancels the denormal
// offset, so that their tails decay into the subnormal range and are reset. Prints the FNV-1a
// hash of every output sample and of the state after each block, and the number of resets:
// the native build (which reads the underflow flag) and the WebAssembly build (which computes
// the decision) must print the same line. The golden songs never reach the reset.
#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "dsp/patch_layout.h"
#include "dsp/rate_constants.h"
#include "dsp/synth_constants.h"
#include "synth/effects/reverb.h"

namespace {

std::uint64_t hash = 14695981039346656037ull;
void mix(const void* bytes, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= p[i];
    hash *= 1099511628211ull;
  }
}

std::uint32_t seed = 2024;
std::uint32_t next() {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 8;
}

}  // namespace

int main() {
  using namespace kqx;
  const RateConstants rates = makeRateConstants(kDefaultSampleRate);
  int resets = 0;
  for (int trial = 0; trial < 64; ++trial) {
    const float volume = static_cast<float>(16 << (next() % 3));  // input gain 1/8, 1/4, 1/2
    const float p[reverb_field::kSize] = {static_cast<float>(next() % 128),
                                          static_cast<float>(1 + next() % 127),
                                          static_cast<float>(next() % 128), volume};
    auto reverb = std::make_unique<Reverb>();
    reverb->reset();
    reverb->set(p, rates);
    const int block = 1 + static_cast<int>(next() % 300);
    std::vector<float> send(60000, -kDenormalOffset * 128.0f / volume);
    for (int i = 0; i < 2000; ++i) send[std::size_t(i)] = float(next()) / 8388608.0f - 1.0f;
    std::vector<float> out(2 * std::size_t(block));
    for (int at = 0; at < int(send.size()); at += block) {
      const int n = std::min(block, int(send.size()) - at);
      std::fill(out.begin(), out.end(), 0.0f);
      reverb->render(send.data() + at, out.data(), n);
      mix(out.data(), out.size() * sizeof(float));
      mix(reverb.get(), sizeof(Reverb));
      resets += std::all_of(reverb->positions, reverb->positions + 12,
                            [](std::int32_t q) { return q == 0; });
    }
  }
  std::printf("reverb resets %d, hash 0x%016" PRIx64 "\n", resets, hash);
  return 0;
}
