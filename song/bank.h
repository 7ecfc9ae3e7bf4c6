// Instrument banks: a JSON file of named patches for this synthesizer, with the global effect
// settings and the map from General MIDI programs to the bank's instruments. The MIDI importer
// builds modules from a bank; people edit banks by hand.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "player/module_writer.h"

namespace kqx {

struct BankInstrument {
  std::string name;  // "Electric Piano"
  Patch patch;
};

// Where a note of the MIDI drum channel goes: the drum instrument that plays it, at which note.
struct DrumNote {
  int instrument = -1;  // -1: no drum group takes it; the kit (Bank::drums) plays it as it is
  std::uint8_t note = 0;
};

struct Bank {
  std::vector<std::uint8_t> globalParams;   // kGlobalParamsSize bytes
  std::vector<BankInstrument> instruments;  // at most 128: a module has 128 programs
  // For each General MIDI program 0..127, the index of the instrument that plays it.
  std::array<int, 128> generalMidi{};
  int drums = -1;  // the instrument of the MIDI drum channel (MIDI channel 10), -1 for none
  // By note of the MIDI drum channel: the drum group instruments, each playing the notes it lists.
  std::array<DrumNote, 128> drumNotes{};
};

// The file: {"globals": {...}, "instruments": [...]}.
// - "globals": the 22 global effect bytes by name ("reverbTime" .. "compOutGain"), names left out
//   taking the neutralGlobalParams() value; or an array of exactly 22 numbers.
// - Each instrument: "name", "gm" (the General MIDI programs 0..127 it plays, each program listed
//   by at most one instrument), "drums": true on at most one (the kit: every drum note no group
//   takes), "drumNotes": [[drum note, note played], ...] on the drum group instruments (each drum
//   note listed by at most one), and "patch": the patch fields by
//   name, grouped as in Patch ("oscillators": [{"oscMode": 1, ...}], "voiceDistortion": {...});
//   fields left out keep the Patch defaults. "modulation": [{"source", "amount", "dest"}] with the
//   sources "velocity", "controller1".."controller7", "envelope1", "envelope2", "lfo1", "lfo2",
//   "note" and the destination named by its field path ("filters[0].filterCutoff").
// - Every value is a whole number 0..127.
// - A program no instrument lists is played by the instrument of the nearest listed program in
//   its family of eight (the lower on a tie), or failing that the nearest listed program at all.
// Reads a bank. On failure returns false and sets `error` to one line naming the file and the
// line or key at fault ("bank.json: instruments[3].filters[0].filterCutoff: 140 is outside
// 0..127").
bool loadBank(const std::string& path, Bank& bank, std::string& error);
bool parseBank(const std::string& text, const std::string& fileName, Bank& bank,
               std::string& error);

// The bank as JSON text in the form parseBank reads: globals by name, every patch field written
// out, and each instrument's full list of General MIDI programs. Throws std::invalid_argument for
// a modulation entry the format cannot name (a destination of 88 or more).
std::string bankToJson(const Bank& bank);

// The bank that ships with the program (songs/bank/default.json, built in).
const Bank& defaultBank();

}  // namespace kqx
