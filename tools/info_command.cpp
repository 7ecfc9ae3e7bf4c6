#include <cstdio>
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

std::string jsonString(const char* text) {
  std::string out = "\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p == '"' || *p == '\\') {
      out += '\\';
      out += char(*p);
    } else if (*p < 0x20 || *p >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", *p);  // bytes read as Latin-1
      out += escaped;
    } else {
      out += char(*p);
    }
  }
  return out + "\"";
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

}  // namespace

int infoCommand(const CliArgs& args, std::ostream& out, std::ostream& err) {
  const std::string& path = args.positional[0];
  OfflineOutput output;
  Player player(output);
  if (!openSong(path, player, err)) return 1;
  const Module& module = player.module();
  // Names for the programs, from the bank the module was imported with.
  const Bank* bank = &songBank();

  struct Tempo {
    std::uint64_t tick;
    std::int32_t microsecondsPerBeat;
  };
  std::vector<Tempo> tempos;
  std::uint64_t tick = 0;
  for (std::uint32_t k = 0; k < module.tempoChangeCount; ++k) {
    tick += module.tempoDelta(k);
    tempos.push_back({tick, module.tempo(k)});
  }
  std::array<ChannelSummary, kChannelCount> channels;
  for (int c = 0; c < kChannelCount; ++c) {
    const ChannelBlock& block = module.channels[std::size_t(c)];
    ChannelSummary& s = channels[std::size_t(c)];
    s.notes = block.notes.count;
    EventStreamReader reader;
    for (reader.reset(block.notes); !reader.done(); reader.advance())
      if (reader.values[1] != 0) ++s.noteOns;
    s.programChanges = block.programs.count;
    s.pitchBends = block.pitchBends.count;
    for (int k = 0; k < kControllerStreams; ++k)
      s.controllers[std::size_t(k)] = block.controllers[std::size_t(k)].count;
    s.programs = programsUsed(block);
    for (int p : s.programs) s.instruments.push_back(instrumentName(module, p, *bank));
  }
  // Texts up to the last one present; absent ones in between stay visible as absent.
  int textCount = 0;
  for (int k = 0; k < kSpeechTextSlots; ++k)
    if (module.speechTexts[std::size_t(k)] != nullptr) textCount = k + 1;

  const std::int32_t lengthMs = player.lengthMs();
  if (args.switches.count("--json")) {
    out << "{\"lengthMs\":" << lengthMs << ",\"timeDivision\":" << module.timeDivision
        << ",\"maxTime\":" << module.maxTime << ",\"tempoChanges\":[";
    for (std::size_t i = 0; i < tempos.size(); ++i)
      out << (i ? "," : "") << "{\"tick\":" << tempos[i].tick
          << ",\"microsecondsPerBeat\":" << tempos[i].microsecondsPerBeat << "}";
    out << "],\"channels\":[";
    for (int c = 0; c < kChannelCount; ++c) {
      const ChannelSummary& s = channels[std::size_t(c)];
      out << (c ? "," : "") << "{\"notes\":" << s.notes << ",\"noteOns\":" << s.noteOns
          << ",\"programChanges\":" << s.programChanges << ",\"pitchBends\":" << s.pitchBends
          << ",\"controllers\":[";
      for (int k = 0; k < kControllerStreams; ++k)
        out << (k ? "," : "") << s.controllers[std::size_t(k)];
      out << "],\"programs\":[";
      for (std::size_t i = 0; i < s.programs.size(); ++i) out << (i ? "," : "") << s.programs[i];
      out << "],\"instruments\":[";
      for (std::size_t i = 0; i < s.instruments.size(); ++i) {
        const std::string& name = s.instruments[i];
        out << (i ? "," : "") << (name.empty() ? "null" : jsonString(name.c_str()));
      }
      out << "]}";
    }
    out << "],\"globalParamsSize\":" << module.globalParamsSize
        << ",\"patchMapSize\":" << module.patchMapSize << ",\"speechTexts\":[";
    for (int k = 0; k < textCount; ++k) {
      const char* text = module.speechTexts[std::size_t(k)];
      out << (k ? "," : "") << (text ? jsonString(text) : "null");
    }
    out << "]}\n";
    return 0;
  }

  out << "file:           " << path << "\n"
      << "length:         " << lengthMs << " ms (" << minutesSeconds(lengthMs) << ")\n"
      << "time division:  " << module.timeDivision << " ticks per beat\n"
      << "max time:       " << module.maxTime << " ticks\n"
      << "tempo changes:  " << tempos.size() << "\n";
  for (const Tempo& t : tempos)
    out << "  tick " << t.tick << ": " << t.microsecondsPerBeat << " us per beat\n";
  out << "channels:\n";
  for (int c = 0; c < kChannelCount; ++c) {
    const ChannelSummary& s = channels[std::size_t(c)];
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
  out << "global params:  " << module.globalParamsSize << " bytes\n"
      << "patch map:      " << module.patchMapSize << " bytes\n"
      << "speech texts:   " << textCount << "\n";
  for (int k = 0; k < textCount; ++k) {
    const char* text = module.speechTexts[std::size_t(k)];
    out << "  " << k << ": " << (text ? "\"" + printable(text) + "\"" : "(absent)") << "\n";
  }
  return 0;
}

}  // namespace kqx
