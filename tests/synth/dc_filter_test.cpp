// The DC filters of several voices side by side in SIMD lanes give the bits of each filter
// rendered on its own, for every group size and across blocks.
#include "synth/effects/dc_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "synth/rate_constants.h"

namespace kqx {
namespace {

TEST(DcFilterBatch, MatchesEachFilterRenderedAlone) {
  const float coefficient = makeRateConstants(44100).dcCoefficient;
  std::mt19937 random(777);
  std::uniform_real_distribution<float> sample(-2.0f, 2.0f);
  for (const int filterCount : {1, 2, 3, 4, 5, 8, 9, 12, 17, 64}) {
    for (const int block : {1, 5, 128}) {
      SCOPED_TRACE(testing::Message() << filterCount << " filters, block " << block);
      const auto size = static_cast<std::size_t>(filterCount);
      std::vector<DcFilter> batched(size), alone(size);
      for (std::size_t j = 0; j < size; ++j) {
        batched[j] = {sample(random), sample(random), 0.0f, 0.0f};
        alone[j] = batched[j];
      }
      std::vector<std::vector<float>> buffers(size, std::vector<float>(std::size_t(block)));
      for (int b = 0; b < 3; ++b) {
        for (auto& buffer : buffers) {
          for (float& x : buffer) x = sample(random) * (b == 2 ? 1e-7f : 1.0f);  // and tiny
        }
        std::vector<std::vector<float>> expected = buffers;
        std::vector<DcFilter*> filters;
        std::vector<float*> pointers;
        for (std::size_t j = 0; j < size; ++j) {
          filters.push_back(&batched[j]);
          pointers.push_back(buffers[j].data());
          alone[j].renderMono(expected[j].data(), expected[j].data(), block, coefficient);
        }
        renderDcFilterBatch(filters.data(), pointers.data(), filterCount, block, coefficient);
        for (std::size_t j = 0; j < size; ++j) {
          ASSERT_EQ(
              std::memcmp(buffers[j].data(), expected[j].data(), sizeof(float) * buffers[j].size()),
              0)
              << "filter " << j << " block " << b;
          ASSERT_EQ(std::memcmp(&batched[j], &alone[j], sizeof(DcFilter)), 0) << "filter " << j;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kqx
