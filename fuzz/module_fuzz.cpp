// Frames arbitrary bytes as a module and reads everything `kqx info` reads from it: every
// record of every stream, the tempo table, the speech texts and the patch-map entries of the
// programs each channel selects, matched against the built-in bank.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "player/module.h"
#include "song/bank.h"
#include "song/instrument_names.h"

namespace {

// Sums every byte of a stream so each view is actually read.
std::uint32_t walk(const kqx::EventStream& stream) {
  std::uint32_t sum = 0;
  for (std::uint32_t k = 0; k < stream.count; ++k) {
    sum += stream.delta(k);
    for (int j = kqx::kDeltaPlanes; j < stream.width; ++j) sum += stream.byte(k, j);
  }
  kqx::EventStreamReader reader;
  reader.reset(stream);
  while (!reader.done()) {
    sum += std::uint32_t(reader.tick) + reader.values[0] + reader.values[1];
    reader.advance();
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kqx::Bank& bank = kqx::defaultBank();
  kqx::Module module;
  std::string reason;
  if (!kqx::parseModule(data, size, module, &reason)) {
    if (reason.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  volatile std::uint64_t sink = 0;

  std::uint64_t tick = 0;
  for (std::uint32_t k = 0; k < module.tempoChangeCount; ++k) {
    tick += module.tempoDelta(k);
    sink = sink + tick + std::uint32_t(module.tempo(k));
    const kqx::EventStream tempo = module.tempoStream();
    for (int j = 7; j < kqx::kTempoRecordWidth; ++j) sink = sink + tempo.byte(k, j);
  }

  for (const kqx::ChannelBlock& block : module.channels) {
    sink = sink + walk(block.notes) + walk(block.programs) + walk(block.pitchBends);
    for (const kqx::EventStream& controller : block.controllers) sink = sink + walk(controller);
    // The programs the channel selects, as the info command lists them.
    if (block.notes.count == 0) continue;
    if (block.programs.count == 0 || block.notes.delta(0) < block.programs.delta(0))
      sink = sink + kqx::instrumentName(module, 0, bank).size();
    std::uint8_t last = 0;
    for (std::uint32_t k = 0; k < block.programs.count; ++k) {
      last = std::uint8_t(last + block.programs.byte(k, 3));
      sink = sink + kqx::instrumentName(module, last & 127, bank).size();
    }
  }

  for (const char* text : module.speechTexts)
    if (text != nullptr) sink = sink + std::strlen(text);
  for (std::uint32_t k = 0; k < module.globalParamsSize; ++k) sink = sink + module.globalParams[k];
  for (std::uint32_t k = 0; k < module.patchMapSize; ++k) sink = sink + module.patchMap[k];
  return 0;
}
