// The formant speech voice that reshapes channel 15's sound into speech, driven by a phoneme
// text and by that channel's notes and controllers.
#pragma once

#include <array>
#include <cstdint>

#include "speech/phoneme_tables.h"

namespace kqx {

inline constexpr int kSpeechTextCount = 64;  // texts reachable through controller 4
inline constexpr int kFormantParamCount = 25;

// Seven resonator coefficient sets (a, b, c), then the gains av, asp, af, ab.
using FormantParams = std::array<float, kFormantParamCount>;

struct ResonatorState {
  float y1;
  float y2;
};

struct SpeechSynth {
  FormantParams currentParams;
  FormantParams nextParams;
  std::array<ResonatorState, 7> resonators;
  float lastVoiced;
  std::array<const char*, kSpeechTextCount> texts;
  float formantScale;
  std::int32_t speed;  // block ticks per duration unit
  std::uint32_t lcgState;
  float noiseSmooth;
  std::int32_t tickCountdown;
  std::int32_t seqIndex;
  std::int32_t durLeft;
  std::int32_t symbolIndex;
  std::int32_t repeatCount;
  float invSpan;
  const char* textStart;
  const char* textPos;  // null: idle
  std::int32_t prevTarget;
  std::int32_t curTarget;
  std::int32_t waitNoteOn;
  std::int32_t waitNoteOff;
  float highpass1;
  float highpass2;
  ResonatorState outputState;
  float twoPiOverRate;
  float minusPiOverRate;
  std::array<float, 3> outputCoeffs;  // (a, b, c) of the output resonator
};

// 2^((level - 70) / 6): 70 is unity, every 6 steps double or halve the gain.
float levelToGain(float level);
// Coefficients (a, b, c) of a two-pole resonator whose gain at 0 Hz is `gain`.
std::array<float, 3> setResonator(const SpeechSynth& speech, float frequency, float bandwidth,
                                  float gain);
// Parameters between target rows a (t = 0) and b (t = 1), frequencies times formantScale.
FormantParams interpolateTargets(const SpeechSynth& speech, const TargetRow& a, const TargetRow& b,
                                 float t);

void SpeechSetSampleRate(SpeechSynth& speech, int sampleRate);
void SpeechInit(SpeechSynth& speech);
// Copies entries 0..63 of a table of text pointers (null table: no texts) and starts on text 0.
void SpeechSetTexts(SpeechSynth& speech, const char* const* table);
void SpeechNoteOn(SpeechSynth& speech);
void SpeechNoteOff(SpeechSynth& speech);
void SpeechControl(SpeechSynth& speech, int controller, int value);
void SpeechTick(SpeechSynth& speech);
// Filters channel 15's interleaved block in place. Where a filter state went non-finite in the
// block (an infinite excitation, or one loud enough to overflow a resonator), the filter states
// start over and the block becomes silence.
void SpeechRender(SpeechSynth& speech, float* frames, int n);

}  // namespace kqx
