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

// Per MIDI channel while the events are read.
struct SourceChannel {
  std::array<std::optional<std::uint8_t>, kControllerStreams> controllers;  // as last set
  std::array<std::uint32_t, 128> held{};                                    // note ons not ended
  bool hasNotes = false;
};

bool buildSong(const std::vector<std::uint8_t>& smf, const Bank& bank, const ImportOptions& options,
               Song& song, std::vector<std::string>& warnings, std::string& error) {
  MidiFile file;
  if (!parseMidiFile(smf.data(), smf.size(), file, error)) return false;
  if (!checkBank(bank, error) || !checkSpeechTexts(options.speechTexts, error)) return false;
  song.timeDivision = file.division;
  const std::vector<MidiEvent> events = mergeTracks(file);

  std::array<SourceChannel, kChannelCount> sources{};
  std::array<bool, kChannelCount> used{};
  for (const MidiEvent& e : events) {
    if (e.kind != MidiEventKind::Channel) continue;
    used[std::size_t(e.channel())] = true;
    if (e.type() == 0x9) sources[std::size_t(e.channel())].hasNotes = true;
  }

  // Where each MIDI channel's events go; -1 drops them.
  std::array<int, kChannelCount> target{};
  for (int c = 0; c < kChannelCount; ++c) target[std::size_t(c)] = c;
  const bool speaking = !options.speechTexts.empty();
  if (sources[kSpeechChannel].hasNotes && !speaking) {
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
  if (speaking && !sources[kSpeechChannel].hasNotes) {
    warnings.push_back("the speech texts are heard only through notes on " +
                       midiChannel(kSpeechChannel) + ", which the file does not play");
  }
  if (bank.drums < 0) {
    target[kDrumChannel] = -1;
    if (sources[kDrumChannel].hasNotes)
      warnings.push_back(midiChannel(kDrumChannel) + " dropped: the bank has no drums");
  }

  // Every channel starts on its instrument at tick 0; a program change there replaces it.
  for (int s = 0; s < kChannelCount; ++s) {
    const int c = target[std::size_t(s)];
    if (c < 0) continue;
    const int program = s == kDrumChannel ? bank.drums : bank.generalMidi[0];
    song.channels[std::size_t(c)].programs.push_back({0, std::uint8_t(program)});
  }

  TempoRecord state;  // 500000 us per beat, 4/4 until the file says otherwise
  bool tempoClamped = false;
  std::uint32_t pitchBends = 0, droppedControllers = 0;
  std::array<bool, 128> droppedNumbers{};
  auto fits = [&error](const MidiEvent& e) {
    if (e.tick <= kMaxTick) return true;
    error = "event at tick " + std::to_string(e.tick) + "; a module counts ticks up to " +
            std::to_string(kMaxTick);
    return false;
  };
  for (const MidiEvent& e : events) {
    if (e.kind != MidiEventKind::Channel) {
      if (!fits(e)) return false;
      if (e.kind == MidiEventKind::Tempo) {
        tempoClamped = tempoClamped || e.tempo() > kSlowestTempo;
        state.microsecondsPerBeat = std::int32_t(std::min(e.tempo(), kSlowestTempo));
      } else {
        state.numerator = e.data[0];
        state.denominator = e.data[1];
        state.thirdSignatureByte = e.data[2];
      }
      state.tick = std::uint32_t(e.tick);
      song.tempoChanges.push_back(state);
      continue;
    }
    const int s = e.channel();
    const int c = target[std::size_t(s)];
    const int type = e.type();
    if (c < 0 || type == 0xA || type == 0xD || (type == 0xC && s == kDrumChannel)) continue;
    if (type == 0xB && (e.data[0] < 1 || e.data[0] > kControllerStreams)) {
      ++droppedControllers;
      droppedNumbers[e.data[0]] = true;
      continue;
    }
    if (!fits(e)) return false;
    const auto tick = std::uint32_t(e.tick);
    SourceChannel& source = sources[std::size_t(s)];
    ChannelSong& out = song.channels[std::size_t(c)];
    const std::uint8_t key = e.data[0];
    switch (type) {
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
        ++pitchBends;
        break;
      default:
        break;
    }
  }

  keepLastPerTick(song.tempoChanges);
  std::uint32_t last = 0;
  raiseToLast(last, song.tempoChanges);
  for (ChannelSong& channel : song.channels) {
    if (channel.notes.empty()) {
      channel = ChannelSong{};  // the module keeps no streams for a channel without notes
      continue;
    }
    keepLastPerTick(channel.programs);
    // A program replaced before the first note is never heard; leave its patch out.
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
    raiseToLast(last, channel.notes);
    raiseToLast(last, channel.programs);
    raiseToLast(last, channel.pitchBends);
    for (const auto& controller : channel.controllers) raiseToLast(last, controller);
  }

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
  song.maxTime = std::int32_t(last);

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
    for (const ProgramRecord& p : channel.programs)
      song.patches[p.program] = bank.instruments[p.program].patch;
  }

  song.globalParams = bank.globalParams;
  song.speechTexts = options.speechTexts;

  if (tempoClamped) {
    warnings.push_back("tempos slower than " + std::to_string(kSlowestTempo) +
                       " us per beat play at that tempo");
  }
  if (unended > 0) {
    warnings.push_back("notes left sounding at the end of the file: " + std::to_string(unended) +
                       "; they end at the last event");
  }
  if (std::all_of(song.channels.begin(), song.channels.end(),
                  [](const ChannelSong& c) { return c.notes.empty(); }))
    warnings.push_back("the file plays no notes");
  if (pitchBends > 0) {
    warnings.push_back(std::to_string(pitchBends) +
                       " pitch bends kept, but this synthesizer does not bend notes");
  }
  if (droppedControllers > 0) {
    std::string numbers;
    for (int n = 0; n < 128; ++n) {
      if (droppedNumbers[std::size_t(n)])
        numbers += (numbers.empty() ? "" : ", ") + std::to_string(n);
    }
    warnings.push_back(std::to_string(droppedControllers) +
                       " controller messages dropped: the module carries controllers 1 to 7, "
                       "not " +
                       numbers);
  }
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
