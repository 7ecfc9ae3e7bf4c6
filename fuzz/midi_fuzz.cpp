// Imports arbitrary bytes as a Standard MIDI File with the built-in bank, and checks that a
// module the importer produces frames again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "player/module.h"
#include "song/bank.h"
#include "tools/midi_import.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kqx::Bank& bank = kqx::defaultBank();
  const std::vector<std::uint8_t> smf(data, data + size);
  kqx::ImportOptions options;
  if (size > 0 && data[0] & 1) options.speechTexts = {"one", "two"};
  std::vector<std::uint8_t> module;
  std::vector<std::string> warnings;
  std::string error;
  if (!kqx::importMidiModule(smf, bank, options, module, warnings, error)) {
    if (error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  kqx::Module parsed;
  std::string reason;
  if (!kqx::parseModule(module.data(), module.size(), parsed, &reason)) {
    // The importer wrote a module its own reader refuses.
    __builtin_trap();
  }
  return 0;
}
