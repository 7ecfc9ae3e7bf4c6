#include "speech/speech_synth.h"

#include "synth/sine.h"

namespace kqx {
namespace {

constexpr const char* kEmptyText = "";

}  // namespace

void SpeechSetSampleRate(SpeechSynth& speech, int sampleRate) {
  const float sr = static_cast<float>(sampleRate);
  speech.twoPiOverRate = kTwoPi / sr;
  speech.minusPiOverRate = -kPi / sr;
}

void SpeechInit(SpeechSynth& speech) {
  speech.formantScale = 1.0f;
  speech.speed = 3;
  speech.textStart = speech.textPos = speech.texts[0] != nullptr ? speech.texts[0] : kEmptyText;
  speech.lastVoiced = 0.0f;
}

void SpeechSetTexts(SpeechSynth& speech, const char* const* table) {
  for (int i = 0; i < kSpeechTextCount; ++i) speech.texts[i] = table ? table[i] : nullptr;
  // A missing text 0 leaves the speech idle; there is no fall-back to the empty text here.
  speech.textStart = speech.textPos = speech.texts[0];
}

void SpeechNoteOn(SpeechSynth& speech) {
  speech.waitNoteOn = 0;
}

void SpeechNoteOff(SpeechSynth& speech) {
  speech.waitNoteOff = 0;
}

void SpeechControl(SpeechSynth& /*speech*/, int /*controller*/, int /*value*/) {}

void SpeechTick(SpeechSynth& /*speech*/) {}

void SpeechRender(SpeechSynth& /*speech*/, float* /*frames*/, int /*n*/) {}

}  // namespace kqx
