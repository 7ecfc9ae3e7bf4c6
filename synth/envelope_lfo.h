// The per-voice control generators, advanced once per block: the five-state Envelope and the
// Lfo. Outputs are on the parameter scale (0..128 and negatives) so that the modulation law can
// add them to parameters as they stand.
#pragma once

#include <cstdint>

namespace kqx {

enum class EnvelopeState : std::int32_t {
  off = 0,
  attack = 1,
  decay = 2,
  sustain = 3,
  release = 4
};

struct Envelope {
  float out;  // level * gain
  EnvelopeState state;
  float level;         // 0..128
  float attackStep;    // added per block during attack
  float decayFactor;   // per-block multipliers
  float sustainLevel;  // 0..128; decay stops here
  float sustainFactor;
  float releaseFactor;
  float gain;

  void reset() { state = EnvelopeState::off; }
  // p: envAttack, envDecay, envSustain, envSustainSlope, envRelease, envAmount.
  void set(const float* p);
  void tick(int gate);
};

struct Lfo {
  float out;
  std::int32_t mode;  // waveform, low three bits
  std::int32_t keyRestart;
  std::int32_t oneShot;
  std::uint32_t rate;  // phase step per block, 2^32 = one cycle
  std::uint32_t phase;
  std::uint32_t startPhase;
  float scale;
  float offset;
  std::uint32_t randState;  // sample-and-hold generator
  std::uint32_t lastPhase;  // phase at the previous tick, to see a wrap

  void reset(std::uint32_t seed);
  // p: lfoMode, lfoKeyRestart, lfoOneShot, lfoRate, lfoStartPhase, lfoPolarity, lfoAmount.
  void set(const float* p);
  // The part of set that keyOn reads: keyRestart and startPhase, from p or as converted below.
  void setKeyRestart(const float* p);
  static std::int32_t keyRestartOf(const float* p);
  static std::uint32_t startPhaseOf(const float* p);
  void keyOn() {
    if (keyRestart == 0) return;
    phase = startPhase;
    lastPhase = 0xFFFFFFFFu;  // a sample-and-hold LFO draws anew at its next tick
  }
  void tick();
};

}  // namespace kqx
