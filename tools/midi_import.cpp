#include "tools/midi_import.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <stdexcept>

#include "tools/midi_file.h"

namespace kqx {
namespace {

constexpr int kDrumChannel = 9;  // MIDI channel 10
constexpr std::uint32_t kMaxDelta = (1u << 24) - 1;
constexpr std::uint64_t kMaxTick = std::uint64_t(std::numeric_limits<std::int32_t>::max());
// The player times a beat as tempo * 441 in 32 bits; slower tempos would saturate there.
constexpr std::uint32_t kSlowestTempo = std::numeric_limits<std::uint32_t>::max() / 441;

std::string midiChannel(int index) {
  return "channel " + std::to_string(index + 1);
}

// The last record of each run at one tick.
template <class Record>
void keepLastPerTick(std::vector<Record>& records) {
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

template <class Record>
void raiseToLast(std::uint32_t& last, const std::vector<Record>& records) {
  if (!records.empty()) last = std::max(last, records.back().tick);
}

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
  if (bank.drums < -1 || bank.drums >= count) {
    error = "the bank's drums are instrument " + std::to_string(bank.drums) +
            ", which it does not have";
    return false;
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
  std::size_t blockSize = texts.empty() ? 0 : 4;  // count, offsets, texts with their zeros
  for (const std::string& text : texts) {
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

// Where each MIDI channel's events go (-1 drops them).
using Routing = std::array<int, kChannelCount>;

// Per MIDI channel while the events are read.
struct SourceChannel {
  std::array<std::optional<std::uint8_t>, kControllerStreams> controllers;  // as last set
  std::array<std::uint32_t, 128> held{};                                    // note ons not ended
};

// What the conversion changed or left out, for the warnings.
struct ConversionTally {
  bool tempoClamped = false;
  std::uint32_t pitchBends = 0, droppedControllers = 0;
  std::array<bool, 128> droppedNumbers{};
  std::uint32_t unended = 0;  // notes still held at the last event
};

// The speech voice and the drums decide where channels 16 and 10 go; each change is a warning.
Routing routeChannels(const std::vector<MidiEvent>& events, const Bank& bank, bool speaking,
                      std::vector<std::string>& warnings) {
  std::array<bool, kChannelCount> used{}, hasNotes{};
  for (const MidiEvent& e : events) {
    if (e.kind != MidiEventKind::Channel) continue;
    used[std::size_t(e.channel())] = true;
    if (e.type() == 0x9) hasNotes[std::size_t(e.channel())] = true;
  }
  Routing target{};
  for (int c = 0; c < kChannelCount; ++c) target[std::size_t(c)] = c;
  if (hasNotes[kSpeechChannel] && !speaking) {
    int free = -1;
    for (int c = 0; c < kSpeechChannel && free < 0; ++c)
      if (!used[std::size_t(c)] && c != kDrumChannel) free = c;
    if (free < 0 && !used[kDrumChannel]) free = kDrumChannel;
    target[kSpeechChannel] = free;
    if (free >= 0) {
      warnings.push_back(midiChannel(kSpeechChannel) + " moved to " + midiChannel(free) + ": " +
                         midiChannel(kSpeechChannel) + " is the speech voice");
    } else {
      warnings.push_back(midiChannel(kSpeechChannel) +
                         " dropped: it is the speech voice and no channel is free");
    }
  }
  if (speaking && !hasNotes[kSpeechChannel]) {
    warnings.push_back("the speech texts are heard only through notes on " +
                       midiChannel(kSpeechChannel) + ", which the file does not play");
  }
  if (bank.drums < 0) {
    target[kDrumChannel] = -1;
    if (hasNotes[kDrumChannel])
      warnings.push_back(midiChannel(kDrumChannel) + " dropped: the bank has no drums");
  }
  return target;
}

// Every channel starts on its instrument at tick 0; a program change there replaces it.
void startPrograms(const Routing& target, const Bank& bank, Song& song) {
  for (int s = 0; s < kChannelCount; ++s) {
    const int c = target[std::size_t(s)];
    if (c < 0) continue;
    const int program = s == kDrumChannel ? bank.drums : bank.generalMidi[0];
    song.channels[std::size_t(c)].programs.push_back({0, std::uint8_t(program)});
  }
}

bool tickFits(const MidiEvent& e, std::string& error) {
  if (e.tick <= kMaxTick) return true;
  error = "event at tick " + std::to_string(e.tick) + "; a module counts ticks up to " +
          std::to_string(kMaxTick);
  return false;
}

// A tempo or time signature: the song's tempo record from here on.
void convertTempoEvent(const MidiEvent& e, TempoRecord& state, Song& song, ConversionTally& tally) {
  if (e.kind == MidiEventKind::Tempo) {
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

// A channel message with a place in the module, onto the channel it is routed to.
void convertChannelEvent(const MidiEvent& e, const Bank& bank, SourceChannel& source,
                         ChannelSong& out, ConversionTally& tally) {
  const auto tick = std::uint32_t(e.tick);
  const std::uint8_t key = e.data[0];
  switch (e.type()) {
    case 0x8:
      out.notes.push_back({tick, key, 0});
      if (source.held[key] > 0) --source.held[key];
      break;
    case 0x9:
      out.notes.push_back({tick, key, e.data[1]});
      ++source.held[key];
      break;
    case 0xB:
      out.controllers[std::size_t(e.data[0] - 1)].push_back({tick, e.data[1]});
      source.controllers[std::size_t(e.data[0] - 1)] = e.data[1];
      break;
    case 0xC:
      out.programs.push_back({tick, std::uint8_t(bank.generalMidi[e.data[0]])});
      // The synthesizer clears controllers 1..6 here; controller 7 survives.
      for (int k = 0; k < kControllerStreams - 1; ++k) {
        if (const auto& value = source.controllers[std::size_t(k)])
          out.controllers[std::size_t(k)].push_back({tick, *value});
      }
      break;
    case 0xE:
      out.pitchBends.push_back({tick, e.data[0], e.data[1]});
      ++tally.pitchBends;
      break;
    default:
      break;
  }
}

// Every event in file order into the song's streams. `sources` gets each MIDI channel's state.
bool convertEvents(const std::vector<MidiEvent>& events, const Routing& target, const Bank& bank,
                   Song& song, std::array<SourceChannel, kChannelCount>& sources,
                   ConversionTally& tally, std::string& error) {
  TempoRecord state;  // 500000 us per beat, 4/4 until the file says otherwise
  for (const MidiEvent& e : events) {
    if (e.kind != MidiEventKind::Channel) {
      if (!tickFits(e, error)) return false;
      convertTempoEvent(e, state, song, tally);
      continue;
    }
    const int s = e.channel();
    const int c = target[std::size_t(s)];
    const int type = e.type();
    if (c < 0 || type == 0xA || type == 0xD || (type == 0xC && s == kDrumChannel)) continue;
    if (type == 0xB && (e.data[0] < 1 || e.data[0] > kControllerStreams)) {
      ++tally.droppedControllers;
      tally.droppedNumbers[e.data[0]] = true;
      continue;
    }
    if (!tickFits(e, error)) return false;
    convertChannelEvent(e, bank, sources[std::size_t(s)], song.channels[std::size_t(c)], tally);
  }
  return true;
}

// Leaves out what the player would never perform: the streams of channels without notes,
// programs replaced before the first note, and all but the last record of a stream at one tick.
void keepPerformedRecords(Song& song) {
  keepLastPerTick(song.tempoChanges);
  for (ChannelSong& channel : song.channels) {
    if (channel.notes.empty()) {
      channel = ChannelSong{};
      continue;
    }
    keepLastPerTick(channel.programs);
    const auto firstNote = std::find_if(channel.notes.begin(), channel.notes.end(),
                                        [](const NoteRecord& n) { return n.velocity > 0; });
    if (firstNote != channel.notes.end()) {
      std::size_t unheard = 0;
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

// Notes still held end at tick `last`; returns how many there were.
std::uint32_t endHeldNotes(const Routing& target,
                           const std::array<SourceChannel, kChannelCount>& sources,
                           std::uint32_t last, Song& song) {
  std::uint32_t unended = 0;
  for (int s = 0; s < kChannelCount; ++s) {
    const int c = target[std::size_t(s)];
    if (c < 0) continue;
    for (int key = 0; key < 128; ++key) {
      for (std::uint32_t k = 0; k < sources[std::size_t(s)].held[std::size_t(key)]; ++k) {
        song.channels[std::size_t(c)].notes.push_back({last, std::uint8_t(key), 0});
        ++unended;
      }
    }
  }
  return unended;
}

// Every gap between records fits the module's delta field.
bool checkSongDeltas(const Song& song, std::string& error) {
  if (!checkDeltas(song.tempoChanges, "tempo changes", error)) return false;
  for (int c = 0; c < kChannelCount; ++c) {
    const ChannelSong& channel = song.channels[std::size_t(c)];
    const std::string name = midiChannel(c);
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
  for (const ChannelSong& channel : song.channels)
    for (const ProgramRecord& p : channel.programs)
      song.patches[p.program] = bank.instruments[p.program].patch;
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
  if (std::all_of(song.channels.begin(), song.channels.end(),
                  [](const ChannelSong& c) { return c.notes.empty(); }))
    warnings.push_back("the file plays no notes");
  if (tally.pitchBends > 0) {
    warnings.push_back(std::to_string(tally.pitchBends) +
                       " pitch bends kept, but this synthesizer does not bend notes");
  }
  if (tally.droppedControllers > 0) {
    std::string numbers;
    for (int n = 0; n < 128; ++n) {
      if (tally.droppedNumbers[std::size_t(n)])
        numbers += (numbers.empty() ? "" : ", ") + std::to_string(n);
    }
    warnings.push_back(std::to_string(tally.droppedControllers) +
                       " controller messages dropped: the module carries controllers 1 to 7, "
                       "not " +
                       numbers);
  }
}

bool buildSong(const std::vector<std::uint8_t>& smf, const Bank& bank, const ImportOptions& options,
               Song& song, std::vector<std::string>& warnings, std::string& error) {
  MidiFile file;
  if (!parseMidiFile(smf.data(), smf.size(), file, error)) return false;
  if (!checkBank(bank, error) || !checkSpeechTexts(options.speechTexts, error)) return false;
  song.timeDivision = file.division;
  const std::vector<MidiEvent> events = mergeTracks(file);

  const Routing target = routeChannels(events, bank, !options.speechTexts.empty(), warnings);
  startPrograms(target, bank, song);
  std::array<SourceChannel, kChannelCount> sources{};
  ConversionTally tally;
  if (!convertEvents(events, target, bank, song, sources, tally, error)) return false;
  keepPerformedRecords(song);
  const std::uint32_t last = lastTick(song);
  tally.unended = endHeldNotes(target, sources, last, song);
  song.maxTime = std::int32_t(last);
  if (!checkSongDeltas(song, error)) return false;
  addPatches(bank, song);
  song.globalParams = bank.globalParams;
  song.speechTexts = options.speechTexts;
  warnAboutChanges(tally, song, warnings);
  return true;
}

}  // namespace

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
    module = writeModule(song);
  } catch (const std::exception& e) {
    error = std::string("the module cannot hold this song: ") + e.what();
    return false;
  }
  return true;
}

}  // namespace kqx
