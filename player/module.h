// A framed module file: views into the file's memory block, which the caller keeps alive for
// as long as the Module is used. parseModule checks every count, size and offset against the
// block before it forms a view, so nothing built from a Module reads outside the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "dsp/synth_constants.h"

namespace kqx {

// A planar record table: `count` records of `width` bytes, stored column by column.
struct EventStream {
  const std::uint8_t* data = nullptr;
  std::uint32_t count = 0;
  int width = 0;

  // Byte j of record k.
  std::uint8_t byte(std::uint32_t k, int j) const { return data[std::size_t(j) * count + k]; }
  // 24-bit delta time of record k.
  std::uint32_t delta(std::uint32_t k) const {
    return std::uint32_t(byte(k, 0)) | (std::uint32_t(byte(k, 1)) << 8) |
           (std::uint32_t(byte(k, 2)) << 16);
  }
};

// Bytes per record: three delta planes, then the value planes.
inline constexpr int kTempoRecordWidth = 10;  // delta, int32 tempo, three time-signature bytes
inline constexpr int kNoteRecordWidth = 5;
inline constexpr int kProgramRecordWidth = 4;
inline constexpr int kPitchBendRecordWidth = 5;
inline constexpr int kControllerRecordWidth = 4;
inline constexpr int kDeltaPlanes = 3;

// Reads one channel stream front to back, undoing the delta coding of times and the difference
// coding of values. Ticks are 64-bit: 2^31 records of 2^24 - 1 ticks cannot overflow them.
struct EventStreamReader {
  EventStream stream;
  std::uint32_t index = 0;               // current record; stream.count once past the end
  std::uint64_t tick = 0;                // absolute tick of the current record
  std::array<std::uint8_t, 2> values{};  // decoded value planes of the current record

  // Positions on record 0; values start from 0 before it.
  void reset(const EventStream& s);
  bool done() const { return index >= stream.count; }
  void advance();

 private:
  void load();
};

// Streams of one ChannelBlock. The controller streams are for controllers 1..7.
inline constexpr int kControllerStreams = 7;

struct ChannelBlock {
  EventStream notes;       // delta, note, velocity
  EventStream programs;    // delta, program
  EventStream pitchBends;  // delta, first data byte, second data byte
  std::array<EventStream, kControllerStreams> controllers;  // delta, value
};

struct Module {
  std::int32_t timeDivision = 0;  // ticks per beat
  std::int32_t maxTime = 0;       // last tick whose records are still performed
  std::uint32_t tickDivisor = 0;  // timeDivision * 10000

  // TempoChange table: delta planes, then a plain int32 tempo column (microseconds per beat),
  // then three time-signature planes (record bytes 7, 8 and 9 of tempoStream()).
  const std::uint8_t* tempoTable = nullptr;
  std::uint32_t tempoChangeCount = 0;

  std::array<ChannelBlock, kChannelCount> channels{};

  const std::uint8_t* globalParams = nullptr;
  std::uint32_t globalParamsSize = 0;
  const std::uint8_t* patchMap = nullptr;
  std::uint32_t patchMapSize = 0;

  // Entry k is text k of the SpeechBlock, zero-terminated inside the block, or null.
  std::array<const char*, kSpeechTextSlots> speechTexts{};

  // The TempoChange table as a stream: delta() and the signature bytes are planar; the tempo
  // column (bytes 3..6) is not, so read it through tempo().
  EventStream tempoStream() const { return {tempoTable, tempoChangeCount, kTempoRecordWidth}; }
  std::uint32_t tempoDelta(std::uint32_t k) const { return tempoStream().delta(k); }
  std::int32_t tempo(std::uint32_t k) const;  // microseconds per beat of record k
};

inline constexpr std::int32_t kMaxGlobalParamsSize = 16384;
inline constexpr std::int32_t kMaxPatchMapSize = 1048576;
inline constexpr std::int32_t kMaxSpeechSize = 8191;      // a SpeechBlock is present for 1..8191
inline constexpr std::int32_t kMaxTimeDivision = 429496;  // * 10000 must fit 32 bits

// Frames the file. Besides the block size limits above it refuses anything that would make a
// view leave the file: a header under 12 bytes, a negative count, a stream or block that runs
// past the end, a time division outside 1..kMaxTimeDivision. A file that ends exactly where the
// speech block size would begin loads without speech. Inside a speech block a fault only drops
// texts: a block under 4 bytes, a negative count or an offset table that does not fit drops them
// all; an offset outside the block or a text without its zero inside the block drops that text;
// texts after the 256th are ignored.
// On failure returns false, resets `module` and, when `reason` is given, says why in a few words
// ("channel 3 note stream runs past the end of the file"; channels are counted from 0).
bool parseModule(const std::uint8_t* bytes, std::size_t size, Module& module,
                 std::string* reason = nullptr);

}  // namespace kqx
