// Writes the seed corpora of the fuzz targets: make_seeds <repository root> <corpus dir>.
// Small songs built with the module writer (notes, patches with modulation, speech texts,
// tempo changes), the demo song and its MIDI source, the default bank, and a few MIDI files and
// banks written out by hand.
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dsp/synth_constants.h"
#include "player/module.h"
#include "player/module_writer.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Set from the command line at the start of main; write depends on it, so nothing may be written
// before that.
fs::path corpus;

void write(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path dir = corpus / target;
  fs::create_directories(dir);
  // Binary mode keeps newline bytes as they are on platforms that translate them. An existing seed
  // of the same name is replaced.
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The stream buffer iterators copy raw bytes without skipping whitespace. A file that cannot be
  // opened yields an empty result.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The busy patch: two oscillators, a filter, an envelope, an LFO, both effect sends, chorus and
// compression, so that one note passes through many parts of the synthesizer.
kqx::Patch lead() {
  kqx::Patch p;
  p.oscillators[0].oscMode = 1;
  p.oscillators[0].oscLevel = 100;
  p.oscillators[1].oscMode = 3;
  p.oscillators[1].oscDetune = 70;
  p.oscillators[1].oscLevel = 60;
  p.filters[0].filterMode = 1;
  p.filters[0].filterCutoff = 80;
  p.filters[0].filterResonance = 40;
  p.envelopes[0].envDecay = 60;
  p.envelopes[0].envSustain = 80;
  p.envelopes[0].envRelease = 40;
  p.lfos[0].lfoMode = 1;
  p.lfos[0].lfoRate = 70;
  p.lfos[0].lfoAmount = 50;
  p.reverbSend = 40;
  p.delaySend = 30;
  p.chorusAmount = 50;
  p.compMode = 1;
  p.polyphony = 6;
  namespace patch = kqx::patch;
  // A destination is the start of a block plus the place of a field inside it. Two of these aim at
  // mode fields, which select a kind of processing instead of scaling it, and one at the third
  // oscillator, which the code above leaves at its defaults.
  p.modulation = {{0, 90, patch::filter(0) + kqx::filter_field::kMode},
                  {7, 40, patch::oscillator(0) + kqx::osc_field::kMode},
                  {9, 100, patch::oscillator(2) + kqx::osc_field::kRingMod},
                  {12, 64, patch::kVoiceDistortion + kqx::dist_field::kParam1}};
  return p;
}

// Complements lead with distortion at both the voice and the channel stage, and with a polyphony
// of only 2.
kqx::Patch bass() {
  kqx::Patch p;
  p.oscillators[0].oscMode = 2;
  p.oscillators[0].oscLevel = 120;
  p.oscillators[0].oscTranspose = 52;
  p.voiceDistortion.distMode = 2;
  p.voiceDistortion.distInGain = 60;
  p.boost = 40;
  p.channelDistortion.distMode = 1;
  p.channelDistortion.distInGain = 30;
  p.polyphony = 2;
  p.modulation = {{1, 100, kqx::patch::oscillator(0) + kqx::osc_field::kDetune}};
  return p;
}

// Variant 0 is the base. Variant 1 adds a third tempo change, and variant 2 has a finer time
// division and no speech. The same ticks therefore last a fifth as long in variant 2.
kqx::Song smallSong(int variant) {
  kqx::Song song;
  song.timeDivision = variant == 2 ? 480 : 96;
  song.globalParams = kqx::neutralGlobalParams();
  song.globalParams[kqx::globals::kReverbTime] = 60;  // some reverb
  song.globalParams[kqx::globals::kReverbVolume] = 50;
  song.globalParams[kqx::globals::kDelayAmount] = 40;  // some delay
  // The second number is microseconds per beat, so the tempo goes from 120 to 150 beats a minute.
  // At 96 ticks a beat, tick 192 comes after two beats, one second in; at 480 it comes after 0.2
  // seconds.
  song.tempoChanges = {{0, 500000, 4, 2, 24}, {192, 400000, 3, 2, 24}};
  // Tick 384 lies behind the last note event, which is at tick 320, so this change falls where no
  // note sounds any more.
  if (variant == 1) song.tempoChanges.push_back({384, 1000000, 7, 3, 24});
  song.patches[0] = lead();
  song.patches[3] = bass();
  auto& melody = song.channels[0];
  std::uint32_t tick = 0;
  for (std::uint8_t note : {60, 64, 67, 72, 67, 64}) {
    melody.notes.push_back({tick, note, 100});
    // Velocity 0 ends the note 40 ticks after its start, 8 ticks before the next begins. The last
    // of the six runs from tick 240 to 280.
    melody.notes.push_back({tick + 40, note, 0});
    tick += 48;
  }
  melody.programs = {{0, 0}};
  melody.pitchBends = {{50, 0, 0x50}, {150, 0x10, 0x30}};
  // The array index is the controller number less one.
  melody.controllers[0] = {{0, 20}, {100, 90}};  // controller 1
  melody.controllers[6] = {{0, 100}};            // controller 7
  auto& low = song.channels[1];
  // Program 3 selects the bass patch. The change to program 0 shares tick 200 with a note start,
  // which exercises the order of events on one tick.
  low.programs = {{0, 3}, {200, 0}};
  low.notes = {{0, 36, 120}, {90, 36, 0}, {96, 43, 90}, {180, 43, 0}, {200, 48, 127}, {300, 48, 0}};
  if (variant != 2) {
    song.speechTexts = {"hello there", "one two three"};
    auto& voice = song.channels[kqx::kSpeechChannel];
    // The note numbers 0 and 1 match the indices of the two texts above.
    voice.notes = {{10, 0, 100}, {150, 0, 0}, {200, 1, 100}, {320, 1, 0}};
  }
  return song;
}

// A player_fuzz input: the start, the span in blocks (1 to 16), eight pull sizes (indices into
// kPullFrames, laid out in player_fuzz.cpp), then the module.
Bytes playerInput(std::uint32_t ms, int blocks, const std::array<int, 8>& pulls,
                  const Bytes& module) {
  Bytes out = {std::uint8_t(ms), std::uint8_t(ms >> 8), std::uint8_t(ms >> 16),
               std::uint8_t(ms >> 24), std::uint8_t(blocks - 1)};
  for (std::size_t i = 0; i < pulls.size(); i += 2)
    out.push_back(std::uint8_t(pulls[i] | pulls[i + 1] << 4));
  out.insert(out.end(), module.begin(), module.end());
  return out;
}

// An api_fuzz input: its settings and script (laid out in api_fuzz.cpp), then the module.
struct ApiRun {
  // Zero flags mean 44100 Hz, a seek inside the song, no second handle, and a load with an error
  // pointer.
  std::uint8_t flags = 0;
  std::uint16_t rateWord = 0;  // 0 is 8000 Hz, 0xFFFF 384000 Hz
  std::uint8_t volume = 64;    // 1.0
  std::uint16_t mute = 0;
  std::uint8_t seed = 0, repeat = 0, tail = 128;  // one pass, tail until silence
  // Only the low 24 bits are written. For a seek inside the song, api_fuzz reduces the time modulo
  // the length plus one, so a large value still lands in the song.
  std::uint32_t seekMs = 0;
  // Unset steps are zero bytes, which api_fuzz reads as float renders of 0 frames, so short
  // scripts need no end marker.
  std::array<std::uint8_t, 8> script{};
};

// Script steps: renders of size kRequestFrames[i], a change of a setting, a seek to part/30 of
// the song (31: past its end).
constexpr std::uint8_t f32(int i) {
  // Step kind 0 in the top three bits. The index must stay below 32, or it would spill into the
  // kind.
  return std::uint8_t(i);
}
constexpr std::uint8_t s16(int i) {
  // 0x60 is kind 3 in the top three bits, the first of the 16-bit renders.
  return std::uint8_t(0x60 | i);
}
constexpr std::uint8_t change(int what, int value) {
  // The setting takes three bits and the value two: change(1, 2) is 0xC0 | 0x10 | 1 = 0xD1. A
  // value of 4 would add 0x20 and turn the step into a seek.
  return std::uint8_t(0xC0 | value << 3 | what);
}
constexpr std::uint8_t seekTo(int part) {
  return std::uint8_t(0xE0 | part);
}

// Writes twelve bytes of settings and then the eight script bytes, together the 20 that api_fuzz
// strips before the module. The order must match the layout described there, as nothing in the
// data marks the fields.
Bytes apiInput(const ApiRun& run, const Bytes& module) {
  Bytes out = {run.flags,
               std::uint8_t(run.rateWord),
               std::uint8_t(run.rateWord >> 8),
               run.volume,
               std::uint8_t(run.mute),
               std::uint8_t(run.mute >> 8),
               run.seed,
               run.repeat,
               run.tail,
               std::uint8_t(run.seekMs),
               std::uint8_t(run.seekMs >> 8),
               std::uint8_t(run.seekMs >> 16)};
  out.insert(out.end(), run.script.begin(), run.script.end());
  out.insert(out.end(), module.begin(), module.end());
  return out;
}

// A synth_fuzz input: the span in blocks (1 to 32), globals, the patch map, then commands.
Bytes synthInput(int blocks, const Bytes& module, const Bytes& commands) {
  kqx::Module parsed;
  if (!kqx::parseModule(module.data(), module.size(), parsed)) return {};
  Bytes out = {std::uint8_t(blocks - 1)};
  out.insert(out.end(), parsed.globalParams, parsed.globalParams + kqx::kGlobalParamsSize);
  const std::uint32_t n = parsed.patchMapSize;
  out.push_back(std::uint8_t(n));
  out.push_back(std::uint8_t(n >> 8));
  out.insert(out.end(), parsed.patchMap, parsed.patchMap + n);
  out.insert(out.end(), commands.begin(), commands.end());
  return out;
}

// A gst_fuzz input: caps and seek flags, the seek's start, its stop and the pulls (laid out in
// gst_fuzz.cpp), then the module.
Bytes gstInput(std::uint8_t flags, std::uint32_t startMs, std::uint8_t stop, std::uint8_t pulls,
               const Bytes& module) {
  Bytes out = {
      flags, std::uint8_t(startMs), std::uint8_t(startMs >> 8), std::uint8_t(startMs >> 16), stop,
      pulls};
  out.insert(out.end(), module.begin(), module.end());
  return out;
}

// A synth_fuzz render of kPullFrames[size] frames.
std::uint8_t render(int size, bool planar = false, bool add = false, bool metersOff = false) {
  return std::uint8_t(size | (planar ? 0x10 : 0) | (add ? 0x20 : 0) | (metersOff ? 0x40 : 0));
}

// Wraps an event buffer as one command: 0x80, a 16-bit size with the low byte first, then the
// bytes. The caller supplies the 0xFD that ends the buffer, and the size includes it.
void events(Bytes& commands, const Bytes& buffer) {
  commands.push_back(0x80);
  commands.push_back(std::uint8_t(buffer.size()));
  commands.push_back(std::uint8_t(buffer.size() >> 8));
  commands.insert(commands.end(), buffer.begin(), buffer.end());
}

// MIDI files store numbers high byte first, unlike the other inputs written here.
Bytes be32(std::uint32_t v) {
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

// Builds the header chunk with its fixed length of 6, then one chunk per track. The format and the
// track count are written through their low byte only, so there may be at most 255 tracks. A
// division of 480 becomes 0x01, 0xE0.
Bytes midiFile(std::uint16_t format, std::uint16_t division, const std::vector<Bytes>& tracks) {
  Bytes out = {'M',
               'T',
               'h',
               'd',
               0,
               0,
               0,
               6,
               0,
               std::uint8_t(format),
               0,
               std::uint8_t(tracks.size()),
               std::uint8_t(division >> 8),
               std::uint8_t(division)};
  for (const Bytes& track : tracks) {
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    // Taken from the real size of the track, so the chunk lengths are right by construction; the
    // tracks must bring their own end-of-track event.
    const Bytes size = be32(std::uint32_t(track.size()));
    out.insert(out.end(), size.begin(), size.end());
    out.insert(out.end(), track.begin(), track.end());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds <repository root> <corpus dir>\n");
    return 2;
  }
  const fs::path root = argv[1];
  corpus = argv[2];

  const Bytes demo = readFile(root / "songs/demo.kqx");
  std::vector<Bytes> modules;
  for (int v = 0; v < 3; ++v) modules.push_back(kqx::writeModule(smallSong(v)));
  {
    kqx::Song empty;  // no notes, no patches
    empty.globalParams = kqx::neutralGlobalParams();
    modules.push_back(kqx::writeModule(empty));
  }
  // Pulls of one frame, odd counts, the synthesizer's block and its neighbours, several blocks.
  const std::array<std::array<int, 8>, 4> pulls = {{{0, 1, 2, 3, 4, 5, 6, 7},
                                                    {8, 9, 10, 11, 12, 13, 14, 15},
                                                    {7, 8, 9, 0, 15, 2, 13, 4},
                                                    {15, 15, 15, 15, 15, 15, 15, 15}}};
  for (std::size_t i = 0; i < modules.size(); ++i) {
    write("module_fuzz", "song" + std::to_string(i) + ".kqx", modules[i]);
    write("player_fuzz", "song" + std::to_string(i) + ".bin",
          playerInput(std::uint32_t(i) * 300, int(4 + 4 * i), pulls[i], modules[i]));
  }
  {
    constexpr int kSeekNone = 6, kSeekPastEnd = 2, kTwin = 8, kOtherRate = 1;
    constexpr std::uint16_t k48000 = 6972;
    ApiRun plain;  // 44100 Hz from the start, both sample types in odd sizes
    plain.flags = kSeekNone;
    plain.script = {f32(21), s16(11), f32(3), s16(30), f32(0), change(6, 0), f32(17), s16(25)};
    write("api_fuzz", "song0-plain.bin", apiInput(plain, modules[0]));

    ApiRun passes;  // 48000 Hz, three passes and a fixed tail, checked against a second handle
    passes.flags = kTwin | kOtherRate;
    passes.rateWord = k48000;
    passes.repeat = 3;
    passes.tail = 25;
    passes.seekMs = 200;
    passes.script = {s16(19), f32(29), change(3, 0), s16(31), change(7, 0), f32(1), 0, 0};
    write("api_fuzz", "song1-passes.bin", apiInput(passes, modules[1]));

    ApiRun tail;  // past the end: a fixed tail alone, muted, louder, then renders after the end
    tail.flags = kSeekPastEnd;
    tail.volume = 253;
    tail.tail = 25;  // 100 ms
    tail.mute = 0x0002;
    tail.seekMs = 3000;
    tail.script = {s16(31), s16(31), s16(31), f32(5), change(6, 0), seekTo(0), s16(20), 0};
    write("api_fuzz", "song2-tail.bin", apiInput(tail, modules[2]));

    ApiRun low;  // the empty song at 8000 Hz to the end of a fixed tail
    low.flags = kOtherRate | kSeekNone;
    low.tail = 50;  // 200 ms
    low.script = {f32(13), s16(24), change(6, 0), f32(0), s16(3), 0, 0, 0};
    write("api_fuzz", "song3-8000.bin", apiInput(low, modules[3]));

    ApiRun changes;  // settings changed between requests: rate, volume, mute, passes, tail, seed
    changes.seekMs = 100;
    changes.script = {f32(16),      change(0, 3), s16(26),      change(1, 2),
                      change(2, 1), change(4, 3), change(5, 2), f32(28)};
    write("api_fuzz", "song0-changes.bin", apiInput(changes, modules[0]));

    ApiRun demoStart;  // the demo from its start, twin checked, endless
    demoStart.flags = kTwin | kSeekNone;
    demoStart.repeat = 1;
    demoStart.script = {f32(29), s16(29), change(7, 0), f32(13), 0, 0, 0, 0};
    write("api_fuzz", "demo-start.bin", apiInput(demoStart, demo));

    ApiRun demoMiddle;  // the demo from 20 s at 384000 Hz, seeks within the script
    demoMiddle.flags = kOtherRate;
    demoMiddle.rateWord = 0xFFFF;
    demoMiddle.seekMs = 20000;
    demoMiddle.seed = 7;
    demoMiddle.script = {s16(31), seekTo(15), f32(31), seekTo(31), s16(24), 0, 0, 0};
    write("api_fuzz", "demo-middle.bin", apiInput(demoMiddle, demo));
  }
  {
    // Caps: 0 any, 1 F32LE, 2 S16LE, 3 a rate kqxdec does not give. Seek: 8 flushing, 16 a
    // segment looped once, 32 with a stop. 64: the module in two buffers; 128: max-size too small.
    constexpr std::uint8_t kSeek = 8, kSegment = 16, kStop = 32, kSplit = 64, kSmall = 128;
    write("gst_fuzz", "song0-f32.bin", gstInput(1, 0, 0, 1, modules[0]));
    write("gst_fuzz", "song1-seek-stop.bin", gstInput(2 | kSeek | kStop, 200, 3, 0, modules[1]));
    write("gst_fuzz", "song2-segment-loop.bin",
          gstInput(1 | kSeek | kSegment | kStop, 100, 7, 0, modules[2]));
    write("gst_fuzz", "song3-too-large.bin", gstInput(kSmall, 0, 0, 0, modules[3]));
    write("gst_fuzz", "song0-other-rate.bin", gstInput(3, 0, 0, 0, modules[0]));
    write("gst_fuzz", "demo-seek.bin", gstInput(kSeek, 20000, 0, 3, demo));
    write("gst_fuzz", "demo-split-s16.bin", gstInput(2 | kSplit, 0, 0, 2, demo));
    write("gst_fuzz", "demo-past-end.bin", gstInput(6 | kSeek | kStop, 0xFFFFFF, 1, 0, demo));
  }
  write("module_fuzz", "demo.kqx", demo);
  write("player_fuzz", "demo-start.bin", playerInput(0, 16, pulls[1], demo));
  write("player_fuzz", "demo-middle.bin", playerInput(20000, 8, pulls[2], demo));

  {
    // Renders of every size and kind between the event buffers: notes, controllers, a bend, a
    // second channel, note offs, speech, a reset.
    Bytes commands;
    events(commands, {0xC0, 0x00, 0x90, 60, 100, 64, 90, 0xB0, 1, 80, 0xFD});
    commands.insert(commands.end(), {render(0), render(1, true), render(3, false, true), render(15),
                                     render(9, true, true)});
    events(commands, {0xE0, 0x00, 0x60, 0xC1, 0x03, 0x91, 36, 120, 0xFD});
    commands.insert(commands.end(), {render(8), render(7, true), render(14, false, false, true)});
    events(commands, {0x80, 60, 0, 0x90, 64, 0, 0x81, 36, 0, 0xFD});
    commands.insert(commands.end(), {render(10), render(12, true, false, true)});
    events(commands, {0x9F, 0, 100, 0xFD});
    commands.insert(commands.end(), {render(15), render(13, false, true), render(11, true)});
    events(commands, {0xFF, 0xFD});
    commands.insert(commands.end(), {render(2), render(4), render(5), render(6)});
    write("synth_fuzz", "small.bin", synthInput(32, modules[0], commands));
    write("synth_fuzz", "demo-patches.bin", synthInput(24, demo, commands));
  }

  write("midi_fuzz", "demo.mid", readFile(root / "songs/demo.mid"));
  {
    // Format 0: tempo, time signature, a program, two notes with running status, a bend.
    const Bytes track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x58, 0x04,
                         0x04, 0x02, 0x18, 0x08, 0x00, 0xC0, 0x05, 0x00, 0x90, 0x3C, 0x64,
                         0x30, 0x40, 0x50, 0x10, 0xE0, 0x00, 0x50, 0x20, 0x80, 0x3C, 0x00,
                         0x00, 0x40, 0x00, 0x00, 0xB0, 0x07, 0x60, 0x00, 0xFF, 0x2F, 0x00};
    write("midi_fuzz", "format0.mid", midiFile(0, 96, {track}));
    // Format 1: a tempo track, a melodic track, a drum track and channel 16.
    const Bytes tempo = {0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0, 0x83, 0x00, 0xFF,
                         0x51, 0x03, 0x05, 0x00, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    const Bytes melodic = {0x00, 0xC1, 0x30, 0x00, 0xB1, 0x01, 0x40, 0x00, 0x91, 0x48,
                           0x70, 0x81, 0x00, 0x81, 0x48, 0x40, 0x00, 0xFF, 0x2F, 0x00};
    const Bytes drums = {0x00, 0x99, 0x24, 0x7F, 0x40, 0x99, 0x26, 0x60, 0x40, 0x89,
                         0x24, 0x00, 0x00, 0x89, 0x26, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    const Bytes last = {0x00, 0xCF, 0x10, 0x00, 0x9F, 0x40, 0x40, 0x60, 0x8F, 0x40, 0x00,
                        0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7, 0x00, 0xFF, 0x2F, 0x00};
    write("midi_fuzz", "format1.mid", midiFile(1, 480, {tempo, melodic, drums, last}));
  }

  write("bank_fuzz", "default.json", readFile(root / "songs/bank/default.json"));
  const std::string small = R"({
  "globals": {"reverbTime": 40, "delayAmount": 10, "compMode": 1},
  "instruments": [
    {"name": "Lead", "gm": [0, 1, 80],
     "patch": {"oscillators": [{"oscMode": 1, "oscLevel": 100}], "filters": [{"filterMode": 1, "filterCutoff": 90}],
               "envelopes": [{"envDecay": 40}], "lfos": [{"lfoMode": 2, "lfoAmount": 30}], "polyphony": 4,
               "modulation": [{"source": "velocity", "amount": 90, "dest": "filters[0].filterCutoff"},
                              {"source": "lfo1", "amount": 70, "dest": "pan"}]}},
    {"name": "Kit", "drums": true, "patch": {"voiceDistortion": {"distMode": 1}, "channelVolume": 90}}
  ]
}
)";
  write("bank_fuzz", "small.json", Bytes(small.begin(), small.end()));
  const std::string arrayGlobals =
      R"({"globals": [0,0,0,0,0,0,0,0,0,0,0,0,127,0,0,0,0,127,0,0,0,64], "instruments": [{"name": "x", "gm": [127]}]})";
  write("bank_fuzz", "array-globals.json", Bytes(arrayGlobals.begin(), arrayGlobals.end()));
  return 0;
}
