/*
 * Walks a player's module and gathers its counts, tempo map, programs and texts into a
 * SongSummary, then writes such a summary as JSON. The two steps are separate: summaryJson reads
 * nothing but the summary it is given. The speech texts in the summary are the module's own
 * pointers, not copies, so those strings must still exist when the JSON is made. Text passes
 * through a Latin-1 conversion before it reaches the serializer, and the finished JSON gets one
 * last pass over its escapes.
 */
#include "song/song_summary.h"

#include <nlohmann/json.hpp>

#include "song/instrument_names.h"

namespace kqx {

namespace {

// Programs a channel plays: program 0 if a note comes before the first program change, then
// every program its changes select (the synthesizer keeps the low seven bits).
std::vector<int> programsUsed(const ChannelBlock& block) {
  // A linear search drops repeats while keeping the order of first use.
  std::vector<int> programs;
  auto use = [&](int p) {
    for (int q : programs)
      if (q == p) return;
    programs.push_back(p);
  };
  // Without notes no program is heard, so program changes alone list nothing.
  if (block.notes.count == 0) return programs;
  // The first deltas tell which stream starts earlier. A first note at 96 with a first change at
  // 120 plays program 0; at equal times the change counts as first and 0 is not added.
  if (block.programs.count == 0 || block.notes.delta(0) < block.programs.delta(0)) use(0);
  // Program bytes are stored as differences, summed here modulo 256: 5 followed by a stored 253
  // gives 2. The running value keeps its eight bits and only the number handed to `use` is masked,
  // since masking the sum is not part of the decoding.
  std::uint8_t last = 0;
  for (std::uint32_t k = 0; k < block.programs.count; ++k) {
    last = std::uint8_t(last + block.programs.byte(k, 3));
    use(last & 127);
  }
  return programs;
}

ChannelSummary summarizeChannel(const Module& module, const ChannelBlock& block, const Bank& bank) {
  ChannelSummary s;
  s.notes = block.notes.count;
  EventStreamReader reader;
  // The block gives only the total of note records; telling note ons from note offs takes decoding
  // every record.
  for (reader.reset(block.notes); !reader.done(); reader.advance())
    if (reader.values[1] != 0) ++s.noteOns;
  s.programChanges = block.programs.count;
  s.pitchBends = block.pitchBends.count;
  for (int k = 0; k < kControllerStreams; ++k)
    s.controllers[std::size_t(k)] = block.controllers[std::size_t(k)].count;
  s.programs = programsUsed(block);
  // Pushed in step with `programs`, so both lists share their indices.
  for (int p : s.programs) s.instruments.push_back(instrumentName(module, p, bank));
  return s;
}

// A text's bytes read as Latin-1, so that every byte comes out as itself, escaped as \u00XX
// when it is not printable ASCII.
std::string latin1ToUtf8(const char* text) {
  std::string out;
  // Read as unsigned, because a plain char may be signed and bytes from 0x80 up would then compare
  // as negative.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p < 0x80) {
      out += char(*p);
    } else {
      // Two UTF-8 bytes hold the code point: 0xE9 becomes 0xC3 0xA9. The serializer throws on
      // invalid UTF-8 by default, so raw high bytes must not reach it.
      out += char(0xC0 | *p >> 6);
      out += char(0x80 | (*p & 0x3F));
    }
  }
  return out;
}

// Keeps an absent text (null) apart from one that is present but empty ("").
nlohmann::ordered_json textOrNull(const char* text) {
  if (text == nullptr) return nullptr;
  return latin1ToUtf8(text);
}

// The serializer writes \b \t \n \f \r for those five control bytes; the output has always
// escaped every control byte as \u00XX.
std::string withLongControlEscapes(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    // In JSON a backslash occurs only inside strings, so the whole document can be scanned without
    // tracking quotes. The size test keeps the read of the next character in range.
    if (json[i] != '\\' || i + 1 == json.size()) {
      out += json[i];
      continue;
    }
    // Both characters of an escape are consumed together. An escaped backslash followed by the
    // letter n is therefore copied as it is, and not mistaken for a newline escape.
    const char next = json[++i];
    const char* longForm = next == 'b'   ? "\\u0008"
                           : next == 't' ? "\\u0009"
                           : next == 'n' ? "\\u000a"
                           : next == 'f' ? "\\u000c"
                           : next == 'r' ? "\\u000d"
                                         : nullptr;
    if (longForm) {
      out += longForm;
    } else {
      out += '\\';
      out += next;
    }
  }
  return out;
}

}  // namespace

SongSummary summarize(const Player& player, const Bank& bank) {
  const Module& module = player.module();
  SongSummary summary;
  summary.lengthMs = player.lengthMs();
  summary.timeDivision = module.timeDivision;
  summary.maxTime = module.maxTime;
  // Tempo changes are stored as deltas and reported as absolute ticks: deltas 0, 480, 480 give 0,
  // 480, 960.
  std::uint64_t tick = 0;
  for (std::uint32_t k = 0; k < module.tempoChangeCount; ++k) {
    tick += module.tempoDelta(k);
    summary.tempos.push_back({tick, module.tempo(k)});
  }
  for (int c = 0; c < kChannelCount; ++c)
    summary.channels[std::size_t(c)] =
        summarizeChannel(module, module.channels[std::size_t(c)], bank);
  summary.globalParamsSize = module.globalParamsSize;
  summary.patchMapSize = module.patchMapSize;
  // Ends as the last present slot plus one: texts in slots 0 and 2 give 3 entries with a null in
  // the middle, and no texts give an empty list.
  int textCount = 0;
  for (int k = 0; k < kSpeechTextSlots; ++k)
    if (module.speechTexts[std::size_t(k)] != nullptr) textCount = k + 1;
  summary.speechTexts.assign(module.speechTexts.begin(), module.speechTexts.begin() + textCount);
  return summary;
}

std::string summaryJson(const SongSummary& summary) {
  using Json = nlohmann::ordered_json;
  // Starts as an explicit array so that a song without tempo changes gives [] and not null.
  Json tempos = Json::array();
  for (const TempoChange& t : summary.tempos)
    tempos.push_back({{"tick", t.tick}, {"microsecondsPerBeat", t.microsecondsPerBeat}});
  Json channels = Json::array();
  for (const ChannelSummary& s : summary.channels) {
    Json instruments = Json::array();
    for (const std::string& name : s.instruments)  // "": none of the bank's
      instruments.push_back(textOrNull(name.empty() ? nullptr : name.c_str()));
    channels.push_back({{"notes", s.notes},
                        {"noteOns", s.noteOns},
                        {"programChanges", s.programChanges},
                        {"pitchBends", s.pitchBends},
                        {"controllers", s.controllers},
                        {"programs", s.programs},
                        {"instruments", instruments}});
  }
  Json texts = Json::array();
  for (const char* text : summary.speechTexts) texts.push_back(textOrNull(text));
  // The ordered JSON type keeps keys in the order of insertion, so the order written here is the
  // order in the output.
  const Json json = {{"lengthMs", summary.lengthMs},
                     {"timeDivision", summary.timeDivision},
                     {"maxTime", summary.maxTime},
                     {"tempoChanges", tempos},
                     {"channels", channels},
                     {"globalParamsSize", summary.globalParamsSize},
                     {"patchMapSize", summary.patchMapSize},
                     {"speechTexts", texts}};
  return withLongControlEscapes(json.dump(-1, ' ', true));
}

}  // namespace kqx
