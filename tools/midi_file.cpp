/*
 * Turns the bytes of a MIDI file into tracks of timed events and merges those into one list.
 * parseMidiFile checks the header, walks the chunks and gives each track chunk to a TrackReader,
 * which sums delta times into absolute ticks and keeps channel messages, tempos and time
 * signatures. The readers share one event counter, so the cap holds for the whole file. A failure
 * empties the result and leaves a reason. mergeTracks then consumes the tracks of a successful
 * parse.
 */
#include "tools/midi_file.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>

namespace kqx {
namespace {

std::string hexByte(std::uint8_t b) {
  const char* digits = "0123456789ABCDEF";
  return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

// Shifting single bytes makes the result independent of the machine's byte order and of alignment.
// The caller has to know that four bytes are there.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint16_t be16(const std::uint8_t* p) {
  return std::uint16_t(p[0] << 8 | p[1]);
}

// Reads one track chunk's body, [pos, end) of the file. Offsets in messages are file offsets.
class TrackReader {
 public:
  // The pointer is to the start of the file, not of the chunk, which makes every reported offset a
  // file offset.
  TrackReader(const std::uint8_t* bytes, std::size_t pos, std::size_t end, int track,
              std::size_t& eventCount)
      : bytes_(bytes), pos_(pos), end_(end), track_(track), eventCount_(eventCount) {}

  // Appends to events until an end-of-track event or the end of the chunk. After a failure, events
  // may hold the part read so far.
  bool read(std::vector<MidiEvent>& events, std::string& error) {
    // Seventeen deltas of the largest size, 2^28 - 1, already pass 32 bits.
    std::uint64_t tick = 0;
    // Zero means no channel status seen yet; a real one has its top bit set.
    std::uint8_t running = 0;
    while (pos_ < end_) {
      std::uint32_t delta = 0;
      if (!vlq(delta, error)) return false;
      tick += delta;
      if (pos_ >= end_) return fail(error, "the track ends after a delta time");
      const std::size_t at = pos_;
      std::uint8_t status = bytes_[pos_];
      if (status & 0x80) {
        ++pos_;
      } else if (running == 0) {
        return fail(error, "running status without a previous status", at);
      } else {
        // The byte just looked at is the first data byte, so the position stays on it.
        status = running;
      }

      if (status < 0xF0) {
        // Meta and sysex events leave the running status alone: a data byte can never be
        // mistaken for them, and some writers rely on it carrying over.
        running = status;
        const int type = status >> 4;
        // Program change (0xC) and channel pressure (0xD) carry one data byte, the other channel
        // messages two.
        const std::size_t count = (type == 0xC || type == 0xD) ? 1 : 2;
        // Comparing with the bytes left, rather than adding to the position, cannot overflow,
        // since the position does not pass the end.
        if (end_ - pos_ < count) return fail(error, "the track ends inside an event", at);
        MidiEvent e;
        e.tick = tick;
        e.status = status;
        for (std::size_t k = 0; k < count; ++k) {
          const std::uint8_t b = bytes_[pos_ + k];
          if (b & 0x80) return fail(error, "data byte " + hexByte(b) + " in a message", pos_ + k);
          e.data[k] = b;
        }
        pos_ += count;
        // Only the stored event changes; the running status stays a note on. In 90 3C 40 00 3C 00
        // 00 3E 40 the second message becomes a note off, and the third still starts a note.
        if (type == 0x9 && e.data[1] == 0) e.status = std::uint8_t(0x80 | (status & 0x0F));
        if (!store(events, e, error)) return false;
      } else if (status == 0xF0 || status == 0xF7) {
        std::uint32_t length = 0;
        if (!vlq(length, error)) return false;
        if (end_ - pos_ < length) return fail(error, "sysex event runs past its track", at);
        pos_ += length;
      } else if (status == 0xFF) {
        if (pos_ >= end_) return fail(error, "the track ends inside a meta event", at);
        const std::uint8_t metaType = bytes_[pos_++];
        std::uint32_t length = 0;
        if (!vlq(length, error)) return false;
        if (end_ - pos_ < length) return fail(error, "meta event runs past its track", at);
        const std::uint8_t* body = bytes_ + pos_;
        // Moving on before the type is looked at skips unknown meta events whole.
        pos_ += length;
        if (metaType == 0x2F) return true;  // end of track; anything after it is not read
        if (metaType == 0x51) {
          if (length != 3)
            return fail(error, "tempo event of length " + std::to_string(length), at);
          if (body[0] == 0 && body[1] == 0 && body[2] == 0) return fail(error, "tempo 0", at);
          if (!store(events, {tick, MidiEventKind::Tempo, 0, {body[0], body[1], body[2]}}, error))
            return false;
        } else if (metaType == 0x58) {
          if (length != 4)
            return fail(error, "time signature event of length " + std::to_string(length), at);
          // The fourth byte, the count of 32nd notes in a quarter, is checked for presence but not
          // kept.
          if (!store(events, {tick, MidiEventKind::TimeSignature, 0, {body[0], body[1], body[2]}},
                     error))
            return false;
        }
      } else {
        return fail(error, "unexpected status byte " + hexByte(status), at);
      }
    }
    return true;
  }

 private:
  bool fail(std::string& error, const std::string& what, std::size_t at) {
    error = "track " + std::to_string(track_) + ": " + what + " at byte " + std::to_string(at);
    return false;
  }
  bool fail(std::string& error, const std::string& what) {
    error = "track " + std::to_string(track_) + ": " + what;
    return false;
  }

  // A variable-length quantity: at most four bytes, seven bits each.
  bool vlq(std::uint32_t& value, std::string& error) {
    // The high bit says another byte follows: 81 48 gives 1 * 128 + 72 = 200. Four bytes hold 28
    // bits, so the value fits.
    const std::size_t at = pos_;
    value = 0;
    for (int k = 0; k < 4; ++k) {
      if (pos_ >= end_) return fail(error, "the track ends inside a variable-length number", at);
      const std::uint8_t b = bytes_[pos_++];
      value = value << 7 | (b & 0x7Fu);
      if (!(b & 0x80)) return true;
    }
    return fail(error, "variable-length number longer than 4 bytes", at);
  }

  // Only stored events count towards the cap; skipped sysex and meta events do not.
  bool store(std::vector<MidiEvent>& events, const MidiEvent& e, std::string& error) {
    if (++eventCount_ > kMaxMidiEvents) {
      error = "more than " + std::to_string(kMaxMidiEvents) + " events";
      return false;
    }
    events.push_back(e);
    return true;
  }

  const std::uint8_t* bytes_;
  std::size_t pos_, end_;
  int track_;
  std::size_t& eventCount_;
};

}  // namespace

bool parseMidiFile(const std::uint8_t* bytes, std::size_t size, MidiFile& file,
                   std::string& error) {
  file = MidiFile{};
  // The text is taken by value because a failed track passes error itself, which is also the
  // target of the assignment.
  auto fail = [&](std::string what) {
    error = std::move(what);
    file = MidiFile{};
    return false;
  };
  if (size < 4 || !std::equal(bytes, bytes + 4, "MThd"))
    return fail("not a Standard MIDI File (no MThd header)");
  if (size < 14) return fail("truncated header");
  const std::uint32_t headerLength = be32(bytes + 4);
  // A longer header is accepted and its extra bytes are skipped, since the first chunk is looked
  // for after the stated length.
  if (headerLength < 6) return fail("header of " + std::to_string(headerLength) + " bytes");
  if (headerLength > size - 8) return fail("header runs past the end of the file");
  const int format = be16(bytes + 8);
  const int trackCount = be16(bytes + 10);
  const std::uint16_t division = be16(bytes + 12);
  if (format == 2) return fail("format 2 (independent sequences) is not supported");
  if (format > 2) return fail("unknown format " + std::to_string(format));
  if (trackCount == 0) return fail("no tracks");
  if (format == 0 && trackCount != 1)
    return fail("format 0 file with " + std::to_string(trackCount) + " tracks");
  if (division & 0x8000) return fail("SMPTE time division (frames per second) is not supported");
  if (division == 0) return fail("time division 0");
  file.format = format;
  file.division = division;

  std::size_t eventCount = 0;
  std::size_t pos = 8 + std::size_t(headerLength);
  // Counts tracks read, not chunks, so foreign chunks in between do not use up the number in the
  // header. Bytes after the last track are not looked at.
  while (int(file.tracks.size()) < trackCount) {
    const std::string progress = " after " + std::to_string(file.tracks.size()) + " of " +
                                 std::to_string(trackCount) + " tracks";
    if (pos == size) return fail("the file ends" + progress);
    if (size - pos < 8) return fail("truncated chunk header at byte " + std::to_string(pos));
    const std::uint32_t length = be32(bytes + pos + 4);
    if (length > size - pos - 8) {
      return fail("chunk at byte " + std::to_string(pos) + " claims " + std::to_string(length) +
                  " bytes, " + std::to_string(size - pos - 8) + " are left");
    }
    const std::size_t body = pos + 8;
    if (std::equal(bytes + pos, bytes + pos + 4, "MTrk")) {
      const int track = int(file.tracks.size()) + 1;
      TrackReader reader(bytes, body, body + length, track, eventCount);
      if (!reader.read(file.tracks.emplace_back(), error)) return fail(error);
    }
    // The next chunk starts at the stated length, even when the reader stopped earlier at an
    // end-of-track event.
    pos = body + length;
  }
  return true;
}

// A heap holds the next event of each unfinished track. With ticks 0, 10, 20 in the first track
// and 10 in the second, the first gives 0 and 10, the second its 10, then the first its 20.
std::vector<MidiEvent> mergeTracks(MidiFile& file) {
  std::vector<MidiEvent> merged;
  // A single track is already in order and is moved out without copying.
  if (file.tracks.size() == 1) {
    merged = std::move(file.tracks[0]);
    file.tracks.clear();
    return merged;
  }
  std::size_t total = 0;
  for (const auto& t : file.tracks) total += t.size();
  merged.reserve(total);
  // (tick, track) of each track's next event; the smallest track wins a tie.
  using Head = std::pair<std::uint64_t, std::size_t>;
  std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
  std::vector<std::size_t> next(file.tracks.size(), 0);
  for (std::size_t t = 0; t < file.tracks.size(); ++t)
    if (!file.tracks[t].empty()) heads.push({file.tracks[t][0].tick, t});
  while (!heads.empty()) {
    const std::size_t t = heads.top().second;
    heads.pop();
    std::vector<MidiEvent>& track = file.tracks[t];
    std::size_t& k = next[t];
    // Take the whole run up to the next track's tick in one go.
    const std::uint64_t limit = heads.empty() ? UINT64_MAX : heads.top().first;
    // A lower track also takes its events at the limit itself; a higher one has to stop before it.
    const bool winsTies = heads.empty() || t < heads.top().second;
    while (k < track.size() && (track[k].tick < limit || (winsTies && track[k].tick == limit)))
      merged.push_back(track[k++]);
    if (k < track.size()) {
      heads.push({track[k].tick, t});
    } else {
      // Swapping with an empty vector releases the memory at once, where clear would keep the
      // capacity.
      std::vector<MidiEvent>().swap(track);
    }
  }
  file.tracks.clear();
  return merged;
}

}  // namespace kqx
