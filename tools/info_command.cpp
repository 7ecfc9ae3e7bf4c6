/*
 * Prints what a song contains, as aligned text or as one JSON object. The song is opened in a
 * player and summarised from there; loudness is measured separately, by rendering the song's raw
 * bytes, which are kept only when it is asked for. Everything is gathered before the first output,
 * so a failure leaves out empty.
 */
#include <array>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "player/player.h"
#include "song/offline_output.h"
#include "song/song_summary.h"
#include "tools/commands.h"
#include "tools/render_job.h"
#include "tools/render_loudness.h"

namespace kqx {

namespace {

std::string printable(const char* text) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    out += (*p >= 0x20 && *p < 0x7F) ? char(*p) : '?';
  return out;
}

std::string minutesSeconds(std::int32_t ms) {
  // Part seconds are dropped, not rounded: 61999 ms gives "1:01".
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
  bool loudness = false;
};

InfoOptions parseInfoOptions(const CliArgs& args) {
  return {args.positional[0], args.has("--json"), args.has("--loudness")};
}

// The song as a plain `kqx render` renders it.
std::optional<Loudness> songLoudness(const std::vector<std::uint8_t>& bytes) {
  // The fixed seed makes repeated measurements use the same render settings. The two flags ask for
  // the range and true peak that both output forms show.
  RenderPlan plan;
  plan.seed = kDefaultRenderSeed;
  const auto measured = measureRender(bytes, plan, kMeterRange | kMeterTruePeak);
  // No value means the measurement failed; a silent song still returns one, with a loudness that
  // is not finite.
  if (!measured) return std::nullopt;
  return measured->loudness;
}

std::string oneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

void printLoudness(const Loudness& l, std::ostream& out) {
  out << "loudness:       ";
  if (!std::isfinite(l.integratedLufs)) {
    out << "silent\n";
    return;
  }
  out << oneDecimal(l.integratedLufs) << " LUFS integrated, " << oneDecimal(l.rangeLu)
      << " LU range, " << oneDecimal(l.truePeakDbtp) << " dBTP true peak\n";
}

// The summary's JSON object with a "loudness" member added at its end.
std::string withLoudness(const std::string& summary, const Loudness& l) {
  // JSON has no infinity, so a level that is not finite is written as null.
  auto number = [](double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(); };
  const nlohmann::ordered_json loudness = {{"integratedLufs", number(l.integratedLufs)},
                                           {"rangeLu", l.rangeLu},
                                           {"truePeakDbtp", number(l.truePeakDbtp)}};
  // Cuts the text at its last brace and closes it again: {"a":1} becomes {"a":1,"loudness":{...}}.
  // The summary must be an object with at least one member, or the comma would be misplaced.
  return summary.substr(0, summary.rfind('}')) + ",\"loudness\":" + loudness.dump() + "}";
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
    // Counts records, both starts and ends, so a channel with only controller records is not
    // listed. One note with its end shows as "1 note (2 note records)".
    if (s.notes == 0) continue;
    out << "  " << (c + 1) << ": " << counted(s.noteOns, "note") << " ("
        << counted(s.notes, "note record") << "), " << counted(s.programChanges, "program change")
        << ", " << counted(s.pitchBends, "pitch bend") << "\n"
        << "      controller records:";
    for (int k = 0; k < kControllerStreams; ++k)
      out << (k ? ", " : " ") << "cc" << (k + 1) << " " << s.controllers[std::size_t(k)];
    out << "\n      programs";
    // programs and instruments run in parallel, with entry i of one naming entry i of the other. A
    // program without a name shows its number alone.
    for (std::size_t i = 0; i < s.programs.size(); ++i) {
      out << (i ? ", " : " ") << s.programs[i];
      if (!s.instruments[i].empty()) out << " (" << printable(s.instruments[i].c_str()) << ")";
    }
    out << "\n";
  }
  out << "global params:  " << summary.globalParamsSize << " bytes\n"
      << "patch map:      " << summary.patchMapSize << " bytes\n"
      << "speech texts:   " << summary.speechTexts.size() << "\n";
  // Texts are numbered from 0, unlike the channels above. A null entry is shown as absent, which
  // differs from an empty text, shown as "".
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
  std::vector<std::uint8_t> bytes;
  // openSong gets err for its own message, so nothing is added here.
  if (!openSong(options.path, player, err, options.loudness ? &bytes : nullptr)) return 1;
  const SongSummary summary = summarize(player, songBank());
  std::optional<Loudness> loudness;
  // The assignment runs only when loudness was asked for, so an empty value here means a failed
  // measurement and not a missing option.
  if (options.loudness && !(loudness = songLoudness(bytes))) {
    err << "kqx: " << options.path << ": cannot measure the loudness\n";
    return 1;
  }
  if (options.json) {
    const std::string json = summaryJson(summary);
    out << (loudness ? withLoudness(json, *loudness) : json) << "\n";
  } else {
    printText(options.path, summary, out);
    if (loudness) printLoudness(*loudness, out);
  }
  return 0;
}

}  // namespace kqx
