// Writes one sequencer step's channel messages into the fixed EventBuffer with running status.
// A step whose messages would not fit hands the full buffer on and continues in a fresh one
// (repeating the status byte), so nothing is written past the buffer and no message is lost.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dsp/synth_constants.h"

namespace kqx {

class EventWriter {
 public:
  // Receives each finished buffer, terminator included.
  using Sink = void (*)(void* context, const std::uint8_t* events, std::size_t size);

  void setSink(Sink sink, void* context) {
    sink_ = sink;
    context_ = context;
  }
  // Starts an empty buffer: no status byte has been written yet.
  void begin() {
    size_ = 0;
    lastStatus_ = 0;
  }
  void message(std::uint8_t status, std::uint8_t data1) { write(status, data1, 0, 1); }
  void message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    write(status, data1, data2, 2);
  }
  // Writes the terminator and hands the buffer to the sink.
  void finish();

 private:
  void write(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, int dataCount);

  std::array<std::uint8_t, kEventBufferSize> bytes_{};
  std::size_t size_ = 0;
  std::uint8_t lastStatus_ = 0;
  Sink sink_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace kqx
