// Turns a Standard MIDI File into a song for this synthesizer, with the instruments of a bank.
//
// - Programs: a General MIDI program change selects bank.generalMidi[program]; the module's
//   program number is that bank instrument's index, and the patch map holds only the
//   instruments the song plays. A melodic channel starts on General MIDI program 0.
// - Controllers: MIDI 1, 2, 4, 5 and 7 keep their numbers; pan (10) becomes module controller 3
//   and expression (11) controller 6, which the bank's instruments read. The synthesizer starts
//   1..6 at 0 and clears them at a program change, so pan 64 and expression 127 go out at tick 0
//   and the values a channel had (those two included) again right after each program change.
//   Reset all controllers (121) lifts the pedal, sets expression to 127 and modulation to 0.
//   Other controllers, RPN/NRPN and aftertouch have no place in the module and are dropped.
// - Sustain pedal (64, down from 64 on): a note off while it is down moves to its release, one
//   note off for each, so that every voice struck meanwhile is released.
// - Drums: MIDI channel 10's notes go to the drum group instruments that list them
//   (bank.drumNotes), playing the mapped note; notes no group lists stay with the kit
//   (bank.drums) as they stand. Each instrument the file plays takes a channel: channel 10 the
//   first in bank order, the others the lowest channels the file leaves unused; when too few
//   are free the rest share the last, played by the kit if the bank has one. Every drum channel
//   takes channel 10's controllers and pedal; its program changes are ignored.
// - Program, controller, pitch-bend and tempo streams keep one record per tick, the last one:
//   the player performs one such record per step, and a second one at tick 0 would stall its
//   stream for the rest of the song. Notes keep every record, in MIDI order.
// - MIDI channel 16 is the synthesizer's speech voice. With speech texts it stays there and
//   speaks them. Without, its events move to a channel the file leaves unused; when there is
//   none they are dropped (the speech voice would only mute them), each time with a warning.
//   Drum channels never take channel 16 or the channel it moved to.
// - Notes still held at the last event end there, those the pedal holds too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/module_writer.h"
#include "song/bank.h"

namespace kqx {

inline constexpr int kMaxImportSpeechTexts = 64;  // the speech voice reaches no further

struct ImportOptions {
  std::vector<std::string> speechTexts;  // texts 0, 1, ...
};

// On failure returns false and sets `error` to one line. `warnings` gets one line per thing
// that plays differently from the MIDI file ("aftertouch dropped (channel 3, 120 messages)").
bool importMidi(const std::vector<std::uint8_t>& smf, const Bank& bank,
                const ImportOptions& options, Song& song, std::vector<std::string>& warnings,
                std::string& error);

// importMidi, then the module's bytes.
bool importMidiModule(const std::vector<std::uint8_t>& smf, const Bank& bank,
                      const ImportOptions& options, std::vector<std::uint8_t>& module,
                      std::vector<std::string>& warnings, std::string& error);

}  // namespace kqx
