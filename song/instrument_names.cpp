/*
 * Finds a program's patch through the module's offset table and compares the bytes there with each
 * bank instrument's patch; the first equal one gives the name.
 */
#include "song/instrument_names.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kqx {

std::string instrumentName(const Module& module, int program, const Bank& bank) {
  const std::uint64_t entry = 4 * std::uint64_t(program);
  // Without the sign test, program -1 would wrap entry + 4 round to 0 and pass the size check.
  if (program < 0 || entry + 4 > module.patchMapSize) return "";
  const std::uint8_t* p = module.patchMap + entry;
  const std::uint32_t offset = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                               std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
  for (const BankInstrument& instrument : bank.instruments) {
    const std::vector<std::uint8_t> bytes = instrument.patch.bytes();
    if (std::uint64_t(offset) + bytes.size() > module.patchMapSize) continue;
    if (std::equal(bytes.begin(), bytes.end(), module.patchMap + offset)) return instrument.name;
  }
  return "";
}

}  // namespace kqx
