// DC filter sides run as chains side by side in SIMD lanes give the bits of each filter rendered
// on its own, mono and stereo, for every group size and across blocks; so do chains followed by a
// second filter in the same pass (some of them, mixed with chains that have none), against two
// passes.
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
    for (const bool twice : {false, true}) {
      for (const bool stereo : {false, true}) {
        for (const int filterCount : {1, 2, 3, 4, 5, 8, 9, 12, 17, 40, 64, 70}) {
          for (const int block : {1, 5, 128}) {
            SCOPED_TRACE(testing::Message()
                         << (stereo ? "stereo, " : "mono, ") << filterCount << " filters, block "
                         << block << (twice ? ", twice" : ""));
            const auto size = static_cast<std::size_t>(filterCount);
            const auto length = static_cast<std::size_t>(block * (stereo ? 2 : 1));
            std::vector<DcFilter> batched(size), alone(size), batchedSecond(size),
                aloneSecond(size);
            // Every third filter has no second filter; with one filter, that one has.
            const auto hasSecond = [&](std::size_t j) {
              return twice && (j % 3 != 1 || size == 1);
            };
            for (std::size_t j = 0; j < size; ++j) {
              batched[j] = {sample(random), sample(random), sample(random), sample(random)};
              alone[j] = batched[j];
              batchedSecond[j] = {sample(random), sample(random), sample(random), sample(random)};
              aloneSecond[j] = batchedSecond[j];
            }
            std::vector<std::vector<float>> buffers(size, std::vector<float>(length));
            for (int b = 0; b < 3; ++b) {
              for (auto& buffer : buffers) {
                for (float& x : buffer) x = sample(random) * (b == 2 ? 1e-7f : 1.0f);  // and tiny
              }
              std::vector<std::vector<float>> expected = buffers;
              std::vector<DcChain> chains, then;
              for (std::size_t j = 0; j < size; ++j) {
                float* const x = buffers[j].data();
                float* const y = expected[j].data();
                chains.push_back(leftChain(batched[j], x));
                then.push_back(hasSecond(j) ? leftChain(batchedSecond[j], x) : DcChain{});
                if (stereo) {
                  chains.push_back(rightChain(batched[j], x + 1));
                  then.push_back(hasSecond(j) ? rightChain(batchedSecond[j], x + 1) : DcChain{});
                  alone[j].renderStereo(y, y, block, coefficient);
                  if (hasSecond(j)) aloneSecond[j].renderStereo(y, y, block, coefficient);
                } else {
                  alone[j].renderMono(y, y, block, coefficient);
                  if (hasSecond(j)) aloneSecond[j].renderMono(y, y, block, coefficient);
                }
              }
              renderDcChains(chains.data(), int(chains.size()), block, stereo ? 2 : 1, coefficient,
                             twice ? then.data() : nullptr);
              for (std::size_t j = 0; j < size; ++j) {
                ASSERT_EQ(
                    std::memcmp(buffers[j].data(), expected[j].data(), sizeof(float) * length), 0)
                    << "filter " << j << " block " << b;
                ASSERT_EQ(std::memcmp(&batched[j], &alone[j], sizeof(DcFilter)), 0)
                    << "filter " << j;
                ASSERT_EQ(std::memcmp(&batchedSecond[j], &aloneSecond[j], sizeof(DcFilter)), 0)
                    << "second filter " << j;
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kqx
