#include "speech/speech_synth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/finite.h"
#include "dsp/numeric.h"
#include "dsp/pow.h"
#include "dsp/sincos.h"
#include "dsp/sine.h"

namespace kqx {
namespace {

constexpr const char* kEmptyText = "";

// A digit run this long already means hours of one symbol; capping it keeps the duration
// products inside int32 for any speed.
constexpr std::int32_t kMaxRepeat = 1000000;

// Says where one resonator's settings come from: a field of the target row, or a fixed number when
// the field is -1. The gain comes from a field in every case.
struct ResonatorSource {
  int frequencyField;  // -1: fixed frequency
  float fixedFrequency;
  int bandwidthField;  // -1: fixed bandwidth
  float fixedBandwidth;
  int gainField;
};

// The order matters: entry i fills parameters 3i to 3i + 2, and SpeechRender feeds the first two
// from the voiced mix and the other five from the noisier signal.
constexpr std::array<ResonatorSource, 7> kResonatorSources = {{
    {kFn, 0.0f, -1, 100.0f, kAn},
    {kF1, 0.0f, kB1, 0.0f, kA1},
    {kF2, 0.0f, kB2, 0.0f, kA2},
    {kF3, 0.0f, kB3, 0.0f, kA3},
    {-1, 3200.0f, -1, 200.0f, kA4},
    {-1, 4000.0f, -1, 500.0f, kA56},
    {-1, 6000.0f, -1, 800.0f, kA56},
}};

constexpr int kAvParam = 21;  // av, asp, af, ab follow the seven coefficient sets

float lerp(const TargetRow& a, const TargetRow& b, int field, float t) {
  const float from = a[std::size_t(field)];
  return from + (b[std::size_t(field)] - from) * t;
}

float resonatorStep(const float* coeffs, ResonatorState& s, float x) {
  // The old outputs are shifted only after y is computed from both of them.
  const float y = coeffs[0] * x + coeffs[1] * s.y1 + coeffs[2] * s.y2;
  s.y2 = s.y1;
  s.y1 = y;
  return y;
}

float nextNoise(SpeechSynth& speech) {
  // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The shift by 9 drops the
  // low bits and keeps 23 for the mantissa.
  speech.lcgState = speech.lcgState * 196314165u + 907633515u;
  // Exponent of 2 with random mantissa bits: a value in [2, 4).
  const std::uint32_t bits = (speech.lcgState >> 9) | 0x40000000u;
  float v;
  std::memcpy(&v, &bits, sizeof v);
  // Centres the value to [-1, 1). The smoothing below settles at 4v for a constant v, and the
  // factor 0.25 brings that back to v.
  v = v - 3.0f;
  speech.noiseSmooth = speech.noiseSmooth * 0.75f + v;
  return speech.noiseSmooth * 0.25f;
}

// The states the signal runs through; each keeps any non-finite value that reaches it.
bool filtersFinite(const SpeechSynth& speech) {
  bool finite = allFinite(speech.lastVoiced, speech.highpass1, speech.highpass2,
                          speech.outputState.y1, speech.outputState.y2);
  for (const ResonatorState& r : speech.resonators) finite = finite && allFinite(r.y1, r.y2);
  return finite;
}

void clearFilters(SpeechSynth& speech) {
  speech.resonators = {};
  speech.outputState = {};
  speech.lastVoiced = 0.0f;
  speech.highpass1 = 0.0f;
  speech.highpass2 = 0.0f;
}

// Puts the voice on the pause at once, without a ramp. The countdowns and wait flags are left
// alone, so a target still running counts out before the new text is read.
void reset(SpeechSynth& speech) {
  const TargetRow& pause = phonemeTarget(kPauseTarget);
  speech.currentParams = interpolateTargets(speech, pause, pause, 0.0f);
  speech.nextParams = speech.currentParams;
  speech.prevTarget = kPauseTarget;
  speech.curTarget = kPauseTarget;
  // The next step makes this 5, past the four target slots, which forces a read from the text.
  speech.seqIndex = 4;
}

// The characters that SpeechTick handles itself and must not pass to readSymbol at the start of a
// text.
bool isHoldOrEnd(char c) {
  return c == '\0' || c == '!' || c == '_';
}

// Reads digits and one symbol at textPos.
void readSymbol(SpeechSynth& speech) {
  std::int32_t repeat = 0;
  while (*speech.textPos >= '0' && *speech.textPos <= '9') {
    // The test comes before the multiplication, so the value stays below ten million and fits.
    // Further digits are skipped but still consumed: 12345678 stops at 1234567 and is then capped
    // to 1000000.
    if (repeat < kMaxRepeat) repeat = repeat * 10 + (*speech.textPos - '0');
    ++speech.textPos;
  }
  if (repeat > kMaxRepeat) repeat = kMaxRepeat;
  // No digits and an explicit 0 both mean once.
  speech.repeatCount = repeat == 0 ? 1 : repeat;
  int length = 1;
  const int symbol = matchPhonemeSymbol(speech.textPos, length);
  // Digits that end the text leave textPos on the zero: it is a pause, and the next read
  // restarts the text instead of stepping past its end.
  if (*speech.textPos != '\0') speech.textPos += length;
  speech.symbolIndex = symbol;
  speech.seqIndex = 0;
}

}  // namespace

float levelToGain(float level) {
  // Level 76 gives 2 and 64 gives 0.5. Level 0 still gives about 0.0003, so it is not complete
  // silence.
  return std::exp2((level - 70.0f) / 6.0f);
}

std::array<float, 3> setResonator(const SpeechSynth& speech, float frequency, float bandwidth,
                                  float gain) {
  // The bandwidth sets the pole radius: 100 Hz at a rate of 44100 gives about 0.993. A positive
  // bandwidth keeps it below 1, without which the filter would not decay.
  const float r = std::exp(speech.minusPiOverRate * bandwidth);
  const float c = -(r * r);
  const float b = 2.0f * r * cosF(speech.twoPiOverRate * frequency);
  // At 0 Hz the filter's gain is a / (1 - b - c), so this factor makes it exactly `gain`, whatever
  // the frequency and bandwidth.
  const float a = gain * (1.0f - b - c);
  return {a, b, c};
}

FormantParams interpolateTargets(const SpeechSynth& speech, const TargetRow& a, const TargetRow& b,
                                 float t) {
  FormantParams p{};
  // Blends the table values and only then computes coefficients. Levels are therefore mixed before
  // the exponential: halfway between 70 and 58 is 64, a gain of 0.5.
  for (std::size_t i = 0; i < kResonatorSources.size(); ++i) {
    const ResonatorSource& src = kResonatorSources[i];
    const float f = src.frequencyField < 0 ? src.fixedFrequency : lerp(a, b, src.frequencyField, t);
    const float w = src.bandwidthField < 0 ? src.fixedBandwidth : lerp(a, b, src.bandwidthField, t);
    const float g = levelToGain(lerp(a, b, src.gainField, t));
    // The formant scale moves the fixed frequencies too, but leaves the bandwidths as they are.
    const std::array<float, 3> k = setResonator(speech, f * speech.formantScale, w, g);
    p[3 * i] = k[0];
    p[3 * i + 1] = k[1];
    p[3 * i + 2] = k[2];
  }
  p[kAvParam] = levelToGain(lerp(a, b, kAv, t));
  p[kAvParam + 1] = levelToGain(lerp(a, b, kAsp, t));
  p[kAvParam + 2] = levelToGain(lerp(a, b, kAf, t));
  p[kAvParam + 3] = levelToGain(lerp(a, b, kAb, t));
  return p;
}

// Sets only the two factors. Coefficients computed earlier keep the old rate; the output
// resonator's are renewed only by SpeechInit.
void SpeechSetSampleRate(SpeechSynth& speech, int sampleRate) {
  const float sr = static_cast<float>(sampleRate);
  speech.twoPiOverRate = kTwoPi / sr;
  speech.minusPiOverRate = -kPi / sr;
}

void SpeechInit(SpeechSynth& speech) {
  reset(speech);
  speech.formantScale = 1.0f;
  speech.speed = 3;
  speech.textStart = speech.textPos = speech.texts[0] != nullptr ? speech.texts[0] : kEmptyText;
  speech.lastVoiced = 0.0f;
  // This last resonator stays fixed: neither the targets nor the formant scale affect it.
  // SpeechRender depends on its gain of 2.
  speech.outputCoeffs = setResonator(speech, 12000.0f, 4000.0f, 2.0f);
}

void SpeechSetTexts(SpeechSynth& speech, const char* const* table) {
  // Only pointers are copied, so the strings must outlive their use here, while the table itself
  // need not.
  for (int i = 0; i < kSpeechTextCount; ++i) speech.texts[i] = table ? table[i] : nullptr;
  // A missing text 0 leaves the speech idle; there is no fall-back to the empty text here.
  speech.textStart = speech.textPos = speech.texts[0];
}

// Releases a '!' hold. The flag is not a counter: a note on that comes before the hold is reached
// does not shorten it.
void SpeechNoteOn(SpeechSynth& speech) {
  speech.waitNoteOn = 0;
}

// Releases a '_' hold, in the same way.
void SpeechNoteOff(SpeechSynth& speech) {
  speech.waitNoteOff = 0;
}

void SpeechControl(SpeechSynth& speech, int controller, int value) {
  if (controller == 4) {
    // One controller does two jobs: values below 63 restart on that text, the others set the
    // speed.
    if (value < 63) {
      reset(speech);
      const char* text = speech.texts[std::size_t(value)];
      speech.textStart = speech.textPos = text != nullptr ? text : kEmptyText;
    } else {
      // 63 gives speed 0, on which SpeechTick holds the current target; 66 gives 3, the speed
      // SpeechInit starts with.
      speech.speed = value - 63;
    }
  } else if (controller == 5) {
    // 64 leaves the formants unchanged, 0 scales them by about 0.71 and 127 by about 1.41. It is
    // heard once a tick computes new parameters.
    speech.formantScale = std::exp2(static_cast<float>(value - 64) / 128.0f);
  }
}

void SpeechTick(SpeechSynth& speech) {
  // Speed 0 would make a target zero ticks long; the sequencer holds the current target instead.
  if (speech.waitNoteOff || speech.waitNoteOn || speech.textPos == nullptr || speech.speed == 0)
    return;
  // Two nested counters time a target: tickCountdown runs through the ticks of one duration unit,
  // and durLeft counts the units left. With speed 3 and 2 units a target lasts 6 ticks.
  if (speech.tickCountdown <= 0) {
    speech.tickCountdown = speech.speed;
    if (speech.durLeft <= 0) {
      speech.seqIndex += 1;
      const bool inList =
          speech.seqIndex < 4 &&
          kPhonemeSymbols[std::size_t(speech.symbolIndex)].targets[std::size_t(speech.seqIndex)] >=
              0;
      if (!inList) {
        const char c = *speech.textPos;
        if (c == '\0') {
          // The text loops. One pause is set up first, and it stays in force if the text is empty
          // or opens with a hold, so a tick does not search for a symbol without end. The first
          // unit after the wrap is one tick long.
          speech.textPos = speech.textStart;
          speech.repeatCount = 1;
          speech.tickCountdown = 1;
          speech.symbolIndex = kUnmatchedSymbol;
          speech.seqIndex = 0;
          if (!isHoldOrEnd(*speech.textPos)) readSymbol(speech);
        } else if (c == '!' || c == '_') {
          if (c == '!') speech.waitNoteOn = 1;
          if (c == '_') speech.waitNoteOff = 1;
          // Stepping past the mark and clearing both counters lets the first tick after the
          // release read on. Returning here leaves nextParams alone, so the last sound is held.
          ++speech.textPos;
          speech.durLeft = 0;
          speech.tickCountdown = 0;
          return;
        } else {
          readSymbol(speech);
        }
      }
      // The target being left becomes the starting point of the glide.
      speech.prevTarget = speech.curTarget;
      speech.curTarget =
          kPhonemeSymbols[std::size_t(speech.symbolIndex)].targets[std::size_t(speech.seqIndex)];
      const float units =
          static_cast<float>(speech.repeatCount) * phonemeTarget(speech.curTarget)[kDur];
      speech.durLeft = roundToInt(units);
      // At least one unit, since the span below is divided by.
      if (speech.durLeft == 0) speech.durLeft = 1;
      speech.invSpan = 1.0f / static_cast<float>(speech.durLeft * speech.speed);
    }
    speech.durLeft -= 1;
  }
  speech.tickCountdown -= 1;
  // The share of the target still to come, after this tick. Over 6 ticks it goes 5/6, 4/6 and so
  // on down to 0, where the current target is fully reached.
  const float u =
      static_cast<float>(speech.durLeft * speech.speed + speech.tickCountdown) * speech.invSpan;
  const TargetRow& a = phonemeTarget(speech.curTarget);
  const TargetRow* b = &phonemeTarget(speech.prevTarget);
  // The ranks bend the glide: a previous rank of 12 against a current 6 gives the exponent 2, so
  // at u = 0.5 only a quarter of the previous target remains.
  const float t = u == 0.0f ? 0.0f : powF(u, (*b)[kRank] / a[kRank]);
  // Ranks more than 8 apart do not glide at all: with both ends the same row, t no longer matters.
  if (std::fabs(a[kRank] - (*b)[kRank]) > 8.0f) b = &a;
  speech.nextParams = interpolateTargets(speech, a, *b, t);
}

void SpeechRender(SpeechSynth& speech, float* frames, int n) {
  FormantParams step;
  const float inv = 1.0f / static_cast<float>(n);
  for (int k = 0; k < kFormantParamCount; ++k)
    step[std::size_t(k)] =
        (speech.nextParams[std::size_t(k)] - speech.currentParams[std::size_t(k)]) * inv;
  FormantParams& p = speech.currentParams;
  for (int j = 0; j < n; ++j) {
    for (int k = 0; k < kFormantParamCount; ++k) p[std::size_t(k)] += step[std::size_t(k)];
    const float in = frames[2 * j];
    const float x = p[kAvParam] * in + p[kAvParam + 1] * nextNoise(speech);
    float acc = resonatorStep(&p[0], speech.resonators[0], x) +
                resonatorStep(&p[3], speech.resonators[1], x);
    const float fr = p[kAvParam + 2] * nextNoise(speech) + x - speech.lastVoiced;
    speech.lastVoiced = x;
    for (std::size_t k = 2; k < 7; ++k)
      acc = resonatorStep(&p[3 * k], speech.resonators[k], fr) - acc;
    const float v = p[kAvParam + 3] * fr - acc - speech.highpass1;
    speech.highpass1 = speech.highpass1 + 0.012f * v;
    const float w = v - speech.highpass2;
    speech.highpass2 = speech.highpass2 + 0.012f * w;
    const float out = resonatorStep(speech.outputCoeffs.data(), speech.outputState, w) - w;
    frames[2 * j] = out;
    frames[2 * j + 1] = out;
  }
  if (filtersFinite(speech)) return;
  clearFilters(speech);
  std::fill(frames, frames + 2 * n, 0.0f);
}

}  // namespace kqx
