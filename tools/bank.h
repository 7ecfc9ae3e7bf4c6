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

struct Bank {
  std::vector<std::uint8_t> globalParams;   // kGlobalParamsSize bytes
  std::vector<BankInstrument> instruments;  // at most 128: a module has 128 programs
  // For each General MIDI program 0..127, the index of the instrument that plays it.
  std::array<int, 128> generalMidi{};
  int drums = -1;  // the instrument of the MIDI drum channel (MIDI channel 10), -1 for none
};

// Reads a bank. On failure returns false and sets `error` to one line naming the file and the
// line or key at fault ("bank.json: instruments[3].filters[0].filterCutoff: 140 is outside
// 0..127").
bool loadBank(const std::string& path, Bank& bank, std::string& error);
bool parseBank(const std::string& text, const std::string& fileName, Bank& bank,
               std::string& error);

// The bank that ships with the program (songs/bank/default.json, built in).
const Bank& defaultBank();

}  // namespace kqx
