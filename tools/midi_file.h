// Standard MIDI File reader (formats 0 and 1). The file is untrusted: every count and length is
// checked against the buffer before it is followed, and the number of stored events is capped,
// so any input ends in either tracks of events or a one-line reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kqx {

enum class MidiEventKind : std::uint8_t { Channel, Tempo, TimeSignature };

// 16 bytes, so that the event cap below also bounds memory (10 million events: 160 MB).
struct MidiEvent {
  std::uint64_t tick = 0;  // absolute, counted from the start of the track
  MidiEventKind kind = MidiEventKind::Channel;
  // Channel: 0x80..0xEF. A note on with velocity 0 arrives as a note off (0x8n).
  std::uint8_t status = 0;
  // Channel: the data bytes (the second is 0 for one-byte messages).
  // Tempo: microseconds per beat, big-endian, as stored.
  // TimeSignature: numerator, denominator as a power of two, MIDI clocks per metronome click.
  std::uint8_t data[3] = {};

  int channel() const { return status & 0x0F; }
  int type() const { return status >> 4; }  // 0x8 note off, 0x9 note on, ... 0xE pitch bend
  std::uint32_t tempo() const {
    return std::uint32_t(data[0]) << 16 | std::uint32_t(data[1]) << 8 | data[2];
  }
};

struct MidiFile {
  int format = 0;
  int division = 0;  // ticks per quarter note, 1..32767
  std::vector<std::vector<MidiEvent>> tracks;
};

inline constexpr std::size_t kMaxMidiEvents = 10'000'000;

// Sysex events, meta events other than tempo and time signature, and chunks other than MThd and
// MTrk are skipped. A track may end without its end-of-track event. On failure returns false
// and sets `error` to one line ("track 2: running status without a previous status at byte 57").
bool parseMidiFile(const std::uint8_t* bytes, std::size_t size, MidiFile& file, std::string& error);

// Every track's events in one list by tick; events at one tick keep track order, then file order.
// Empties the tracks as it goes, so the events are held twice only briefly.
std::vector<MidiEvent> mergeTracks(MidiFile& file);

}  // namespace kqx
