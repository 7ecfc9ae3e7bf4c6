// Envelope state machine, LFO waveforms and the general sine routine, against the laws they
// implement (closed forms computed here in single precision).
#include "synth/envelope_lfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/patch_layout.h"
#include "dsp/sine.h"

namespace kqx {
namespace {

using S = EnvelopeState;

float releaseFactor(float p) {
  return 1.0f - std::exp2(-11.0f * p / 128.0f);
}

struct EnvelopeCase {
  const char* name;
  float params[env_field::kSize];  // attack, decay, sustain, slope, release, amount
  S startState;
  float startLevel;
  std::vector<int> gates;     // one per tick
  std::vector<float> levels;  // expected level after each tick
  std::vector<S> states;      // expected state after each tick
};

TEST(Envelope, FollowsItsStateMachine) {
  const float r64 = releaseFactor(64.0f);  // also the decay factor at 64
  const float rise = std::exp2(63.0f * 0.0019375f);
  // Params: attack, decay, sustain, slope, release, amount; then the start, the gate per tick
  // and the expected level and state after each tick.
  // clang-format off
  const std::vector<EnvelopeCase> cases = {
      {"attack 0 reaches the top in one tick, decay 0 drops to sustain in the next",
       {0, 0, 90, 64, 0, 128}, S::off, 0, {1, 1}, {128, 90}, {S::decay, S::sustain}},
      {"attack 64 steps by 2 and stops exactly at the top",
       {64, 0, 90, 64, 0, 128}, S::attack, 125, {1, 1}, {127, 128}, {S::attack, S::decay}},
      {"gate off during attack releases in the same tick",
       {64, 0, 90, 64, 64, 128}, S::attack, 64, {0}, {64 * r64}, {S::release}},
      {"gate on during release attacks from the current level",
       {64, 0, 90, 64, 64, 128}, S::release, 10, {1}, {12}, {S::attack}},
      {"gate on in off attacks in the same tick",
       {64, 0, 90, 64, 64, 128}, S::off, 0, {1}, {2}, {S::attack}},
      {"off without gate holds level 0",
       {64, 0, 90, 64, 64, 128}, S::off, 5, {0}, {0}, {S::off}},
      {"decay stops at the sustain level",
       {0, 64, 50, 64, 0, 128}, S::decay, 51, {1}, {50}, {S::sustain}},
      {"decay above sustain keeps decaying",
       {0, 64, 50, 64, 0, 128}, S::decay, 100, {1}, {100 * r64}, {S::decay}},
      {"slope 64 holds the sustain level exactly",
       {0, 0, 77, 64, 0, 128}, S::sustain, 77, {1, 1, 1}, {77, 77, 77},
       {S::sustain, S::sustain, S::sustain}},
      {"slope above 64 rises and stops at the top",
       {0, 0, 127, 127, 0, 128}, S::sustain, 110, {1, 1}, {110 * rise, 128},
       {S::sustain, S::sustain}},
      {"sustain 0 with the gate held ends in off, then attacks again",
       {0, 0, 0, 64, 0, 128}, S::off, 0, {1, 1, 1, 1}, {128, 0, 0, 128},
       {S::decay, S::sustain, S::off, S::decay}},
      {"release 0 ends at once",
       {0, 0, 0, 64, 0, 128}, S::sustain, 90, {0}, {0}, {S::off}},
      {"release stops at the 2^-13 floor",
       {0, 0, 0, 64, 64, 128}, S::release, 0.000126f, {0, 0}, {0.000126f * r64, 0},
       {S::release, S::off}},
  };
  // clang-format on
  for (const EnvelopeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Envelope e{};
    e.set(c.params);
    e.state = c.startState;
    e.level = c.startLevel;
    for (std::size_t t = 0; t < c.gates.size(); ++t) {
      e.tick(c.gates[t]);
      EXPECT_EQ(e.level, c.levels[t]) << "tick " << t;
      EXPECT_EQ(e.state, c.states[t]) << "tick " << t;
      EXPECT_EQ(e.out, e.level * c.params[env_field::kAmount] / 128.0f);
    }
  }
}

TEST(Envelope, RatesFollowTheirExponentials) {
  Envelope e{};
  const float p[env_field::kSize] = {127, 32, 20, 0, 127, 96};
  e.set(p);
  EXPECT_NEAR(e.attackStep, 0.0333f, 1e-4f);
  EXPECT_FLOAT_EQ(e.decayFactor, 1.0f - std::exp2(-2.75f));
  EXPECT_FLOAT_EQ(e.sustainFactor, std::exp2(-64.0f * 0.0019375f));
  EXPECT_EQ(e.gain, 0.75f);
}

constexpr float kFrac = 1.0f / 8388608.0f;  // 2^-23

struct LfoCase {
  const char* name;
  float
      params[lfo_field::kSize];  // mode, key restart, one shot, rate, start phase, polarity, amount
  std::uint32_t phase;
  float expected;
  float tolerance;
};

TEST(Lfo, WaveformsAndPolarities) {
  const float top = 1.0f - kFrac;
  const std::vector<LfoCase> cases = {
      {"saw at half a cycle", {0, 0, 0, 0, 0, 0, 100}, 0x80000000u, 50, 0},
      {"negative polarity", {0, 0, 0, 0, 0, 1, 100}, 0x80000000u, -50, 0},
      {"bipolar saw at the middle", {0, 0, 0, 0, 0, 2, 100}, 0x80000000u, 0, 0},
      {"modes 5..7 are saws", {6, 0, 0, 0, 0, 0, 64}, 0x40000000u, 16, 0},
      {"bipolar triangle starts at -a/2", {1, 0, 0, 0, 0, 2, 100}, 0, -50, 0},
      {"triangle at a quarter", {1, 0, 0, 0, 0, 0, 100}, 0x40000000u, 50, 0},
      {"triangle falls in the second half",
       {1, 0, 0, 0, 0, 0, 100},
       0xC0000000u,
       100 * ((0x7FFFFFFFu >> 9) * kFrac),
       0},
      {"square low half", {2, 0, 0, 0, 0, 0, 100}, 0x7FFFFFFFu, 0, 0},
      {"square high half", {2, 0, 0, 0, 0, 0, 100}, 0x80000000u, 100 * top, 0},
      {"sine starts at the middle", {3, 0, 0, 0, 0, 0, 100}, 0, 50, 0},
      {"sine peaks at a quarter", {3, 0, 0, 0, 0, 0, 100}, 0x40000000u, 100, 1e-3f},
      {"sine troughs at three quarters", {3, 0, 0, 0, 0, 0, 100}, 0xC0000000u, 0, 1e-3f},
  };
  for (const LfoCase& c : cases) {
    SCOPED_TRACE(c.name);
    Lfo l{};
    l.set(c.params);
    l.phase = c.phase;
    l.tick();
    EXPECT_NEAR(l.out, c.expected, c.tolerance);
  }
}

TEST(Lfo, RateAndStartPhase) {
  const struct {
    float rate, start;
    std::uint32_t step, startPhase;
  } cases[] = {
      {0, 0, 1u << 20, 0},              // 4096 blocks per cycle
      {64, 64, 1u << 25, 0x80000000u},  // 128 blocks per cycle
      {128, 128, 1u << 30, 0},          // start 128 wraps to 0 on the 32-bit cycle
  };
  for (const auto& c : cases) {
    Lfo l{};
    const float p[lfo_field::kSize] = {0, 1, 0, c.rate, c.start, 0, 1};
    l.set(p);
    EXPECT_EQ(l.rate, c.step);
    l.keyOn();
    EXPECT_EQ(l.phase, c.startPhase);
    l.tick();
    EXPECT_EQ(l.phase, c.startPhase + c.step);
  }
}

TEST(Lfo, OneShotHoldsTheEndOfItsCycle) {
  Lfo l{};
  const float p[lfo_field::kSize] = {0, 1, 1, 127, 32, 0, 100};  // saw, key restart, one shot, fast
  l.set(p);
  l.keyOn();
  float previous = -1.0f;
  for (int t = 0; t < 6; ++t) {  // about 0.24 cycle per tick: the end comes at the fourth
    l.tick();
    EXPECT_GE(l.out, previous);
    previous = l.out;
  }
  EXPECT_EQ(l.phase, 0xFFFFFFFFu);
  EXPECT_EQ(l.out, (1.0f - kFrac) * 100.0f);
  l.keyOn();
  EXPECT_EQ(l.phase, 0x40000000u);
}

TEST(Lfo, SampleAndHoldDrawsOnWrapAndRestart) {
  const std::uint32_t seed = 0x12345678u;
  const auto next = [](std::uint32_t s) { return s * 196314165u + 907633515u; };
  const auto frac = [](std::uint32_t s) { return static_cast<float>(s >> 9) * kFrac; };
  Lfo l{};
  l.reset(seed);
  const float p[lfo_field::kSize] = {4, 1, 0, 64, 0, 0, 1};  // 128 ticks per cycle
  l.set(p);
  l.tick();  // 0 < 0 is false: the seed itself is the first value
  EXPECT_EQ(l.out, frac(seed));
  for (int t = 1; t < 128; ++t) l.tick();
  EXPECT_EQ(l.out, frac(seed));  // held for the whole first cycle
  l.tick();                      // the phase wrapped
  EXPECT_EQ(l.out, frac(next(seed)));
  l.keyOn();  // a restart draws anew at the next tick
  l.tick();
  EXPECT_EQ(l.out, frac(next(next(seed))));
}

TEST(Sine, GeneralRoutineTracksSineForNonNegativeArguments) {
  for (int i = 0; i <= 4000; ++i) {
    const float x = static_cast<float>(i) * 0.005f;  // 0 .. 20, three cycles
    ASSERT_NEAR(generalSine(x), std::sin(static_cast<double>(x)), 2e-5) << x;
  }
}

TEST(Sine, NegativeRemainderIsNotFolded) {
  EXPECT_EQ(generalSine(-4.0f), sinePolynomial(-4.0f));
  EXPECT_EQ(generalSine(0.0f), 0.0f);
}

// The routine folds with fmod(x, 2 pi); a shortcut for small arguments must give the same bits
// everywhere: around the cycle boundaries, at both zeros, far out and for NaN and infinities.
TEST(Sine, FoldingIsBitIdenticalToFmod) {
  const auto reference = [](float x) {
    const float r = std::fmod(x, kTwoPi);
    const float s = r <= kHalfPi ? r : (r <= kThreeHalfPi ? kPi - r : r - kTwoPi);
    return sinePolynomial(s);
  };
  const auto same = [](float a, float b) {
    std::uint32_t ua, ub;
    std::memcpy(&ua, &a, 4);
    std::memcpy(&ub, &b, 4);
    return ua == ub || (std::isnan(a) && std::isnan(b));
  };
  std::vector<float> xs = {0.0f,
                           -0.0f,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(),
                           1e30f,
                           -1e30f};
  for (const float edge : {kTwoPi, 2.0f * kTwoPi, 3.0f * kTwoPi, kHalfPi, kThreeHalfPi}) {
    for (const float sign : {1.0f, -1.0f}) {
      float x = sign * edge;
      for (int i = 0; i < 40; ++i) x = std::nextafter(x, -1e9f);
      for (int i = 0; i < 80; ++i, x = std::nextafter(x, 1e9f)) xs.push_back(x);
    }
  }
  std::uint32_t state = 12345;
  for (int i = 0; i < 2000000; ++i) {
    state = state * 1664525u + 1013904223u;
    xs.push_back((static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 80.0f);  // -40 .. 40
  }
  for (int i = 0; i < 2000000; ++i) {
    state = state * 1664525u + 1013904223u;
    const float scale = std::ldexp(1.0f, int(state % 32));  // up to 2^31, past the double path
    state = state * 1664525u + 1013904223u;
    xs.push_back((static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * scale);
  }
  // On and next to whole numbers of cycles, where the quotient is easiest to get wrong.
  for (int q = -3000; q <= 3000; q += 7) {
    float x = static_cast<float>(double(q) * double(kTwoPi));
    for (int i = 0; i < 3; ++i) x = std::nextafter(x, -1e9f);
    for (int i = 0; i < 7; ++i, x = std::nextafter(x, 1e9f)) xs.push_back(x);
  }
  for (const float x : xs) {
    ASSERT_TRUE(same(generalSine(x), reference(x)))
        << std::hexfloat << x << " " << generalSine(x) << " " << reference(x);
  }
}

}  // namespace
}  // namespace kqx
