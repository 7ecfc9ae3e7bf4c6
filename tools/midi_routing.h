// Where the MIDI channels' events go in a module. Channel 16 is the synthesizer's speech voice:
// without speech texts its events move to a channel the file leaves unused. Channel 10's drum
// notes go to the bank's drum instruments, each on a channel of its own while channels are free.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "player/module.h"
#include "song/bank.h"
#include "tools/midi_file.h"

namespace kqx {

inline constexpr int kDrumChannel = 9;  // MIDI channel 10

struct NoteTarget {
  int channel = -1;  // -1 drops the note
  std::uint8_t note = 0;
};

struct DrumChannel {
  int channel = 0;
  int instrument = 0;  // the bank instrument it plays from tick 0
};

struct Routing {
  std::array<int, kChannelCount> channels{};  // by MIDI channel, -1 drops its events
  std::array<NoteTarget, 128> drumNotes{};    // by note of MIDI channel 10
  // Channel 10's channels, its own first; each takes channel 10's controllers.
  std::vector<DrumChannel> drums;
};

// "channel 10"
std::string midiChannelName(int index);

// Each change from the file's own channels is a warning. The bank's instruments are valid.
Routing routeChannels(const std::vector<MidiEvent>& events, const Bank& bank, bool speaking,
                      std::vector<std::string>& warnings);

}  // namespace kqx
