// BassBoost: the shelf's gain at DC, at its 150 Hz corner and at the top of the band against the
// closed form of the low shelf; the off switch; the two sides' separate states.
#include "synth/effects/bass_boost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace kqx {
namespace {

constexpr double kEps = 3.814697265625e-06;  // 2^-18, added to every input sample
constexpr int kBlockSizes[] = {1, 37, 128};

BassBoost makeBoost(float boost, int sampleRate = 44100) {
  BassBoost b{};
  b.set(boost, makeRateConstants(sampleRate));
  return b;
}

// Renders a stereo buffer in place in blocks of `block` frames.
void renderBlocks(BassBoost& b, std::vector<float>& frames, int block) {
  const int n = static_cast<int>(frames.size() / 2);
  for (int at = 0; at < n; at += block) b.render(frames.data() + 2 * at, std::min(block, n - at));
}

// Left carries a signal, right another one, neither zero at the first frame.
std::vector<float> twoSignals(int frames) {
  std::vector<float> v(2 * static_cast<std::size_t>(frames));
  for (int k = 0; k < frames; ++k) {
    v[2 * std::size_t(k)] = 0.6f * std::sin(0.013f * float(k) + 0.5f);
    v[2 * std::size_t(k) + 1] = 0.3f * std::sin(0.41f * float(k) + 1.0f) - 0.2f;
  }
  return v;
}

TEST(BassBoost, ShelfGainAtDcCornerAndTopMatchesTheClosedForm) {
  // The shelf with A = 2^(boost/128) passes DC with gain A^2, its 150 Hz corner with A and the
  // Nyquist frequency with 1. Coefficients rounded to float move the DC gain most: its
  // denominator 1 + a1 + a2 is about 4 (1 - cos w0)/a0, a cancellation of some 1e-4.
  struct Case {
    float boost;
    int rate;
  };
  const Case cases[] = {{1, 44100},   {32, 44100},  {64, 44100},  {127, 44100},
                        {128, 44100}, {255, 44100}, {100, 48000}, {1.5f, 22050}};
  int blockIndex = 0;
  for (const Case& c : cases) {
    const int block = kBlockSizes[blockIndex++ % 3];
    SCOPED_TRACE(testing::Message()
                 << "boost " << c.boost << " at " << c.rate << ", block " << block);
    const double a = std::exp2(double(c.boost) / 128.0);
    constexpr int kSettle = 40000;
    constexpr float kLevel = 0.25f;

    BassBoost dc = makeBoost(c.boost, c.rate);
    std::vector<float> flat(2 * kSettle, kLevel);
    renderBlocks(dc, flat, block);
    EXPECT_NEAR(double(flat[2 * kSettle - 2]) / (double(kLevel) + kEps), a * a, 2e-3 * a * a);
    EXPECT_EQ(flat[2 * kSettle - 2], flat[2 * kSettle - 1]);

    // Ten whole 150 Hz cycles at the end of the run (every rate here is a multiple of 150).
    const int tail = 10 * c.rate / 150;
    const double w = 2.0 * std::numbers::pi * 150.0 / c.rate;
    BassBoost corner = makeBoost(c.boost, c.rate);
    std::vector<float> sine(2 * kSettle);
    for (int k = 0; k < kSettle; ++k) {
      sine[2 * std::size_t(k)] = kLevel * static_cast<float>(std::sin(w * k));
      sine[2 * std::size_t(k) + 1] = sine[2 * std::size_t(k)];
    }
    renderBlocks(corner, sine, block);
    std::complex<double> sum = 0.0;
    for (int k = kSettle - tail; k < kSettle; ++k) {
      sum += double(sine[2 * std::size_t(k)]) * std::polar(1.0, -w * k);
    }
    EXPECT_NEAR(2.0 * std::abs(sum) / tail / double(kLevel), a, 1e-3 * a);

    BassBoost top = makeBoost(c.boost, c.rate);
    std::vector<float> alternating(2 * kSettle);
    for (int k = 0; k < 2 * kSettle; ++k) {
      alternating[std::size_t(k)] = (k / 2) % 2 == 0 ? kLevel : -kLevel;
    }
    renderBlocks(top, alternating, block);
    // Half the swing of the last two frames; the offset's lift A^2 eps cancels.
    const double swing =
        (double(alternating[2 * kSettle - 4]) - double(alternating[2 * kSettle - 2])) / 2.0;
    EXPECT_NEAR(std::abs(swing), kLevel, 1e-5);
  }
}

TEST(BassBoost, BoostRoundingToAMultipleOf256IsOffAndKeepsTheStates) {
  const std::vector<float> input = twoSignals(300);
  for (const float off : {0.0f, 0.25f, 0.5f, 256.0f}) {
    for (const int block : kBlockSizes) {
      SCOPED_TRACE(testing::Message() << "boost " << off << ", block " << block);
      // Boosted, then off for a block, then boosted again: the off block passes bit for bit and
      // the last block continues from the states the first one left.
      BassBoost b = makeBoost(80);
      std::vector<float> first = input;
      renderBlocks(b, first, block);
      b.set(off, makeRateConstants(44100));
      std::vector<float> middle = input;
      renderBlocks(b, middle, block);
      EXPECT_EQ(middle, input);
      b.set(80, makeRateConstants(44100));
      std::vector<float> last = input;
      renderBlocks(b, last, block);

      BassBoost straight = makeBoost(80);
      std::vector<float> expected = input;
      renderBlocks(straight, expected, block);
      expected = input;
      renderBlocks(straight, expected, block);
      EXPECT_NE(expected, input);
      EXPECT_EQ(last, expected);
    }
  }
}

TEST(BassBoost, EachSideKeepsItsOwnStates) {
  constexpr int kFrames = 500;
  const std::vector<float> ab = twoSignals(kFrames);
  std::vector<float> ba(ab.size()), aSilent(ab.size(), 0.0f);
  for (int k = 0; k < kFrames; ++k) {
    ba[2 * std::size_t(k)] = ab[2 * std::size_t(k) + 1];
    ba[2 * std::size_t(k) + 1] = ab[2 * std::size_t(k)];
    aSilent[2 * std::size_t(k)] = ab[2 * std::size_t(k)];
  }
  for (const int block : kBlockSizes) {
    SCOPED_TRACE(block);
    std::vector<float> outAb = ab, outBa = ba, outASilent = aSilent;
    BassBoost one = makeBoost(100), two = makeBoost(100), three = makeBoost(100);
    renderBlocks(one, outAb, block);
    renderBlocks(two, outBa, block);
    renderBlocks(three, outASilent, block);
    for (int k = 0; k < kFrames; ++k) {
      const auto l = 2 * std::size_t(k), r = l + 1;
      ASSERT_EQ(outAb[l], outBa[r]) << k;
      ASSERT_EQ(outAb[r], outBa[l]) << k;
      ASSERT_EQ(outAb[l], outASilent[l]) << k;
    }
    // The silent right side carries only the offset's lift, which settles towards A^2 eps.
    EXPECT_GT(outASilent[2 * kFrames - 1], 0.0f);
    EXPECT_LT(outASilent[2 * kFrames - 1], 4.0 * kEps);
  }
}

}  // namespace
}  // namespace kqx
