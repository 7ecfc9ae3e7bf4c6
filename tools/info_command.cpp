#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "audio/offline_output.h"
#include "player/player.h"
#include "tools/bank.h"
#include "tools/commands.h"
#include "tools/instrument_names.h"

namespace kqx {

namespace {

struct ChannelSummary {
  std::uint32_t notes = 0;    // note records: note ons and note offs (velocity 0)
  std::uint32_t noteOns = 0;  // what a listener counts as notes
  std::uint32_t programChanges = 0, pitchBends = 0;
  std::array<std::uint32_t, kControllerStreams> controllers{};
  std::vector<int> programs;             // in order of first use
  std::vector<std::string> instruments;  // the bank's name of each program, "" when unknown
};

// Programs a channel plays: program 0 if a note comes before the first program change, then
// every program its changes select (the synthesizer keeps the low seven bits).
std::vector<int> programsUsed(const ChannelBlock& block) {
  std::vector<int> programs;
  auto use = [&](int p) {
    for (int q : programs)
      if (q == p) return;
    programs.push_back(p);
  };
  if (block.notes.count == 0) return programs;
  if (block.programs.count == 0 || block.notes.delta(0) < block.programs.delta(0)) use(0);
  std::uint8_t last = 0;
  for (std::uint32_t k = 0; k < block.programs.count; ++k) {
    last = std::uint8_t(last + block.programs.byte(k, 3));
    use(last & 127);
  }
  return programs;
}

std::string printable(const char* text) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    out += (*p >= 0x20 && *p < 0x7F) ? char(*p) : '?';
  return out;
}

std::string minutesSeconds(std::int32_t ms) {
  const std::int32_t seconds = ms / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
  return text;
}

// "1 note", "2 notes".
std::string counted(std::uint32_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

struct InfoOptions {
  std::string path;
  bool json = false;
};

InfoOptions parseInfoOptions(const CliArgs& args) {
  return {args.positional[0], args.switches.count("--json") > 0};
}

struct TempoChange {
  std::uint64_t tick;
  std::int32_t microsecondsPerBeat;
};

// What `info` prints, in either form.
struct SongSummary {
  std::int32_t lengthMs = 0;
  std::int32_t timeDivision = 0, maxTime = 0;
  std::vector<TempoChange> tempos;
  std::array<ChannelSummary, kChannelCount> channels;
  std::uint32_t globalParamsSize = 0, patchMapSize = 0;
  // Up to the last text present; absent ones in between stay visible as absent (null).
  std::vector<const char*> speechTexts;
};

ChannelSummary summarizeChannel(const Module& module, const ChannelBlock& block, const Bank& bank) {
  ChannelSummary s;
  s.notes = block.notes.count;
  EventStreamReader reader;
  for (reader.reset(block.notes); !reader.done(); reader.advance())
    if (reader.values[1] != 0) ++s.noteOns;
  s.programChanges = block.programs.count;
  s.pitchBends = block.pitchBends.count;
  for (int k = 0; k < kControllerStreams; ++k)
    s.controllers[std::size_t(k)] = block.controllers[std::size_t(k)].count;
  s.programs = programsUsed(block);
  for (int p : s.programs) s.instruments.push_back(instrumentName(module, p, bank));
  return s;
}

// `bank` names the programs: the bank the module was imported with.
SongSummary summarize(const Player& player, const Bank& bank) {
  const Module& module = player.module();
  SongSummary summary;
  summary.lengthMs = player.lengthMs();
  summary.timeDivision = module.timeDivision;
  summary.maxTime = module.maxTime;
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
  int textCount = 0;
  for (int k = 0; k < kSpeechTextSlots; ++k)
    if (module.speechTexts[std::size_t(k)] != nullptr) textCount = k + 1;
  summary.speechTexts.assign(module.speechTexts.begin(), module.speechTexts.begin() + textCount);
  return summary;
}

// A text's bytes read as Latin-1, so that every byte comes out as itself, escaped as \u00XX
// when it is not printable ASCII.
std::string latin1ToUtf8(const char* text) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p < 0x80) {
      out += char(*p);
    } else {
      out += char(0xC0 | *p >> 6);
      out += char(0x80 | (*p & 0x3F));
    }
  }
  return out;
}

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
    if (json[i] != '\\' || i + 1 == json.size()) {
      out += json[i];
      continue;
    }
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

void printJson(const SongSummary& summary, std::ostream& out) {
  using Json = nlohmann::ordered_json;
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
  const Json json = {{"lengthMs", summary.lengthMs},
                     {"timeDivision", summary.timeDivision},
                     {"maxTime", summary.maxTime},
                     {"tempoChanges", tempos},
                     {"channels", channels},
                     {"globalParamsSize", summary.globalParamsSize},
                     {"patchMapSize", summary.patchMapSize},
                     {"speechTexts", texts}};
  out << withLongControlEscapes(json.dump(-1, ' ', true)) << "\n";
}

void printText(const std::string& path, const SongSummary& summary, std::ostream& out) {
  out << "file:           " << path << "\n"
      << "length:         " << summary.lengthMs << " ms (" << minutesSeconds(summary.lengthMs)
      << ")\n"
      << "time division:  " << summary.timeDivision << " ticks per beat\n"
      << "max time:       " << summary.maxTime << " ticks\n"
      << "tempo changes:  " << summary.tempos.size() << "\n";
  for (const TempoChange& t : summary.tempos)
    out << "  tick " << t.tick << ": " << t.microsecondsPerBeat << " us per beat\n";
  out << "channels:\n";
  for (int c = 0; c < kChannelCount; ++c) {
    const ChannelSummary& s = summary.channels[std::size_t(c)];
    if (s.notes == 0) continue;
    out << "  " << (c + 1) << ": " << counted(s.noteOns, "note") << " ("
        << counted(s.notes, "note record") << "), " << counted(s.programChanges, "program change")
        << ", " << counted(s.pitchBends, "pitch bend") << "\n"
        << "      controller records:";
    for (int k = 0; k < kControllerStreams; ++k)
      out << (k ? ", " : " ") << "cc" << (k + 1) << " " << s.controllers[std::size_t(k)];
    out << "\n      programs";
    for (std::size_t i = 0; i < s.programs.size(); ++i) {
      out << (i ? ", " : " ") << s.programs[i];
      if (!s.instruments[i].empty()) out << " (" << printable(s.instruments[i].c_str()) << ")";
    }
    out << "\n";
  }
  out << "global params:  " << summary.globalParamsSize << " bytes\n"
      << "patch map:      " << summary.patchMapSize << " bytes\n"
      << "speech texts:   " << summary.speechTexts.size() << "\n";
  for (std::size_t k = 0; k < summary.speechTexts.size(); ++k) {
    const char* text = summary.speechTexts[k];
    out << "  " << k << ": ";
    if (text)
      out << "\"" << printable(text) << "\"\n";
    else
      out << "(absent)\n";
  }
}

}  // namespace

int infoCommand(const CliArgs& args, std::ostream& out, std::ostream& err) {
  const InfoOptions options = parseInfoOptions(args);
  OfflineOutput output;
  Player player(output);
  if (!openSong(options.path, player, err)) return 1;
  const SongSummary summary = summarize(player, songBank());
  if (options.json)
    printJson(summary, out);
  else
    printText(options.path, summary, out);
  return 0;
}

}  // namespace kqx
