// Level meters run side by side in SIMD lanes give the bits of each meter updated on its own,
// for every group size, odd blocks, and the awkward samples (NaN, infinity, negative zero).
#include "synth/effects/level_meter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "simd_paths.h"

namespace kqx {
namespace {

TEST(LevelMeters, MatchEachMeterUpdatedAlone) {
  for (const SimdPath path : test::availableSimdPaths()) {
    SCOPED_TRACE(simdPathName(path));
    const test::ScopedSimdPath scoped(path);
    std::mt19937 random(2202);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::uniform_int_distribution<int> pick(0, 99);
    // NaN often enough to land just before a new peak; infinity, which holds for good, only in
    // the last block.
    const auto awkward = [&](int p, int b) {
      if (p < 8) return std::numeric_limits<float>::quiet_NaN();
      if (p == 8) return b == 2 ? -std::numeric_limits<float>::infinity() : 0.0f;
      return p == 9 ? -0.0f : 1e-40f;
    };
    for (const int meterCount : {1, 2, 3, 4, 5, 8, 9, 16, 17, 25, 33}) {
      for (const int block : {1, 3, 128, 131}) {
        SCOPED_TRACE(testing::Message() << meterCount << " meters, block " << block);
        const auto size = static_cast<std::size_t>(meterCount);
        std::vector<LevelMeter> together(size), alone(size);
        for (std::size_t i = 0; i < size; ++i) {
          together[i] = {0.5f * sample(random) + 0.5f, 0.5f * sample(random) + 0.5f};
          alone[i] = together[i];
        }
        std::vector<std::vector<float>> buffers(size, std::vector<float>(2 * std::size_t(block)));
        for (int b = 0; b < 3; ++b) {
          std::vector<LevelMeter*> meters;
          std::vector<const float*> frames;
          for (std::size_t i = 0; i < size; ++i) {
            // Louder blocks and a quiet one, so that both the held peak and new peaks win.
            const float scale = b == 1 ? 0.01f : 1.5f * float(b + 1);
            for (float& x : buffers[i]) {
              const int p = pick(random);
              x = p < 11 ? awkward(p, b) : scale * sample(random);
            }
            alone[i].update(buffers[i].data(), block);
            meters.push_back(&together[i]);
            frames.push_back(buffers[i].data());
          }
          updateLevelMeters(meters.data(), frames.data(), meterCount, block);
          for (std::size_t i = 0; i < size; ++i) {
            ASSERT_EQ(std::memcmp(&together[i], &alone[i], sizeof(LevelMeter)), 0)
                << "meter " << i << ", block " << b;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kqx
