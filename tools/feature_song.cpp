/*
 * Builds one fixed song in memory, using no input or random numbers, so repeated calls give the
 * same song. A patch is worked out from its program number k alone, and the notes and controller
 * records from the channel and step numbers. Channels 0 to 14 each play the program of their own
 * number, and channel index 15 speaks with program 15. Notes may be appended out of tick order, so
 * a melodic channel is sorted once all its notes are in.
 */
#include "tools/feature_song.h"

#include <algorithm>

namespace kqx {

namespace {

constexpr std::uint32_t kBeat = 96;
constexpr int kPrograms = 15;

// Narrows without clamping: -5 would become 251. Callers must keep their sums in range themselves.
std::uint8_t byte(int v) {
  return static_cast<std::uint8_t>(v);
}

// Program k walks every mode table at its own pace, so that the fifteen programs between them
// use each waveform (1-7), filter mode (0-7), routing (0-2), distortion mode (0-11), compressor
// mode (0-7), envelope and LFO shape.
Patch featurePatch(int k) {
  // The slopes below are chosen to stay within 0 to 127 for k from 0 to 14; for instance 90 - 5 *
  // k ends at 20. A larger kPrograms needs them checked again, since 90 - 5 * 19 would wrap to
  // 251.
  Patch p;
  p.pan = byte(20 + 6 * k);
  // Oscillators 1 and 2 cover waveforms 1 to 5 and never share one, being two steps apart: k = 4
  // gives 5 and 2. Waveforms 6 and 7 are left to oscillator 3.
  p.oscillators[0] = {byte(1 + k % 5), 0, 64, byte(60 + k % 9), byte(16 + 7 * k), 100};
  p.oscillators[1] = {byte(1 + (k + 2) % 5), byte(k % 2), byte(k % 3 == 0 ? 76 : 64), 70,
                      byte(90 - 5 * k),      60};
  // Oscillator 3 listens to a bus on the programs that feed one.
  p.oscillators[2] = {byte(k % 4 == 1 ? 6 : (k % 4 == 3 ? 7 : 0)), 0, 64, 64, 0, 50};
  // The filter modes are three apart, so one program runs two different modes: k = 5 gives 5 and
  // 0.
  p.filters[0] = {byte(k % 8), byte(60 + 4 * k), byte(20 + 6 * k)};
  p.filters[1] = {byte((k + 3) % 8), byte(100 - 3 * k), byte(10 + 5 * k)};
  p.filterRouting = byte(k % 3);
  p.filterBalance = byte(40 + 3 * k);
  p.voiceDistortion = {byte(k % 12), byte(30 + 5 * k), byte(40 + 4 * k), byte(90 - 4 * k)};
  p.envelopes[0] = {byte(2 + k),      byte(20 + 3 * k), byte(60 + 4 * k),
                    byte(50 + 2 * k), byte(20 + 2 * k), 120};
  p.envelopes[1] = {byte(10 + 2 * k), 40, byte(k % 2), 64, 30, 127};
  p.lfos[0] = {byte(k % 6), byte(k % 2), byte(k % 3 == 2), byte(50 + 3 * k),
               byte(8 * k), byte(k % 2), byte(20 + 5 * k)};
  p.lfos[1] = {byte((k + 3) % 6), 1, 0, byte(80 - 2 * k), 0, 0, 30};
  p.restartMode = byte(k % 3);
  p.channelVolume = 20;
  // The remainder of k by 4 sets the bus role: 0 sends to A, 1 returns A, 2 sends to B, 3 returns
  // B. Oscillator 3 picks waveform 6 or 7 by the same remainders, so change both together.
  p.busASend = byte(k % 4 == 0 ? 90 : 0);
  p.busBSend = byte(k % 4 == 2 ? 90 : 0);
  p.busAReturn = byte(k % 4 == 1 ? 100 : 0);
  p.busBReturn = byte(k % 4 == 3 ? 100 : 0);
  p.reverbSend = byte(20 + 5 * k);
  p.delaySend = byte(k % 2 == 0 ? 50 : 10);
  p.effectOrder = byte(k % 2);
  p.boost = byte(k % 3 == 0 ? 70 : 0);
  p.channelDistortion = {byte((k + 6) % 12), byte(20 + 4 * k), byte(60 + 3 * k), byte(30 + 2 * k)};
  // The slope itself never lands on 64 (k = 6 gives 62, k = 7 gives 69), so only k = 4, 9 and 14
  // have the chorus off.
  p.chorusAmount = byte(k % 5 == 4 ? 64 : 20 + 7 * k);  // 64 is off
  p.chorusFeedback = byte(40 + 4 * k);
  p.chorusDelayL = byte(10 + 5 * k);
  p.chorusDelayR = byte(30 + 3 * k);
  p.chorusModRate = byte(20 + 4 * k);
  p.chorusModDepth = byte(30 + 3 * k);
  p.compMode = byte(k % 8);
  p.compStereo = byte(k % 2);
  p.compAutoGain = byte(k % 3 == 1);
  p.compLookAhead = byte(5 * k);
  p.compThreshold = byte(60 + 3 * k);
  p.compRatio = byte(40 + 5 * k);
  p.compAttack = byte(10 + 3 * k);
  p.compRelease = byte(30 + 4 * k);
  p.compOutGain = byte(60 + k);
  p.polyphony = byte(2 + k % 5);
  // Velocity, the wheel, both envelopes, both LFOs and the note reach a few destinations.
  constexpr int level1 = patch::oscillator(0) + osc_field::kLevel;
  // A destination is the start of a parameter block plus a field's offset in it.
  constexpr int level2 = patch::oscillator(1) + osc_field::kLevel;
  constexpr int cutoff1 = patch::filter(0) + filter_field::kCutoff;
  constexpr int cutoff2 = patch::filter(1) + filter_field::kCutoff;
  constexpr int mode2 = patch::filter(1) + filter_field::kMode;
  constexpr int drive = patch::kVoiceDistortion + dist_field::kInGain;
  // Each row is source, amount, destination. The rows are the same for all fifteen programs; only
  // the values they act on differ.
  p.modulation = {{0, 96, level1}, {1, 100, cutoff1}, {8, 80, cutoff2},
                  {9, 90, drive},  {10, 110, level2}, {11, 70, patch::kFilterBalance},
                  {12, 80, mode2}};
  return p;
}

// The speaking voice's excitation: a saw and a detuned pulse.
Patch voicePatch() {
  Patch p;
  p.oscillators[0] = {1, 0, 64, 64, 64, 120};
  p.oscillators[1] = {2, 0, 64, 66, 50, 60};
  p.envelopes[0] = {4, 0, 127, 64, 20, 127};
  p.channelVolume = 127;
  p.reverbSend = 40;
  p.polyphony = 1;
  return p;
}

// A note is two records, the second with velocity 0 as its end. When notes overlap, that end lies
// later than the next start, so the list is then no longer in tick order.
void addNote(ChannelSong& channel, std::uint32_t tick, std::uint32_t length, std::uint8_t note,
             std::uint8_t velocity) {
  channel.notes.push_back({tick, note, velocity});
  channel.notes.push_back({tick + length, note, 0});
}

}  // namespace

Song featureSong() {
  Song song;
  song.timeDivision = int(kBeat);
  song.tempoChanges = {
      {0, 500000, 4, 2, 24}, {16 * kBeat, 420000, 3, 2, 24}, {28 * kBeat, 600000, 4, 2, 24}};
  // Replaces the whole set, so it has to come before the single values below.
  song.globalParams = neutralGlobalParams();
  song.globalParams[globals::kReverbTime] = 80;
  song.globalParams[globals::kReverbHighCut] = 70;
  song.globalParams[globals::kReverbLowCut] = 30;
  song.globalParams[globals::kReverbVolume] = 70;
  song.globalParams[globals::kDelayAmount] = 80;
  song.globalParams[globals::kDelayFeedback] = 70;
  song.globalParams[globals::kDelayLeft] = 60;
  song.globalParams[globals::kDelayRight] = 90;
  song.globalParams[globals::kDelayModRate] = 40;
  song.globalParams[globals::kDelayModDepth] = 20;
  song.globalParams[globals::kDelayModPhase] = 64;
  song.globalParams[globals::kLowCut] = 10;
  song.globalParams[globals::kHighCut] = 120;
  song.globalParams[globals::kCompMode] = 1;
  song.globalParams[globals::kCompStereo] = 0;
  song.globalParams[globals::kCompAutoGain] = 1;
  song.globalParams[globals::kCompLookAhead] = 40;
  song.globalParams[globals::kCompThreshold] = 100;
  song.globalParams[globals::kCompRatio] = 60;
  song.globalParams[globals::kCompAttack] = 20;
  song.globalParams[globals::kCompRelease] = 40;
  song.globalParams[globals::kCompOutGain] = 70;
  for (int k = 0; k < kPrograms; ++k) song.patches[k] = featurePatch(k);
  song.patches[kPrograms] = voicePatch();
  // The first text has a "!" before each word, the second only one in its middle, and the third
  // has none but adds digits and spaces.
  song.speechTexts = {"!hehlow_!werld_", "sssaa2ih!oow_", "123 dhax kwihk brawn"};

  const std::uint8_t scale[] = {0, 2, 3, 5, 7, 8, 10, 12};
  for (int c = 0; c < kPrograms; ++c) {
    ChannelSong& ch = song.channels[std::size_t(c)];
    ch.programs.push_back({0, byte(c)});
    // Channels enter up to three beats apart: channel index 5 starts at tick 96.
    const std::uint32_t start = std::uint32_t(c % 4) * kBeat;
    for (std::uint32_t i = 0; i < 48; ++i) {
      const std::uint32_t tick = start + i * kBeat / 2;
      // With c = 5 and i = 3 this is 36 + 1 + 0 = 37. The highest possible root is 70, so the
      // fifth above it stays in the note range too.
      const std::uint8_t root = byte(36 + (c * 5) % 24 + scale[(i + std::uint32_t(c)) % 8]);
      // Lengths cycle through 48, 72 and 96 ticks against a step of 48, so two of three notes
      // overlap the next. Velocity runs from 60 to 126 and never reaches 0, which would end a
      // note.
      addNote(ch, tick, kBeat / 2 + (i % 3) * kBeat / 4, root, byte(60 + (i * 13) % 67));
      if (i % 4 == 0) addNote(ch, tick, kBeat * 2, byte(root + 7), 80);
      if (i % 6 == 0) ch.controllers[0].push_back({tick, byte((i * 11) % 128)});
      // Even channels reach streams 1, 3 and 5, odd ones 2, 4 and 6; stream 0 is filled above.
      if (i % 8 == 0)
        ch.controllers[std::size_t(1 + (c + int(i)) % 6)].push_back({tick, byte(i * 2)});
    }
    // Stability matters where a note ends on the tick another starts: the end was appended first
    // and must stay first.
    std::stable_sort(ch.notes.begin(), ch.notes.end(),
                     [](const NoteRecord& a, const NoteRecord& b) { return a.tick < b.tick; });
  }
  // Channel 16 speaks the three texts in turn, each word waiting for its note.
  ChannelSong& voice = song.channels[15];
  voice.programs.push_back({0, byte(kPrograms)});
  for (std::uint32_t t = 0; t < 3; ++t) {
    const std::uint32_t at = (2 + 8 * t) * kBeat;
    // Text and speed share one controller, so they are sent a tick apart. The first note waits
    // until four ticks after the text choice, when all settings are in place.
    voice.controllers[3].push_back({at, byte(t)});               // controller 4: text t ...
    voice.controllers[3].push_back({at + 1, byte(64 + t % 2)});  // ... and its speed
    voice.controllers[4].push_back({at, byte(48 + 16 * t)});     // controller 5: formant scale
    // These two notes do not overlap each other or the next text's, so this channel is already in
    // order without a sort.
    addNote(voice, at + 4, 2 * kBeat, 57, 100);
    addNote(voice, at + 3 * kBeat, 2 * kBeat, 60, 100);
  }
  return song;
}

}  // namespace kqx
