// What a module holds, as `kqx info` and the library report it: the measured length, the tempo
// map, each channel's records and programs (named from the bank the song was made with), the
// block sizes and the speech texts; and the same as one JSON text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "player/player.h"
#include "song/bank.h"

namespace kqx {

struct ChannelSummary {
  std::uint32_t notes = 0;    // note records: note ons and note offs (velocity 0)
  std::uint32_t noteOns = 0;  // what a listener counts as notes
  std::uint32_t programChanges = 0, pitchBends = 0;
  std::array<std::uint32_t, kControllerStreams> controllers{};
  std::vector<int> programs;             // in order of first use
  std::vector<std::string> instruments;  // the bank's name of each program, "" when unknown
};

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

// `bank` names the programs: the bank the module was imported with.
SongSummary summarize(const Player& player, const Bank& bank);

// One line of JSON (no newline): lengthMs, timeDivision, maxTime, tempoChanges, channels,
// globalParamsSize, patchMapSize, speechTexts. Texts are read as Latin-1.
std::string summaryJson(const SongSummary& summary);

}  // namespace kqx
