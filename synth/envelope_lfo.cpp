#include "synth/envelope_lfo.h"

#include <cmath>

#include "dsp/numeric.h"
#include "dsp/patch_layout.h"
#include "dsp/sine.h"

namespace kqx {
namespace {

// Level thresholds compare bit patterns, which order like the values for non-negative floats.
constexpr std::uint32_t kTopBits = 0x43000000u;    // 128.0
constexpr std::uint32_t kFloorBits = 0x39000000u;  // 2^-13, about 120 dB below the top

}  // namespace

void Envelope::set(const float* p) {
  attackStep = std::exp2(7.0f + p[env_field::kAttack] * -0.09375f);
  decayFactor = 1.0f - std::exp2(-11.0f * p[env_field::kDecay] / 128.0f);
  sustainLevel = p[env_field::kSustain];
  sustainFactor = std::exp2((p[env_field::kSustainSlope] - 64.0f) * 0.0019375f);
  releaseFactor = 1.0f - std::exp2(-11.0f * p[env_field::kRelease] / 128.0f);
  gain = p[env_field::kAmount] / 128.0f;
}

void Envelope::tick(int gate) {
  // A gate change moves to the next state and runs that state in the same tick; attack and
  // release hand over to each other only on opposite gates, so this settles in two steps.
  bool again = true;
  while (again) {
    again = false;
    switch (state) {
      case EnvelopeState::off:
        if (gate != 0) {
          state = EnvelopeState::attack;
          again = true;
        } else {
          level = 0.0f;
        }
        break;
      case EnvelopeState::attack:
        if (gate == 0) {
          state = EnvelopeState::release;
          again = true;
          break;
        }
        level = level + attackStep;
        if (floatBits(level) >= kTopBits) {
          level = 128.0f;
          state = EnvelopeState::decay;
        }
        break;
      case EnvelopeState::decay:
        if (gate == 0) {
          state = EnvelopeState::release;
          again = true;
          break;
        }
        level = level * decayFactor;
        if (level <= sustainLevel) {
          level = sustainLevel;
          state = EnvelopeState::sustain;
        } else if (floatBits(level) <= kFloorBits) {
          level = 0.0f;
          state = EnvelopeState::off;
        }
        break;
      case EnvelopeState::sustain:
        if (gate == 0) {
          state = EnvelopeState::release;
          again = true;
          break;
        }
        level = level * sustainFactor;
        if (floatBits(level) <= kFloorBits) {
          level = 0.0f;
          state = EnvelopeState::off;
        } else if (floatBits(level) >= kTopBits) {
          level = 128.0f;
        }
        break;
      case EnvelopeState::release:
        if (gate != 0) {
          state = EnvelopeState::attack;
          again = true;
          break;
        }
        level = level * releaseFactor;
        if (floatBits(level) <= kFloorBits) {
          level = 0.0f;
          state = EnvelopeState::off;
        }
        break;
    }
  }
  out = level * gain;
}

void Lfo::reset(std::uint32_t seed) {
  phase = 0;
  lastPhase = 0;
  randState = seed;
}

void Lfo::set(const float* p) {
  mode = roundToInt(p[lfo_field::kMode]);
  setKeyRestart(p);
  oneShot = roundToInt(p[lfo_field::kOneShot]);
  rate =
      roundToUint(std::exp2(10.0f * (p[lfo_field::kRate] / 128.0f - 1.0f)) * 2147483648.0f * 0.5f);
  const int polarity = roundToInt(p[lfo_field::kPolarity]);
  const float amount = p[lfo_field::kAmount];
  scale = polarity == 1 ? -amount : amount;
  offset = polarity == 2 ? -amount / 2.0f : 0.0f;
}

void Lfo::setKeyRestart(const float* p) {
  keyRestart = keyRestartOf(p);
  startPhase = startPhaseOf(p);
}

std::int32_t Lfo::keyRestartOf(const float* p) {
  return roundToInt(p[lfo_field::kKeyRestart]);
}

std::uint32_t Lfo::startPhaseOf(const float* p) {
  // 128 rounds to 2^31, which doubles to 0 on the 32-bit cycle.
  return roundToUint(p[lfo_field::kStartPhase] / 128.0f * 2147483648.0f) * 2u;
}

void Lfo::tick() {
  const std::uint32_t x = phase;
  float w;
  switch (mode & 7) {
    case 1: {  // triangle
      std::uint32_t y = x << 1;
      if (x >= 0x80000000u) y = ~y;
      w = phaseFraction(y);
      break;
    }
    case 2:  // square
      w = x < 0x80000000u ? 0.0f : phaseFraction(0xFFFFFFFFu);
      break;
    case 3:  // sine, 0.5 at phase 0 and rising
      w = 0.5f * generalSine(kTwoPi * phaseFraction(x)) + 0.5f;
      break;
    case 4:  // sample-and-hold: a new value when the phase wrapped or was restarted
      if (x < lastPhase) randState = randState * 196314165u + 907633515u;
      lastPhase = x;
      w = phaseFraction(randState);
      break;
    default:  // saw
      w = phaseFraction(x);
      break;
  }
  out = w * scale + offset;

  const std::uint32_t advanced = phase + rate;
  // A one-shot LFO parks at the end of its cycle until the next key restart.
  phase = (advanced < phase && oneShot != 0) ? 0xFFFFFFFFu : advanced;
}

}  // namespace kqx
