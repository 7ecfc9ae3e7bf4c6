/*
 * Converts a MIDI file into a Song and, if wanted, into the bytes of a module. The merged events
 * go through the routing, which says what module channels a MIDI channel feeds, into per-channel
 * streams of notes, programs, pitch bends and controllers. A Conversion carries the routing, the
 * bank, the song, the state of each MIDI channel and a tally for the warnings through these steps.
 * Their order matters: streams are thinned first, held notes end at the last tick that remains,
 * and only then are gaps checked and patches collected. A failure leaves an empty song and a
 * one-line reason.
 */
#include "tools/midi_import.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <stdexcept>

#include "tools/midi_controllers.h"
#include "tools/midi_file.h"
#include "tools/midi_routing.h"

namespace kqx {
namespace {

// The largest gap between two records, 16777215 ticks.
constexpr std::uint32_t kMaxDelta = (1u << 24) - 1;
// The song's end is kept as a signed 32-bit tick.
constexpr std::uint64_t kMaxTick = std::uint64_t(std::numeric_limits<std::int32_t>::max());
// The player times a beat as tempo * 441 in 32 bits; slower tempos would saturate there.
constexpr std::uint32_t kSlowestTempo = std::numeric_limits<std::uint32_t>::max() / 441;

// The last record of each run at one tick.
template <class Record>
void keepLastPerTick(std::vector<Record>& records) {
  // Compacts in place: records at ticks 0, 0, 5 become the second and the third. Equal ticks must
  // stand next to each other, which holds because events arrive sorted by tick.
  std::size_t kept = 0;
  for (std::size_t k = 0; k < records.size(); ++k) {
    if (kept > 0 && records[kept - 1].tick == records[k].tick) {
      records[kept - 1] = records[k];
    } else {
      records[kept++] = records[k];
    }
  }
  records.resize(kept);
}

template <class Record>
bool checkDeltas(const std::vector<Record>& records, const std::string& what, std::string& error) {
  // Starting from 0 means the wait before the first record is checked too. The unsigned difference
  // relies on ticks that do not go down.
  std::uint32_t previous = 0;
  for (const Record& r : records) {
    if (r.tick - previous > kMaxDelta) {
      error = what + ": " + std::to_string(r.tick - previous) +
              " ticks without an event before tick " + std::to_string(r.tick) +
              "; a module holds at most " + std::to_string(kMaxDelta);
      return false;
    }
    previous = r.tick;
  }
  return true;
}

// The last record is enough, as the streams are in tick order. An empty stream leaves the value
// alone.
template <class Record>
void raiseToLast(std::uint32_t& last, const std::vector<Record>& records) {
  if (!records.empty()) last = std::max(last, records.back().tick);
}

// Runs before the routing and the conversion, which use the bank's numbers as indices without
// checking again. The limit on the count also lets an instrument number fit the 8-bit program
// field.
bool checkBank(const Bank& bank, std::string& error) {
  const int count = int(bank.instruments.size());
  if (count == 0 || count > kProgramCount) {
    error = "the bank has " + std::to_string(count) + " instruments (1 to 128 expected)";
    return false;
  }
  for (int p = 0; p < kProgramCount; ++p) {
    const int instrument = bank.generalMidi[std::size_t(p)];
    if (instrument < 0 || instrument >= count) {
      error = "the bank maps program " + std::to_string(p) + " to instrument " +
              std::to_string(instrument) + ", which it does not have";
      return false;
    }
  }
  // Here and for the drum notes -1 is let through, while each of the programs must have an
  // instrument.
  if (bank.drums < -1 || bank.drums >= count) {
    error = "the bank's drums are instrument " + std::to_string(bank.drums) +
            ", which it does not have";
    return false;
  }
  for (int n = 0; n < 128; ++n) {
    const int instrument = bank.drumNotes[std::size_t(n)].instrument;
    if (instrument < -1 || instrument >= count) {
      error = "the bank plays drum note " + std::to_string(n) + " with instrument " +
              std::to_string(instrument) + ", which it does not have";
      return false;
    }
  }
  if (bank.globalParams.size() > std::size_t(kMaxGlobalParamsSize)) {
    error = "the bank's global parameters take more than " + std::to_string(kMaxGlobalParamsSize) +
            " bytes";
    return false;
  }
  return true;
}

bool checkSpeechTexts(const std::vector<std::string>& texts, std::string& error) {
  if (texts.size() > std::size_t(kMaxImportSpeechTexts)) {
    error = std::to_string(texts.size()) + " speech texts; the speech voice reaches " +
            std::to_string(kMaxImportSpeechTexts);
    return false;
  }
  // The texts HI and YOU take 4 + (4 + 2 + 1) + (4 + 3 + 1) = 19 bytes; no texts take none.
  std::size_t blockSize = texts.empty() ? 0 : 4;  // count, offsets, texts with their zeros
  for (const std::string& text : texts) {
    // Each text ends with a zero in the block, so one inside it would cut it short.
    if (text.find('\0') != std::string::npos) {
      error = "a speech text contains a zero byte";
      return false;
    }
    blockSize += 4 + text.size() + 1;
  }
  if (blockSize > std::size_t(kMaxSpeechSize)) {
    error = "the speech texts take " + std::to_string(blockSize) + " bytes; a module holds " +
            std::to_string(kMaxSpeechSize);
    return false;
  }
  return true;
}

// Per MIDI channel while the events are read.
struct SourceChannel {
  // Module controllers as last set; pan and expression start where the bank's instruments
  // expect them, as the synthesizer starts them at 0.
  std::array<std::optional<std::uint8_t>, kControllerStreams> controllers;
  std::array<std::uint32_t, 128> held{};       // note ons not ended, by key
  std::array<std::uint32_t, 128> sustained{};  // note offs held back by the pedal, by key
  bool pedal = false;
  std::vector<int> targets;  // the module channels its controllers and pitch bends go to
};

// What the conversion changed or left out, for the warnings.
struct ConversionTally {
  bool tempoClamped = false;
  // sustainedOffs counts note offs that waited for the pedal; pitchBends counts messages in the
  // file, not the copies sent to several drum channels.
  std::uint32_t pitchBends = 0, sustainedOffs = 0, panOrExpression = 0;
  std::array<std::uint32_t, kChannelCount> aftertouch{}, parameterNumbers{};
  std::array<std::uint32_t, 128> droppedControllers{};
  std::uint32_t unended = 0;  // notes never ended in the file
};

// The routing, bank and song are references and must outlive the conversion; the steps write
// straight into the caller's song.
struct Conversion {
  const Routing& routing;
  const Bank& bank;
  Song& song;
  std::array<SourceChannel, kChannelCount> sources{};
  ConversionTally tally;
};

// Has to run before startPrograms, which sends the pan and expression set here.
void initSources(Conversion& conv) {
  for (int s = 0; s < kChannelCount; ++s) {
    SourceChannel& source = conv.sources[std::size_t(s)];
    source.controllers[kPanStream] = 64;
    source.controllers[kExpressionStream] = 127;
    // The drum channel may be spread over several module channels, so its controllers and bends go
    // to all of them. Any other channel has one target, or none when it is not routed.
    if (s == kDrumChannel) {
      for (const DrumChannel& d : conv.routing.drums) source.targets.push_back(d.channel);
    } else if (conv.routing.channels[std::size_t(s)] >= 0) {
      source.targets.push_back(conv.routing.channels[std::size_t(s)]);
    }
  }
}

// The synthesizer clears controllers 1..6 at a program change (7 survives), so the values the
// channel had are sent again right after it.
void changeProgram(ChannelSong& out, std::uint32_t tick, int instrument,
                   const SourceChannel& source) {
  out.programs.push_back({tick, std::uint8_t(instrument)});
  // The bound leaves out the last stream, controller 7, which the program change does not clear.
  // Controllers that were not set so far send nothing.
  for (std::size_t k = 0; k + 1 < kControllerStreams; ++k)
    if (const auto& value = source.controllers[k]) out.controllers[k].push_back({tick, *value});
}

// Every channel starts on its instrument at tick 0; a program change there replaces it.
void startPrograms(Conversion& conv) {
  for (int s = 0; s < kChannelCount; ++s) {
    const int c = conv.routing.channels[std::size_t(s)];
    // The drum channel is handled below, where each of its module channels has an instrument of
    // its own.
    if (s == kDrumChannel || c < 0) continue;
    changeProgram(conv.song.channels[std::size_t(c)], 0, conv.bank.generalMidi[0],
                  conv.sources[std::size_t(s)]);
  }
  for (const DrumChannel& d : conv.routing.drums) {
    changeProgram(conv.song.channels[std::size_t(d.channel)], 0, d.instrument,
                  conv.sources[kDrumChannel]);
  }
}

// The conversions to 32-bit ticks further on rely on this check having passed.
bool tickFits(const MidiEvent& e, std::string& error) {
  if (e.tick <= kMaxTick) return true;
  error = "event at tick " + std::to_string(e.tick) + "; a module counts ticks up to " +
          std::to_string(kMaxTick);
  return false;
}

// A tempo or time signature: the song's tempo record from here on.
void convertTempoEvent(const MidiEvent& e, TempoRecord& state, Song& song, ConversionTally& tally) {
  // A tempo record holds both tempo and time signature, so state keeps the half that did not
  // change. A tempo of 400000 at tick 0 and 3/4 at tick 480 give a second record with 400000 and
  // 3/4.
  if (e.kind == MidiEventKind::Tempo) {
    // The limit is 9739154 microseconds, since 9739155 * 441 no longer fits 32 bits.
    tally.tempoClamped = tally.tempoClamped || e.tempo() > kSlowestTempo;
    state.microsecondsPerBeat = std::int32_t(std::min(e.tempo(), kSlowestTempo));
  } else {
    state.numerator = e.data[0];
    state.denominator = e.data[1];
    state.thirdSignatureByte = e.data[2];
  }
  state.tick = std::uint32_t(e.tick);
  song.tempoChanges.push_back(state);
}

// Velocity 0 writes a note off. On the drum channel the key selects both the module channel and
// the note; other channels keep the key. A note without a target channel is left out.
void addNote(Conversion& conv, int s, std::uint8_t key, std::uint32_t tick, std::uint8_t velocity) {
  const NoteTarget t = s == kDrumChannel ? conv.routing.drumNotes[key]
                                         : NoteTarget{conv.routing.channels[std::size_t(s)], key};
  if (t.channel >= 0)
    conv.song.channels[std::size_t(t.channel)].notes.push_back({tick, t.note, velocity});
}

void noteOn(Conversion& conv, int s, std::uint8_t key, std::uint8_t velocity, std::uint32_t tick) {
  // A drum key that is not routed must not count as held, or it would be reported as a note left
  // sounding.
  if (s == kDrumChannel && conv.routing.drumNotes[key].channel < 0) return;
  addNote(conv, s, key, tick, velocity);
  ++conv.sources[std::size_t(s)].held[key];
}

// While the pedal is down a note off waits for its release. One that ends nothing stays.
void noteOff(Conversion& conv, int s, std::uint8_t key, std::uint32_t tick) {
  SourceChannel& source = conv.sources[std::size_t(s)];
  // The off moves from held to sustained. A key struck and let go twice under the pedal ends with
  // sustained at 2, so its release writes two note offs.
  if (source.pedal && source.held[key] > 0) {
    --source.held[key];
    ++source.sustained[key];
    ++conv.tally.sustainedOffs;
    return;
  }
  // The test keeps the unsigned count from wrapping when an off comes without a note on.
  if (source.held[key] > 0) --source.held[key];
  addNote(conv, s, key, tick, 0);
}

// The release sends every note off the pedal held back, one for each, so that every voice
// struck meanwhile is released (a note off releases one voice).
void setPedal(Conversion& conv, int s, bool down, std::uint32_t tick) {
  SourceChannel& source = conv.sources[std::size_t(s)];
  source.pedal = down;
  // A second pedal-down changes nothing; offs held back so far keep waiting.
  if (down) return;
  for (int key = 0; key < 128; ++key) {
    for (; source.sustained[std::size_t(key)] > 0; --source.sustained[std::size_t(key)])
      addNote(conv, s, std::uint8_t(key), tick, 0);
  }
}

void setController(Conversion& conv, int s, int stream, std::uint8_t value, std::uint32_t tick) {
  SourceChannel& source = conv.sources[std::size_t(s)];
  // The value is remembered because changeProgram has to send it again later.
  source.controllers[std::size_t(stream)] = value;
  for (int c : source.targets)
    conv.song.channels[std::size_t(c)].controllers[std::size_t(stream)].push_back({tick, value});
}

// True for a controller message the module has no place for; it is counted for the warnings.
bool dropsController(const MidiEvent& e, ConversionTally& tally) {
  // Must let through exactly what convertController handles: there a number that is neither pedal
  // nor reset becomes a stream index, so a -1 has to stop here.
  const int number = e.data[0];
  if (number == kSustainPedal || number == kResetAllControllers || moduleStream(number) >= 0)
    return false;
  if (isParameterNumber(number)) {
    ++tally.parameterNumbers[std::size_t(e.channel())];
  } else {
    ++tally.droppedControllers[std::size_t(number)];
  }
  return true;
}

void convertController(Conversion& conv, const MidiEvent& e) {
  const int s = e.channel(), number = e.data[0];
  const auto tick = std::uint32_t(e.tick);
  if (number == kSustainPedal) {
    setPedal(conv, s, e.data[1] >= 64, tick);
  } else if (number == kResetAllControllers) {  // volume and pan stay
    // A reset lifts the pedal as well, so the note offs it held back are written at this tick.
    setPedal(conv, s, false, tick);
    setController(conv, s, kExpressionStream, 127, tick);
    setController(conv, s, kModulationStream, 0, tick);
  } else {
    const int stream = moduleStream(number);
    // Only messages from the file count; the expression value a reset sends is not reported.
    if (stream == kPanStream || stream == kExpressionStream) ++conv.tally.panOrExpression;
    setController(conv, s, stream, e.data[1], tick);
  }
}

// A channel message with a place in the module, onto the channels it is routed to.
void convertChannelEvent(Conversion& conv, const MidiEvent& e) {
  const int s = e.channel();
  const SourceChannel& source = conv.sources[std::size_t(s)];
  const auto tick = std::uint32_t(e.tick);
  switch (e.type()) {
    case 0x8:
      noteOff(conv, s, e.data[0], tick);
      break;
    case 0x9:
      noteOn(conv, s, e.data[0], e.data[1], tick);
      break;
    case 0xB:
      convertController(conv, e);
      break;
    case 0xC:
      // front() needs at least one target. convertEvents ensures it by skipping channels that are
      // not routed, and it keeps the drum channel's program changes away from here.
      changeProgram(conv.song.channels[std::size_t(source.targets.front())], tick,
                    conv.bank.generalMidi[e.data[0]], source);
      break;
    case 0xE:
      for (int c : source.targets)
        conv.song.channels[std::size_t(c)].pitchBends.push_back({tick, e.data[0], e.data[1]});
      ++conv.tally.pitchBends;
      break;
    default:
      break;
  }
}

// Every event in file order into the song's streams.
bool convertEvents(const std::vector<MidiEvent>& events, Conversion& conv, std::string& error) {
  TempoRecord state;  // 500000 us per beat, 4/4 until the file says otherwise
  for (const MidiEvent& e : events) {
    if (e.kind != MidiEventKind::Channel) {
      if (!tickFits(e, error)) return false;
      convertTempoEvent(e, state, conv.song, conv.tally);
      continue;
    }
    const int s = e.channel();
    const int type = e.type();
    // Skipped before the tick check, so a late event that would be dropped anyway does not fail
    // the import.
    if (conv.routing.channels[std::size_t(s)] < 0 || (type == 0xC && s == kDrumChannel)) continue;
    // Key pressure (0xA) and channel pressure (0xD) are only counted.
    if (type == 0xA || type == 0xD) {
      ++conv.tally.aftertouch[std::size_t(s)];
      continue;
    }
    if (type == 0xB && dropsController(e, conv.tally)) continue;
    if (!tickFits(e, error)) return false;
    convertChannelEvent(conv, e);
  }
  return true;
}

// Leaves out what the player would never perform: the streams of channels without notes,
// programs replaced before the first note, and all but the last record of a stream at one tick.
void keepPerformedRecords(Song& song) {
  keepLastPerTick(song.tempoChanges);
  for (ChannelSong& channel : song.channels) {
    // Clearing the channel also removes its starting program and controllers, so they neither add
    // a patch nor push the song's end back.
    if (channel.notes.empty()) {
      channel = ChannelSong{};
      continue;
    }
    // Notes are not thinned this way, since a chord has several at one tick.
    keepLastPerTick(channel.programs);
    // Only a real note on counts; a note off before it does not make a program heard.
    const auto firstNote = std::find_if(channel.notes.begin(), channel.notes.end(),
                                        [](const NoteRecord& n) { return n.velocity > 0; });
    if (firstNote != channel.notes.end()) {
      std::size_t unheard = 0;
      // With programs at ticks 0, 100 and 480 and the first note at 480, unheard reaches 2 and
      // only the last one stays. At least one program remains in any case.
      while (unheard + 1 < channel.programs.size() &&
             channel.programs[unheard + 1].tick <= firstNote->tick)
        ++unheard;
      channel.programs.erase(channel.programs.begin(),
                             channel.programs.begin() + std::ptrdiff_t(unheard));
    }
    keepLastPerTick(channel.pitchBends);
    for (auto& controller : channel.controllers) keepLastPerTick(controller);
  }
}

// Called after the thinning, so a record that was dropped does not lengthen the song.
std::uint32_t lastTick(const Song& song) {
  std::uint32_t last = 0;
  raiseToLast(last, song.tempoChanges);
  for (const ChannelSong& channel : song.channels) {
    raiseToLast(last, channel.notes);
    raiseToLast(last, channel.programs);
    raiseToLast(last, channel.pitchBends);
    for (const auto& controller : channel.controllers) raiseToLast(last, controller);
  }
  return last;
}

// Notes still sounding end at tick `last`, those the pedal holds too. Returns how many the file
// never ended.
std::uint32_t endHeldNotes(Conversion& conv, std::uint32_t last) {
  std::uint32_t unended = 0;
  for (int s = 0; s < kChannelCount; ++s) {
    const SourceChannel& source = conv.sources[std::size_t(s)];
    for (int key = 0; key < 128; ++key) {
      const std::uint32_t held = source.held[std::size_t(key)];
      // One note off for each note on still open, so that stacked notes on one key all end.
      for (std::uint32_t k = 0; k < held + source.sustained[std::size_t(key)]; ++k)
        addNote(conv, s, std::uint8_t(key), last, 0);
      // Notes under the pedal had their note off in the file, so only the held ones count as
      // unended.
      unended += held;
    }
  }
  return unended;
}

// Every gap between records fits the module's delta field.
bool checkSongDeltas(const Song& song, std::string& error) {
  // Reports the first gap that is too long, naming the stream by channel and controller number.
  if (!checkDeltas(song.tempoChanges, "tempo changes", error)) return false;
  for (int c = 0; c < kChannelCount; ++c) {
    const ChannelSong& channel = song.channels[std::size_t(c)];
    const std::string name = midiChannelName(c);
    if (!checkDeltas(channel.notes, name + " notes", error) ||
        !checkDeltas(channel.programs, name + " programs", error) ||
        !checkDeltas(channel.pitchBends, name + " pitch bends", error))
      return false;
    for (int k = 0; k < kControllerStreams; ++k) {
      if (!checkDeltas(channel.controllers[std::size_t(k)],
                       name + " controller " + std::to_string(k + 1), error))
        return false;
    }
  }
  return true;
}

// The patch map holds the bank's instruments the song's programs select.
void addPatches(const Bank& bank, Song& song) {
  // checkBank has made sure that the programs are valid indices. An instrument selected again just
  // writes the same patch once more.
  for (const ChannelSong& channel : song.channels)
    for (const ProgramRecord& p : channel.programs)
      song.patches[p.program] = bank.instruments[p.program].patch;
}

std::string messageCount(std::uint32_t n) {
  return std::to_string(n) + (n == 1 ? " message" : " messages");
}

void warnAboutChanges(const ConversionTally& tally, const Song& song,
                      std::vector<std::string>& warnings) {
  if (tally.tempoClamped) {
    warnings.push_back("tempos slower than " + std::to_string(kSlowestTempo) +
                       " us per beat play at that tempo");
  }
  if (tally.unended > 0) {
    warnings.push_back("notes left sounding at the end of the file: " +
                       std::to_string(tally.unended) + "; they end at the last event");
  }
  // Channels without notes were emptied before, so this also holds for a file whose notes all
  // lacked a target.
  if (std::all_of(song.channels.begin(), song.channels.end(),
                  [](const ChannelSong& c) { return c.notes.empty(); }))
    warnings.push_back("the file plays no notes");
  if (tally.sustainedOffs > 0) {
    warnings.push_back("sustain pedal applied to note lengths: " +
                       std::to_string(tally.sustainedOffs) + " note offs moved to its release");
  }
  if (tally.panOrExpression > 0)
    warnings.push_back("pan and expression carried (" + messageCount(tally.panOrExpression) + ")");
  if (tally.pitchBends > 0) {
    warnings.push_back(std::to_string(tally.pitchBends) +
                       " pitch bends kept, but this synthesizer does not bend notes");
  }
}

void warnAboutDropped(const ConversionTally& tally, std::vector<std::string>& warnings) {
  // Going by channel and then by controller number gives the warnings a fixed order, whatever the
  // order of the messages in the file.
  for (int s = 0; s < kChannelCount; ++s) {
    if (const std::uint32_t n = tally.aftertouch[std::size_t(s)]) {
      warnings.push_back("aftertouch dropped (" + midiChannelName(s) + ", " + messageCount(n) +
                         ")");
    }
  }
  for (int s = 0; s < kChannelCount; ++s) {
    if (const std::uint32_t n = tally.parameterNumbers[std::size_t(s)]) {
      warnings.push_back("RPN/NRPN dropped (" + midiChannelName(s) + ", " + messageCount(n) + ")");
    }
  }
  for (int number = 0; number < 128; ++number) {
    if (const std::uint32_t n = tally.droppedControllers[std::size_t(number)])
      warnings.push_back(controllerName(number) + " dropped (" + messageCount(n) + ")");
  }
}

bool buildSong(const std::vector<std::uint8_t>& smf, const Bank& bank, const ImportOptions& options,
               Song& song, std::vector<std::string>& warnings, std::string& error) {
  MidiFile file;
  if (!parseMidiFile(smf.data(), smf.size(), file, error)) return false;
  // Checked before any conversion, because the routing and the program changes index into the
  // bank.
  if (!checkBank(bank, error) || !checkSpeechTexts(options.speechTexts, error)) return false;
  song.timeDivision = file.division;
  const std::vector<MidiEvent> events = mergeTracks(file);

  const Routing routing = routeChannels(events, bank, !options.speechTexts.empty(), warnings);
  // Holds references to routing and song, so both have to stay in place until the last step.
  Conversion conv{routing, bank, song, {}, {}};
  initSources(conv);
  startPrograms(conv);
  if (!convertEvents(events, conv, error)) return false;
  keepPerformedRecords(song);
  const std::uint32_t last = lastTick(song);
  // The added note offs lie at the last tick, so appending them keeps each note stream in order.
  conv.tally.unended = endHeldNotes(conv, last);
  song.maxTime = std::int32_t(last);
  // Comes after the held notes are ended, since such a note off can itself follow a very long gap.
  if (!checkSongDeltas(song, error)) return false;
  addPatches(bank, song);
  song.globalParams = bank.globalParams;
  song.speechTexts = options.speechTexts;
  warnAboutChanges(conv.tally, song, warnings);
  warnAboutDropped(conv.tally, warnings);
  return true;
}

}  // namespace

// Clears the song first and again on failure, so no partial result reaches the caller. Warnings
// are not cleared and may hold some from a failed run.
bool importMidi(const std::vector<std::uint8_t>& smf, const Bank& bank,
                const ImportOptions& options, Song& song, std::vector<std::string>& warnings,
                std::string& error) {
  song = Song{};
  try {
    if (buildSong(smf, bank, options, song, warnings, error)) return true;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  }
  song = Song{};
  return false;
}

bool importMidiModule(const std::vector<std::uint8_t>& smf, const Bank& bank,
                      const ImportOptions& options, std::vector<std::uint8_t>& module,
                      std::vector<std::string>& warnings, std::string& error) {
  Song song;
  if (!importMidi(smf, bank, options, song, warnings, error)) return false;
  try {
    // The writer reports by exception what a module cannot hold. The assignment happens only after
    // it returns, so module keeps its old content on failure.
    module = writeModule(song);
  } catch (const std::exception& e) {
    error = std::string("the module cannot hold this song: ") + e.what();
    return false;
  }
  return true;
}

}  // namespace kqx
