// Module framing: one pass front to back over the file, every count and size checked in 64-bit
// arithmetic against the bytes that remain before a view is formed.
#include "player/module.h"

#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

namespace kqx {
namespace {

// Builds the value byte by byte, lowest first, so neither alignment nor the host's byte order
// matters: 10 27 00 00 (hex) gives 10000. The caller must have checked that four bytes are there.
std::uint32_t readU32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

std::int32_t readI32(const std::uint8_t* p) {
  return std::int32_t(readU32(p));
}

class Reader {
 public:
  Reader(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

  // Cannot wrap below zero, because pos_ moves only after readInt32 or take has checked the step
  // against this value.
  std::uint64_t remaining() const { return size_ - pos_; }
  const std::uint8_t* here() const { return bytes_ + pos_; }

  bool readInt32(std::int32_t& value) {
    if (remaining() < 4) return false;
    value = readI32(here());
    pos_ += 4;
    return true;
  }

  // Takes `count` records of `width` bytes; count comes from the file and may be anything.
  bool take(std::int32_t count, int width, const std::uint8_t*& start) {
    // The product needs 64 bits: in 32 bits, 429496730 records of 10 bytes would wrap to 4 and
    // pass. A count of 0 succeeds even at the end of the file.
    if (count < 0 || std::uint64_t(count) * std::uint64_t(width) > remaining()) return false;
    start = here();
    pos_ += std::size_t(count) * std::size_t(width);
    return true;
  }

 private:
  const std::uint8_t* bytes_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

constexpr std::string_view kStreamNames[] = {
    "note",         "program",      "pitch-bend",   "controller 1", "controller 2",
    "controller 3", "controller 4", "controller 5", "controller 6", "controller 7"};

// Counts and streams of a ChannelBlock after the note stream, in stored order.
EventStream* streamAt(ChannelBlock& channel, int i) {
  // The index follows the stored order and must agree with kStreamNames and kStreamWidths; 3..9
  // select controllers[0..6].
  if (i == 0) return &channel.notes;
  if (i == 1) return &channel.programs;
  if (i == 2) return &channel.pitchBends;
  return &channel.controllers[std::size_t(i - 3)];
}

constexpr int kStreamWidths[] = {
    kNoteRecordWidth,       kProgramRecordWidth,    kPitchBendRecordWidth,  kControllerRecordWidth,
    kControllerRecordWidth, kControllerRecordWidth, kControllerRecordWidth, kControllerRecordWidth,
    kControllerRecordWidth, kControllerRecordWidth};
static_assert(std::size(kStreamWidths) == 3 + kControllerStreams);

bool fail(std::string* reason, std::string text) {
  if (reason) *reason = std::move(text);
  return false;
}

// Faults inside the block cost texts, never the file: speech is an optional extra.
void frameSpeechTexts(const std::uint8_t* block, std::int32_t size, Module& module) {
  if (size < 4) return;
  const std::int32_t count = readI32(block);
  // The whole offset table must fit, even when it lists more texts than there are slots. With size
  // 20, a count of 4 passes and 5 does not.
  if (count < 0 || 4 + 4 * std::int64_t(count) > size) return;
  const std::int32_t used = count < kSpeechTextSlots ? count : kSpeechTextSlots;
  for (std::int32_t k = 0; k < used; ++k) {
    const std::int32_t offset = readI32(block + 4 + 4 * k);
    // Skipping leaves slot k null, so the texts after it keep their own numbers.
    if (offset < 0 || offset >= size) continue;
    // The search stops at the block's end, so a text accepted here can be read as a C string
    // without leaving the block.
    if (!std::memchr(block + offset, 0, std::size_t(size - offset))) continue;
    module.speechTexts[std::size_t(k)] = reinterpret_cast<const char*>(block + offset);
  }
}

// Nothing in the file gives a section's position; each one starts where the previous one ended, so
// the reads must stay in this order. Views are stored as they are found, and parseModule clears
// them after a failure.
bool frame(const std::uint8_t* bytes, std::size_t size, Module& module, std::string* reason) {
  Reader in(bytes, size);
  std::int32_t tempoCount = 0;
  if (!in.readInt32(module.timeDivision) || !in.readInt32(module.maxTime) ||
      !in.readInt32(tempoCount)) {
    return fail(reason, "file too short for the header");
  }
  if (module.timeDivision <= 0 || module.timeDivision > kMaxTimeDivision) {
    return fail(reason, "time division " + std::to_string(module.timeDivision) + " out of range");
  }
  // Relies on the range check above: 429496 * 10000 = 4294960000 still fits 32 bits, while 429497
  // would wrap.
  module.tickDivisor = std::uint32_t(module.timeDivision) * 10000u;
  if (tempoCount < 0) {
    return fail(reason, "tempo change count " + std::to_string(tempoCount) + " is negative");
  }
  if (!in.take(tempoCount, kTempoRecordWidth, module.tempoTable)) {
    return fail(reason, "tempo change table runs past the end of the file");
  }
  module.tempoChangeCount = std::uint32_t(tempoCount);

  for (int c = 0; c < kChannelCount; ++c) {
    ChannelBlock& channel = module.channels[std::size_t(c)];
    const std::string name = "channel " + std::to_string(c) + " ";
    for (int i = 0; i < 3 + kControllerStreams; ++i) {
      const std::string stream = name + std::string(kStreamNames[i]);
      std::int32_t count = 0;
      if (!in.readInt32(count)) return fail(reason, "file ends before the " + stream + " count");
      if (count < 0) {
        return fail(reason, stream + " count " + std::to_string(count) + " is negative");
      }
      EventStream& view = *streamAt(channel, i);
      if (!in.take(count, kStreamWidths[i], view.data)) {
        return fail(reason, stream + " stream runs past the end of the file");
      }
      view.count = std::uint32_t(count);
      view.width = kStreamWidths[i];
      // Leaves only the stream loop, so the next channel's note count follows directly. The nine
      // skipped streams keep count 0 and read as done at once.
      if (i == 0 && count == 0) break;  // a channel without notes has no other streams
    }
  }

  std::int32_t globalSize = 0;
  if (!in.readInt32(globalSize)) {
    return fail(reason, "file ends before the global parameter block size");
  }
  if (globalSize < 0 || globalSize > kMaxGlobalParamsSize) {
    return fail(reason,
                "global parameter block size " + std::to_string(globalSize) + " out of range");
  }
  if (!in.take(globalSize, 1, module.globalParams)) {
    return fail(reason, "global parameter block runs past the end of the file");
  }
  module.globalParamsSize = std::uint32_t(globalSize);

  std::int32_t patchMapSize = 0;
  if (!in.readInt32(patchMapSize)) return fail(reason, "file ends before the patch map size");
  if (patchMapSize < 0 || patchMapSize > kMaxPatchMapSize) {
    return fail(reason, "patch map size " + std::to_string(patchMapSize) + " out of range");
  }
  if (!in.take(patchMapSize, 1, module.patchMap)) {
    return fail(reason, "patch map runs past the end of the file");
  }
  module.patchMapSize = std::uint32_t(patchMapSize);

  // Files written without the speech field at all still load; a torn field does not.
  if (in.remaining() == 0) return true;
  std::int32_t speechSize = 0;
  if (!in.readInt32(speechSize)) return fail(reason, "file ends inside the speech block size");
  // A size outside the accepted range means no speech rather than an error, and whatever follows
  // it is not read.
  if (speechSize <= 0 || speechSize > kMaxSpeechSize) return true;
  const std::uint8_t* speech = nullptr;
  if (!in.take(speechSize, 1, speech)) {
    return fail(reason, "speech block runs past the end of the file");
  }
  frameSpeechTexts(speech, speechSize, module);
  return true;
}

}  // namespace

// Tick and values must be cleared before load(), which adds to them. An empty stream is done
// immediately, with both left at zero.
void EventStreamReader::reset(const EventStream& s) {
  stream = s;
  index = 0;
  tick = 0;
  values = {};
  if (!done()) load();
}

// Stepping past the last record leaves tick and values as that record set them.
void EventStreamReader::advance() {
  ++index;
  if (!done()) load();
}

// Must run exactly once per record, in order, since it accumulates: deltas 10 and 5 give ticks 10
// and 15.
void EventStreamReader::load() {
  tick += stream.delta(index);
  const int planes = stream.width - kDeltaPlanes;
  // Width 5 decodes two values and width 4 one, leaving values[1] at 0. The second bound keeps a
  // wider record from writing past the array.
  for (int v = 0; v < planes && v < int(values.size()); ++v) {
    // The cast wraps modulo 256: after 100, a stored 216 gives 316 - 256 = 60.
    values[std::size_t(v)] = std::uint8_t(values[std::size_t(v)] + stream.byte(index, 3 + v));
  }
}

// The column starts after three delta planes of one byte per record: with 2 records, tempo 1 lies
// at byte 6 + 4 = 10. k is not checked and must be below tempoChangeCount.
std::int32_t Module::tempo(std::uint32_t k) const {
  return readI32(tempoTable + 3 * std::size_t(tempoChangeCount) + 4 * std::size_t(k));
}

bool parseModule(const std::uint8_t* bytes, std::size_t size, Module& module, std::string* reason) {
  // frame() does not write skipped streams or absent texts, so a reused Module would otherwise
  // keep old views.
  module = Module{};
  if (frame(bytes, size, module, reason)) return true;
  module = Module{};
  return false;
}

}  // namespace kqx
