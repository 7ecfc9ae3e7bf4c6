/*
 * Converts one sample at a time at a given volume and checks both the 16-bit result and the
 * returned count of clamped samples.
 */
#include "song/convert_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kqx {
namespace {

TEST(ConvertBlock, ScalesRoundsToEvenClampsAndCountsTheClamped) {
  struct Case {
    float sample, volume;
    std::int16_t expected;
    int clamped;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Samples scale by 32768 but stop at 32600, so 1.0 clamps and counts, while a sample landing
  // exactly on 32600 does not count.
  const Case cases[] = {
      {1.0f, 1.0f, 32600, 1},
      {-1.0f, 1.0f, -32600, 1},
      {0.5f, 1.0f, 16384, 0},
      {0.5f / 32768.0f, 1.0f, 0, 0},  // 0.5 rounds to even 0
      {1.5f / 32768.0f, 1.0f, 2, 0},
      {-2.5f / 32768.0f, 1.0f, -2, 0},
      {0.25f, 0.5f, 4096, 0},
      {0.9f, 0.0f, 0, 0},
      {1e30f, 1.0f, -32600, 1},  // outside the 32-bit range: the conversion's minimum
      {nan, 1.0f, -32600, 1},
      {-1e30f, 1.0f, -32600, 1},
      {32600.0f / 32768.0f, 1.0f, 32600, 0},
  };
  for (const Case& c : cases) {
    // No case expects 123, so a conversion that writes nothing fails.
    std::int16_t out = 123;
    EXPECT_EQ(convertBlock(&c.sample, &out, 1, volumeScaleFor(c.volume)), c.clamped)
        << c.sample << " at volume " << c.volume;
    EXPECT_EQ(out, c.expected) << c.sample << " at volume " << c.volume;
  }
}

}  // namespace
}  // namespace kqx
