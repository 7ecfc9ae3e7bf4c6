// Turns a Standard MIDI File into a song for this synthesizer, with the instruments of a bank.
//
// - Programs: a General MIDI program change selects bank.generalMidi[program]; the module's
//   program number is that bank instrument's index, and the patch map holds only the
//   instruments the song plays. A melodic channel starts on General MIDI program 0.
// - MIDI channel 10 plays bank.drums for the whole song; its program changes are ignored.
// - Controllers 1..7 become the module's controller streams; the synthesizer clears 1..6 at a
//   program change, so the values the song had set are sent again right after each one.
//   Other controllers (and aftertouch) have no place in the module and are dropped.
// - Program, controller, pitch-bend and tempo streams keep one record per tick, the last one:
//   the player performs one such record per step, and a second one at tick 0 would stall its
//   stream for the rest of the song. Notes keep every record, in MIDI order.
// - MIDI channel 16 is the synthesizer's speech voice. With speech texts it stays there and
//   speaks them. Without, its events move to a channel the file leaves unused; when there is
//   none they are dropped (the speech voice would only mute them), each time with a warning.
// - Notes still held at the last event end there.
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
// that plays differently from the MIDI file.
bool importMidi(const std::vector<std::uint8_t>& smf, const Bank& bank,
                const ImportOptions& options, Song& song, std::vector<std::string>& warnings,
                std::string& error);

// importMidi, then the module's bytes.
bool importMidiModule(const std::vector<std::uint8_t>& smf, const Bank& bank,
                      const ImportOptions& options, std::vector<std::uint8_t>& module,
                      std::vector<std::string>& warnings, std::string& error);

}  // namespace kqx
