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
  // Inline: the sequencer writes every note through here, often thousands per chase.
  void write(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, int dataCount) {
    std::size_t needed = std::size_t(status != lastStatus_) + std::size_t(dataCount);
    if (size_ + needed + 1 > bytes_.size()) {
      finish();
      begin();
      needed = 1 + std::size_t(dataCount);
    }
    if (status != lastStatus_) {
      bytes_[size_++] = status;
      lastStatus_ = status;
    }
    bytes_[size_++] = data1;
    if (dataCount == 2) bytes_[size_++] = data2;
  }

  std::array<std::uint8_t, kEventBufferSize> bytes_{};
  std::size_t size_ = 0;
  std::uint8_t lastStatus_ = 0;
  Sink sink_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace kqx
