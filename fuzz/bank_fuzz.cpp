// Reads arbitrary text as an instrument bank; a bank that loads is written back and must load
// again.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "song/bank.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kqx::Bank bank;
  std::string error;
  if (!kqx::parseBank(text, "fuzz.json", bank, error)) {
    if (error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  std::string json;
  try {
    json = kqx::bankToJson(bank);
  } catch (const std::invalid_argument&) {
    return 0;  // a modulation destination the format cannot name
  }
  kqx::Bank again;
  if (!kqx::parseBank(json, "again.json", again, error)) __builtin_trap();
  return 0;
}
