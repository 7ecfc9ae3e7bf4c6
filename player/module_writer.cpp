// Module writer: absolute ticks become 24-bit deltas, values become differences modulo 256, and
// every record table is laid out plane by plane.
#include "player/module_writer.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace kqx {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kMaxDelta = (1u << 24) - 1;
constexpr std::size_t kMaxCount = std::size_t(std::numeric_limits<std::int32_t>::max());

void putI32(Bytes& out, std::int32_t value) {
  const auto u = std::uint32_t(value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(std::uint8_t(u >> shift));
}

void putCount(Bytes& out, std::size_t count, const std::string& what) {
  if (count > kMaxCount) throw std::invalid_argument(what + ": too many records");
  putI32(out, std::int32_t(count));
}

// Validates the order and the delta range, writes the three delta planes and returns the tick
// of the last record (0 for an empty list).
template <class Record>
std::uint32_t putDeltaPlanes(Bytes& out, const std::vector<Record>& records,
                             const std::string& what) {
  std::vector<std::uint32_t> deltas;
  deltas.reserve(records.size());
  std::uint32_t previous = 0;
  for (const Record& r : records) {
    if (r.tick < previous) throw std::invalid_argument(what + ": records out of tick order");
    if (r.tick - previous > kMaxDelta) {
      throw std::invalid_argument(what + ": delta " + std::to_string(r.tick - previous) +
                                  " above 2^24 - 1");
    }
    deltas.push_back(r.tick - previous);
    previous = r.tick;
  }
  for (int shift = 0; shift < 24; shift += 8) {
    for (std::uint32_t d : deltas) out.push_back(std::uint8_t(d >> shift));
  }
  return previous;
}

// Value planes store the difference to the previous record's value; the reader's running sum
// wraps the same way, so any byte sequence survives the trip.
template <class Record, class Field>
void putValuePlane(Bytes& out, const std::vector<Record>& records, Field field) {
  std::uint8_t previous = 0;
  for (const Record& r : records) {
    out.push_back(std::uint8_t(r.*field - previous));
    previous = r.*field;
  }
}

template <class Record, class Field>
void putRawPlane(Bytes& out, const std::vector<Record>& records, Field field) {
  for (const Record& r : records) out.push_back(r.*field);
}

class StreamWriter {
 public:
  explicit StreamWriter(Bytes& out) : out_(out) {}

  // Writes count, delta planes and the listed value planes of one stream.
  template <class Record, class... Fields>
  void stream(const std::vector<Record>& records, const std::string& what, Fields... fields) {
    putCount(out_, records.size(), what);
    const std::uint32_t last = putDeltaPlanes(out_, records, what);
    (putValuePlane(out_, records, fields), ...);
    if (!records.empty() && last > lastTick_) lastTick_ = last;
  }

  void tempoTable(const std::vector<TempoRecord>& records) {
    putCount(out_, records.size(), "tempo changes");
    const std::uint32_t last = putDeltaPlanes(out_, records, "tempo changes");
    for (const TempoRecord& r : records) putI32(out_, r.microsecondsPerBeat);
    putRawPlane(out_, records, &TempoRecord::numerator);
    putRawPlane(out_, records, &TempoRecord::denominator);
    putRawPlane(out_, records, &TempoRecord::thirdSignatureByte);
    if (!records.empty() && last > lastTick_) lastTick_ = last;
  }

  std::uint32_t lastTick() const { return lastTick_; }

 private:
  Bytes& out_;
  std::uint32_t lastTick_ = 0;
};

void putChannel(StreamWriter& writer, Bytes& out, const ChannelSong& channel, int index) {
  const std::string name = "channel " + std::to_string(index) + " ";
  if (channel.notes.empty()) {
    putI32(out, 0);  // the format ends the block here; the other lists are dropped
    return;
  }
  writer.stream(channel.notes, name + "notes", &NoteRecord::note, &NoteRecord::velocity);
  writer.stream(channel.programs, name + "programs", &ProgramRecord::program);
  writer.stream(channel.pitchBends, name + "pitch bends", &PitchBendRecord::first,
                &PitchBendRecord::second);
  for (int c = 0; c < kControllerStreams; ++c) {
    writer.stream(channel.controllers[std::size_t(c)], name + "controller " + std::to_string(c + 1),
                  &ControllerRecord::value);
  }
}

Bytes patchMapBytes(const std::map<int, Patch>& patches) {
  if (patches.empty()) return {};
  if (patches.begin()->first < 0 || patches.rbegin()->first >= kProgramCount) {
    throw std::invalid_argument("patch program outside 0..127");
  }
  const int programs = patches.rbegin()->first + 1;
  Bytes body;
  std::vector<std::int32_t> offsets(std::size_t(programs), -1);
  const auto tableSize = std::int32_t(4 * programs);
  for (const auto& [program, patch] : patches) {
    offsets[std::size_t(program)] = tableSize + std::int32_t(body.size());
    const Bytes bytes = patch.bytes();
    body.insert(body.end(), bytes.begin(), bytes.end());
  }
  const auto silent = tableSize + std::int32_t(body.size());
  bool gaps = false;
  for (std::int32_t& offset : offsets) {
    if (offset < 0) {
      offset = silent;
      gaps = true;
    }
  }
  if (gaps) body.resize(body.size() + patch::kModEntries, 0);

  Bytes map;
  for (std::int32_t offset : offsets) putI32(map, offset);
  map.insert(map.end(), body.begin(), body.end());
  return map;
}

Bytes speechBlockBytes(const std::vector<std::string>& texts) {
  if (texts.empty()) return {};
  Bytes block;
  putCount(block, texts.size(), "speech texts");
  std::size_t offset = 4 + 4 * texts.size();
  for (const std::string& text : texts) {
    if (text.find('\0') != std::string::npos) {
      throw std::invalid_argument("speech text contains a zero byte");
    }
    if (offset > kMaxCount) throw std::invalid_argument("speech block too large");
    putI32(block, std::int32_t(offset));
    offset += text.size() + 1;
  }
  for (const std::string& text : texts) {
    block.insert(block.end(), text.begin(), text.end());
    block.push_back(0);
  }
  return block;
}

void putBlock(Bytes& out, const Bytes& block, const char* what) {
  putCount(out, block.size(), what);
  out.insert(out.end(), block.begin(), block.end());
}

// Every parameter byte is written by exactly one field, and the visit runs in stored order (the
// order of the bank's JSON).
constexpr bool kEachByteOnceInOrder = [] {
  std::array<int, patch::kParamCount> hits{};
  int last = -1;
  bool ordered = true;
  PatchParams p;
  forEachPatchField(p, [&](int at, const PatchFieldName&, std::uint8_t&) {
    ++hits[std::size_t(at)];
    ordered = ordered && at == last + 1;
    last = at;
  });
  for (const int h : hits) {
    if (h != 1) return false;
  }
  return ordered;
}();
static_assert(kEachByteOnceInOrder, "a parameter byte is missing or doubled");
static_assert(sizeof(PatchParams) == patch::kParamCount, "PatchParams holds 89 one-byte fields");

}  // namespace

std::vector<std::uint8_t> Patch::bytes() const {
  if (modulation.size() > 255) throw std::invalid_argument("more than 255 modulation entries");
  Bytes out(patch::kModEntries + mod_field::kSize * modulation.size());
  forEachPatchField(
      *this, [&out](int at, const PatchFieldName&, std::uint8_t b) { out[std::size_t(at)] = b; });
  out[patch::kModCount] = std::uint8_t(modulation.size());
  for (std::size_t k = 0; k < modulation.size(); ++k) {
    std::uint8_t* entry = out.data() + patch::kModEntries + mod_field::kSize * k;
    entry[mod_field::kSource] = modulation[k].modSource;
    entry[mod_field::kAmount] = modulation[k].modAmount;
    entry[mod_field::kDest] = modulation[k].modDest;
  }
  return out;
}

std::vector<std::uint8_t> writeModule(const Song& song) {
  Bytes out;
  StreamWriter writer(out);
  putI32(out, song.timeDivision);
  const std::size_t maxTimeAt = out.size();
  putI32(out, 0);  // maxTime, filled in once the last tick is known
  writer.tempoTable(song.tempoChanges);
  for (int c = 0; c < kChannelCount; ++c) {
    putChannel(writer, out, song.channels[std::size_t(c)], c);
  }
  putBlock(out, song.globalParams, "global parameters");
  putBlock(out, patchMapBytes(song.patches), "patch map");
  putBlock(out, speechBlockBytes(song.speechTexts), "speech block");

  std::int32_t maxTime = 0;
  if (song.maxTime) {
    maxTime = *song.maxTime;
  } else if (writer.lastTick() > std::uint32_t(std::numeric_limits<std::int32_t>::max())) {
    throw std::invalid_argument("last tick does not fit maxTime");
  } else {
    maxTime = std::int32_t(writer.lastTick());
  }
  Bytes field;
  putI32(field, maxTime);
  std::copy(field.begin(), field.end(), out.begin() + std::ptrdiff_t(maxTimeAt));
  return out;
}

std::vector<std::uint8_t> neutralGlobalParams() {
  std::vector<std::uint8_t> g(globals::kSize, 0);
  // Reverb: no input (reverbVolume 0); reverbTime 0 also drives the comb gains to 0, whose opposed
  // pairs then cancel, so not even the anti-denormal offset comes out.
  // Delay: delayAmount 64 is a wet gain of exactly 0, which stops the delay altogether; feedback
  // 64 is none, phase offset 64 is none.
  g[globals::kDelayAmount] = 64;
  g[globals::kDelayFeedback] = 64;
  g[globals::kDelayModPhase] = 64;
  // Master cut: lowCut 0 is the lowest corner (coefficient 1/16384; it cannot be switched off),
  // highCut 127 bypasses the high cut bit-exactly.
  g[globals::kHighCut] = 127;
  // Compressor: compMode 0 switches it off, so the mix passes unchanged. The other bytes are what
  // the unit would need for unity if it were on: compOutGain 64 is 2^0 exactly and ratio 0 never
  // reduces the gain.
  g[globals::kCompThreshold] = 127;
  g[globals::kCompOutGain] = 64;
  return g;
}

}  // namespace kqx
