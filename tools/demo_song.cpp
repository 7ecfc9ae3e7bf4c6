#include "tools/demo_song.h"

#include <algorithm>

namespace kqx {

namespace {

constexpr std::uint32_t kBeat = 96;

Patch leadPatch() {
  Patch p;
  p.oscillators[0] = {1, 0, 64, 64, 40, 90};  // tri-saw
  p.oscillators[1] = {2, 0, 76, 70, 64, 40};  // pulse an octave up, detuned
  p.filters[0] = {1, 90, 30};
  p.envelopes[0] = {8, 40, 90, 62, 50, 110};
  p.envelopes[1] = {20, 50, 40, 64, 50, 127};
  p.channelVolume = 52;
  p.channelDistortion = {1, 36, 110, 64};  // light overdrive
  p.reverbSend = 40;
  p.delaySend = 20;
  p.polyphony = 4;
  // Envelope 2 opens filter 1; velocity to level.
  p.modulation = {{9, 80, patch::filter(0) + filter_field::kCutoff},
                  {0, 90, patch::oscillator(0) + osc_field::kLevel}};
  return p;
}

Patch bassPatch() {
  Patch p;
  p.transpose = 52;
  p.oscillators[0] = {2, 0, 64, 64, 50, 110};
  p.oscillators[1] = {3, 0, 52, 64, 0, 80};
  p.filters[0] = {1, 60, 50};
  p.envelopes[0] = {0, 60, 70, 60, 30, 115};
  p.channelVolume = 58;
  p.boost = 50;
  p.compMode = 2;  // RMS, both sides linked
  p.compLookAhead = 20;
  p.compThreshold = 80;
  p.compRatio = 90;
  p.compAttack = 20;
  p.compRelease = 60;
  p.compOutGain = 72;
  p.polyphony = 2;
  return p;
}

Patch padPatch() {
  Patch p;
  p.oscillators[0] = {1, 0, 64, 60, 64, 70};
  p.oscillators[1] = {1, 0, 64, 68, 64, 70};
  p.filters[0] = {1, 70, 20};
  p.envelopes[0] = {60, 30, 110, 64, 70, 100};
  p.lfos[0] = {3, 0, 0, 70, 0, 2, 10};
  p.channelVolume = 46;
  p.chorusAmount = 50;
  p.reverbSend = 80;
  p.polyphony = 8;
  p.modulation = {{10, 127, patch::filter(0) + filter_field::kCutoff}};  // LFO 1 sweeps the filter
  return p;
}

// Channel 16's excitation: a bright, slightly vibrating buzz that the speech filter shapes.
Patch voicePatch() {
  Patch p;
  p.oscillators[0] = {1, 0, 64, 64, 64, 120};  // sawtooth
  p.oscillators[1] = {2, 0, 64, 66, 50, 60};   // pulse, a little detuned
  p.envelopes[0] = {4, 0, 127, 64, 20, 127};
  p.lfos[0] = {0, 1, 0, 80, 0, 2, 30};  // a gentle vibrato
  p.channelVolume = 127;
  p.reverbSend = 50;
  p.polyphony = 1;
  // LFO 1 detunes both oscillators.
  p.modulation = {{10, 127, patch::oscillator(0) + osc_field::kDetune},
                  {10, 127, patch::oscillator(1) + osc_field::kDetune}};
  return p;
}

// Each word waits for its note ("!") and holds its last sound until the note ends ("_").
constexpr const char* kSpeech = "!hehlow_!werld_!dhihs_!ihz_!dhax_!kay_!kyuw_!ehks_";

void addNote(ChannelSong& channel, std::uint32_t tick, std::uint32_t length, std::uint8_t note,
             std::uint8_t velocity) {
  channel.notes.push_back({tick, note, velocity});
  channel.notes.push_back({tick + length, note, 0});
}

// Note lists must be in tick order; note offs and ons at one tick keep their insertion order.
void sortNotes(ChannelSong& channel) {
  std::stable_sort(channel.notes.begin(), channel.notes.end(),
                   [](const NoteRecord& a, const NoteRecord& b) { return a.tick < b.tick; });
}

}  // namespace

Song demoSong() {
  Song song;
  song.timeDivision = int(kBeat);
  song.tempoChanges = {{0, 500000, 4, 2, 24}, {32 * kBeat, 460000, 4, 2, 24}};
  song.globalParams = neutralGlobalParams();
  song.globalParams[globals::kReverbTime] = 70;
  song.globalParams[globals::kReverbHighCut] = 80;
  song.globalParams[globals::kReverbVolume] = 60;
  // A quiet delay, a dotted eighth on the left, a quarter right.
  song.globalParams[globals::kDelayAmount] = 84;
  song.globalParams[globals::kDelayFeedback] = 80;
  song.globalParams[globals::kDelayLeft] = 64;
  song.globalParams[globals::kDelayRight] = 85;
  song.globalParams[globals::kDelayModRate] = 30;
  song.globalParams[globals::kDelayModDepth] = 10;
  song.patches[0] = leadPatch();
  song.patches[1] = bassPatch();
  song.patches[2] = padPatch();
  song.patches[3] = voicePatch();
  song.speechTexts = {kSpeech};

  const std::uint8_t melody[] = {64, 67, 69, 71, 72, 71, 69, 67, 64, 62, 64, 67, 69, 67, 64, 62};
  const std::uint8_t roots[] = {45, 41, 48, 43};
  const std::uint8_t chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {55, 60, 64}, {55, 59, 62}};

  ChannelSong& lead = song.channels[0];
  ChannelSong& bass = song.channels[1];
  ChannelSong& pad = song.channels[2];
  lead.programs.push_back({0, 0});
  bass.programs.push_back({0, 1});
  pad.programs.push_back({0, 2});
  for (std::uint32_t bar = 0; bar < 8; ++bar) {
    const std::uint32_t start = bar * 4 * kBeat;
    // The lead leaves the second half to the speaking voice.
    for (std::uint32_t i = 0; i < 8 && bar < 4; ++i) {
      const std::uint8_t note = melody[(bar * 8 + i) % 16];
      addNote(lead, start + i * kBeat / 2, kBeat / 2 - 8, note, std::uint8_t(90 + (i % 2) * 20));
    }
    for (std::uint32_t beat = 0; beat < 4; ++beat)
      addNote(bass, start + beat * kBeat, kBeat - 12, roots[bar % 4], 100);
    for (std::uint8_t note : chords[bar % 4]) addNote(pad, start, 4 * kBeat - 4, note, 70);
  }
  // The second half speaks eight words, one per two beats, on channel 16.
  ChannelSong& voice = song.channels[15];
  voice.programs.push_back({0, 3});
  const std::uint8_t wordNotes[] = {57, 60, 57, 55, 57, 60, 62, 60};
  for (std::uint32_t word = 0; word < 8; ++word)
    addNote(voice, (16 + 2 * word) * kBeat, 3 * kBeat / 2, wordNotes[word], 100);
  // A filter swell on the pad through controller 1 (modulation wheel).
  for (std::uint32_t k = 0; k < 16; ++k)
    pad.controllers[0].push_back({k * 2 * kBeat, std::uint8_t(k * 8)});
  sortNotes(lead);
  sortNotes(bass);
  sortNotes(pad);
  return song;
}

}  // namespace kqx
