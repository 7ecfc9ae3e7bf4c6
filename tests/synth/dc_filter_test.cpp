// DC filter sides run as chains side by side in SIMD lanes give the bits of each filter rendered
// on its own, mono and stereo, for every group size and across blocks.
#include "synth/effects/dc_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "dsp/rate_constants.h"
#include "simd_paths.h"

namespace kqx {
namespace {

TEST(DcChains, MatchEachFilterRenderedAlone) {
  for (const SimdPath path : test::availableSimdPaths()) {
    SCOPED_TRACE(simdPathName(path));
    const test::ScopedSimdPath scoped(path);
    const float coefficient = makeRateConstants(44100).dcCoefficient;
    std::mt19937 random(777);
    std::uniform_real_distribution<float> sample(-2.0f, 2.0f);
    for (const bool stereo : {false, true}) {
      for (const int filterCount : {1, 2, 3, 4, 5, 8, 9, 12, 17, 40, 64, 70}) {
        for (const int block : {1, 5, 128}) {
          SCOPED_TRACE(testing::Message() << (stereo ? "stereo, " : "mono, ") << filterCount
                                          << " filters, block " << block);
          const auto size = static_cast<std::size_t>(filterCount);
          const auto length = static_cast<std::size_t>(block * (stereo ? 2 : 1));
          std::vector<DcFilter> batched(size), alone(size);
          for (std::size_t j = 0; j < size; ++j) {
            batched[j] = {sample(random), sample(random), sample(random), sample(random)};
            alone[j] = batched[j];
          }
          std::vector<std::vector<float>> buffers(size, std::vector<float>(length));
          for (int b = 0; b < 3; ++b) {
            for (auto& buffer : buffers) {
              for (float& x : buffer) x = sample(random) * (b == 2 ? 1e-7f : 1.0f);  // and tiny
            }
            std::vector<std::vector<float>> expected = buffers;
            std::vector<DcChain> chains;
            for (std::size_t j = 0; j < size; ++j) {
              chains.push_back(leftChain(batched[j], buffers[j].data()));
              if (stereo) {
                chains.push_back(rightChain(batched[j], buffers[j].data() + 1));
                alone[j].renderStereo(expected[j].data(), expected[j].data(), block, coefficient);
              } else {
                alone[j].renderMono(expected[j].data(), expected[j].data(), block, coefficient);
              }
            }
            renderDcChains(chains.data(), int(chains.size()), block, stereo ? 2 : 1, coefficient);
            for (std::size_t j = 0; j < size; ++j) {
              ASSERT_EQ(std::memcmp(buffers[j].data(), expected[j].data(), sizeof(float) * length),
                        0)
                  << "filter " << j << " block " << b;
              ASSERT_EQ(std::memcmp(&batched[j], &alone[j], sizeof(DcFilter)), 0) << "filter " << j;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kqx
