// Reading an EventBuffer: channel messages with running status, up to the end byte 0xFD, and
// what each message does to the instance (voice allocation and stealing included).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kqx {

struct Synth;

// Never reads at or past events + size; a message cut off by `size` is dropped.
void processEvents(Synth& synth, const std::uint8_t* events, std::size_t size);

}  // namespace kqx
