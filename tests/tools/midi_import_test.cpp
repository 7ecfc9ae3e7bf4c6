// MIDI import: hand-made Standard MIDI Files (their byte layout is the point) imported with a
// bank built here, then played by the Player and traced through the EventBuffers it hands to the
// synthesizer. Broken files go through `kqx import-midi` and must be refused in one line.
#include "tools/midi_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "player/event_writer.h"
#include "player/module.h"
#include "player/module_writer.h"
#include "player/player.h"
#include "song/bank.h"
#include "song/offline_output.h"
#include "tests/fixtures/run_kqx.h"
#include "tools/commands.h"
#include "tools/midi_file.h"

namespace kqx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The list holds copies of its parts, so a caller may pass the vector it is assigning to, as in
// out = cat({out, body}). Each such call copies everything gathered so far, so the test with long
// tracks grows its vectors by insert instead.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The type must have at least four characters. The length is written high byte first and counts
// the body without the eight bytes before it: a body of 300 bytes (0x12C) gives 00 00 01 2C after
// the type.
Bytes chunk(const char* type, const Bytes& body) {
  const auto n = std::uint32_t(body.size());
  Bytes out(type, type + 4);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(n >> shift));
  return cat({out, body});
}

// Format and track count fit one byte here, so their high bytes are fixed at 0. The division keeps
// both bytes: 96 becomes 00 60, and 0xE728 becomes E7 28, whose top bit marks SMPTE time instead
// of ticks per beat.
Bytes header(int format, int tracks, int division) {
  return chunk("MThd", {0, std::uint8_t(format), 0, std::uint8_t(tracks),
                        std::uint8_t(division >> 8), std::uint8_t(division)});
}

// A file of MTrk chunks with the given bodies, format 0 for one track and 1 otherwise.
Bytes smf(std::vector<Bytes> tracks, int division = 96) {
  Bytes out = header(tracks.size() == 1 ? 0 : 1, int(tracks.size()), division);
  // Bodies are wrapped as they stand and no end of track is added. A valid file needs kEnd in each
  // body; the broken cases leave it out where the reader should stop earlier.
  for (const Bytes& t : tracks) out = cat({out, chunk("MTrk", t)});
  return out;
}

// Delta time 0, then the end-of-track meta event with an empty body. The zero delta keeps the end
// of the track at the tick of the last real event.
const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};

// Instruments are told apart by their pan byte. General MIDI program 0 is not instrument 0, so a
// channel left on the engine's program 0 would show.
Bank testBank() {
  Bank bank;
  bank.globalParams = neutralGlobalParams();
  for (int i = 0; i < 4; ++i) {
    BankInstrument instrument;
    instrument.name = "instrument " + std::to_string(i);
    // The pans 10 to 13 make the patch bytes differ between instruments, so comparing a song's
    // patch with the bank's tells which instrument was really copied.
    instrument.patch.pan = std::uint8_t(10 + i);
    instrument.patch.oscillators[0].oscLevel = 100;
    bank.instruments.push_back(instrument);
  }
  // Program 5 leads to instrument 1, the other programs to instrument 2, and the drum channel to
  // instrument 3. No route ends at instrument 0, so a 0 in an expected program message or patch
  // set would be an error.
  bank.generalMidi.fill(2);
  bank.generalMidi[5] = 1;
  bank.drums = 3;
  return bank;
}

// Serves both ways: as a message expected from the player and as input to track(). The status byte
// includes the channel, so 0x91 is a note on for channel 2. Messages with one data byte carry 0 in
// data2.
struct Message {
  std::int32_t tick;
  std::uint8_t status, data1, data2;
  bool operator==(const Message&) const = default;
};

// Lets a failed comparison print readable messages. The tick is decimal and the bytes are hex;
// std::dec at the end puts the stream back, or the tick of the next message in a vector would come
// out in hex.
std::ostream& operator<<(std::ostream& os, const Message& m) {
  return os << "{" << m.tick << ", " << std::hex << int(m.status) << " " << int(m.data1) << " "
            << int(m.data2) << std::dec << "}";
}

// Every message the player hands to the synthesizer, with the tick of its step.
struct Trace {
  // Must point to the player before a tap arrives, because tap() asks it for the current tick. The
  // Trace itself is passed as the context by address, so it has to stay in place while the tap can
  // be called.
  Player* player = nullptr;
  std::vector<Message> messages;

  // Static so that it fits a plain function pointer; the context brings back the Trace. It unpacks
  // running status, so C0 02 B0 03 40 06 7F is recorded as {C0, 2, 0}, {B0, 3, 64} and {B0, 6,
  // 127}.
  static void tap(void* context, const std::uint8_t* events, std::size_t size) {
    auto* self = static_cast<Trace*>(context);
    // Starts over with each buffer. A buffer that opened with a data byte would be recorded with
    // status 0 and match no expected message.
    std::uint8_t status = 0;
    for (std::size_t i = 0; i < size && events[i] != kEventEnd;) {
      if (events[i] & 0x80) status = events[i++];
      // Program change is the one message read here with a single data byte. Channel pressure
      // would need the same treatment, but the importer drops aftertouch, so it isn't expected in
      // the stream.
      const bool oneByte = (status >> 4) == 0xC;
      self->messages.push_back({self->player->currentTime(), status, events[i],
                                oneByte ? std::uint8_t(0) : events[i + 1]});
      i += oneByte ? 1 : 2;
    }
  }
};

struct Played {
  std::vector<Message> messages;
  // Stays -1 when the module can't be opened, which differs from the expected lengths and makes
  // the comparison fail along with the empty message list.
  std::int32_t lengthMs = -1;
};

// Opening measures the song by running its sequence once; the tap sees every step of that run.
Played play(const Song& song) {
  OfflineOutput output;
  Player player(output);
  Trace trace{&player, {}};
  // Has to come before open(), since the sequence runs during open() and playback is not started
  // here. A tap set afterwards would record nothing.
  player.setEventTap(&Trace::tap, &trace);
  Played result;
  if (!player.open(writeModule(song))) return result;
  result.messages = trace.messages;
  result.lengthMs = player.lengthMs();
  player.close();
  return result;
}

// One row of the import test. The file and speech texts go in; messages, length, patches and
// warnings are what must come out. The patches are indices into the test bank's instruments, not
// General MIDI programs.
struct Fixture {
  const char* name;
  Bytes file;
  std::vector<std::string> speech;
  std::vector<Message> messages;
  std::int32_t lengthMs;
  std::set<int> patches;
  std::vector<std::string> warnings;  // a part of each warning, in order
};

// Channel messages on channels 1..15 (controllers only) and notes on channel 16.
Bytes everyChannelBusy() {
  Bytes track;
  // One volume message is enough to count a channel as used, even though it plays no note. With
  // channels 1 to 15 taken this way, channel 16 has nowhere to move.
  for (std::uint8_t c = 0; c < 15; ++c)
    track = cat({track, {0x00, std::uint8_t(0xB0 | c), 7, 100}});
  // Channel 1 also gets a note, so the module still has something to play once channel 16 has been
  // dropped. Both notes last 0x60 = 96 ticks, one beat.
  return smf({cat({track,
                   {0x00, 0x90, 0x3C, 0x64, 0x00, 0x9F, 0x43, 0x64, 0x60, 0x80, 0x3C, 0x00, 0x00,
                    0x8F, 0x43, 0x00},
                   kEnd})});
}

// In the expected messages, a channel that plays starts with its program, then the controller
// values in rising number, then its notes. Messages at one tick are grouped by channel: in the
// case where channel 16 moves to channel 2, all of channel 1's tick 0 comes before C1, B1 and 91.
std::vector<Fixture> fixtures() {
  // Lengths follow from 96 ticks per beat and 500000 us per beat unless a tempo event says
  // otherwise. In the second fixture, ticks 0 to 192 are two beats of 500 ms and ticks 192 to 384
  // two beats of 250 ms, together 1500 ms. Deltas above 127 take two bytes: 0x82 0x50 is 2 * 128 +
  // 80 = 336, which leads from tick 48 to 384.
  return {
      {"format 0: running status, velocity-0 note offs, one key held twice; 4 beats at 120 bpm",
       smf({cat({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // 500000 us per beat
                  0x00, 0x90, 0x3C, 0x64,                    // C on
                  0x00, 0x40, 0x64,                          // E on, running status
                  0x30, 0x3C, 0x50,                          // tick 48: C on again
                  0x82, 0x50, 0x3C, 0x00,                    // tick 384: both Cs and E off
                  0x00, 0x3C, 0x00, 0x00, 0x40, 0x00},
                 kEnd})}),
       {},
       {{0, 0xC0, 2, 0},
        {0, 0xB0, 3, 64},
        {0, 0xB0, 6, 127},
        {0, 0x90, 0x3C, 0x64},
        {0, 0x90, 0x40, 0x64},
        {48, 0x90, 0x3C, 0x50},
        {384, 0x90, 0x3C, 0},
        {384, 0x90, 0x3C, 0},
        {384, 0x90, 0x40, 0}},
       2000,
       {2},
       {}},
      {"format 1: a conductor track halves the beat halfway; program 5 replaces 0 before a note",
       smf({cat({{0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08,   // 3/4
                  0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,         // 500000
                  0x81, 0x40, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90},  // tick 192: 250000
                 kEnd}),
            cat({{0x00, 0xC0, 0x05, 0x00, 0x90, 0x3C, 0x64, 0x83, 0x00, 0x80, 0x3C, 0x40}, kEnd})}),
       {},
       {{0, 0xC0, 1, 0},
        {0, 0xB0, 3, 64},
        {0, 0xB0, 6, 127},
        {0, 0x90, 0x3C, 0x64},
        {384, 0x90, 0x3C, 0}},
       1500,
       {1},
       {}},
      {"a drum track plays the bank's drums and ignores its program change",
       smf({cat({{0x00, 0xC9, 0x10, 0x00, 0x99, 0x24, 0x64, 0x60, 0x89, 0x24, 0x40}, kEnd})}),
       {},
       {{0, 0xC9, 3, 0},
        {0, 0xB9, 3, 64},
        {0, 0xB9, 6, 127},
        {0, 0x99, 0x24, 0x64},
        {96, 0x99, 0x24, 0}},
       500,
       {3},
       {}},
      {"channel 16 moves to the first free channel",
       smf({cat({{0x00, 0x90, 0x3C, 0x64, 0x00, 0x9F, 0x43, 0x64, 0x60, 0x80, 0x3C, 0x00, 0x00,
                  0x8F, 0x43, 0x00},
                 kEnd})}),
       {},
       {{0, 0xC0, 2, 0},
        {0, 0xB0, 3, 64},
        {0, 0xB0, 6, 127},
        {0, 0x90, 0x3C, 0x64},
        {0, 0xC1, 2, 0},
        {0, 0xB1, 3, 64},
        {0, 0xB1, 6, 127},
        {0, 0x91, 0x43, 0x64},
        {96, 0x90, 0x3C, 0},
        {96, 0x91, 0x43, 0}},
       500,
       {2},
       {"channel 16 moved to channel 2"}},
      {"channel 16 stays the speech voice when there are speech texts",
       smf({cat({{0x00, 0x9F, 0x43, 0x64, 0x60, 0x8F, 0x43, 0x00}, kEnd})}),
       {"hh eh l ow"},
       {{0, 0xCF, 2, 0},
        {0, 0xBF, 3, 64},
        {0, 0xBF, 6, 127},
        {0, 0x9F, 0x43, 0x64},
        {96, 0x9F, 0x43, 0}},
       500,
       {2},
       {}},
      {"channel 16 is dropped when no channel is free",
       everyChannelBusy(),
       {},
       // Channels 2..15 hold controllers but no notes, so the module keeps nothing of them.
       {{0, 0xC0, 2, 0},
        {0, 0xB0, 3, 64},
        {0, 0xB0, 6, 127},
        {0, 0xB0, 7, 100},
        {0, 0x90, 0x3C, 0x64},
        {96, 0x90, 0x3C, 0}},
       500,
       {2},
       {"channel 16 dropped"}},
      {"a program change sends controllers 1..6 again, not 7; pan and expression start centred and "
       "full",
       smf({cat({{0x00, 0xB0, 0x01, 0x14,  // controller 1 = 20
                  0x00, 0xB0, 0x07, 0x5A,  // controller 7 = 90
                  0x00, 0x90, 0x3C, 0x64,  //
                  0x60, 0xC0, 0x05,        // tick 96: program 5
                  0x00, 0x90, 0x3E, 0x64,  //
                  0x60, 0x80, 0x3C, 0x00, 0x00, 0x80, 0x3E, 0x00},
                 kEnd})}),
       {},
       {{0, 0xC0, 2, 0},
        {0, 0xB0, 1, 20},
        {0, 0xB0, 3, 64},
        {0, 0xB0, 6, 127},
        {0, 0xB0, 7, 90},
        {0, 0x90, 0x3C, 0x64},
        {96, 0xC0, 1, 0},
        {96, 0xB0, 1, 20},
        {96, 0xB0, 3, 64},
        {96, 0xB0, 6, 127},
        {96, 0x90, 0x3E, 0x64},
        {192, 0x90, 0x3C, 0},
        {192, 0x90, 0x3E, 0}},
       1000,
       {1, 2},
       {}},
      {"a second controller value at tick 0 does not stall the stream",
       smf({cat({{0x00, 0xB0, 0x01, 0x0A, 0x00, 0xB0, 0x01, 0x14, 0x00, 0x90,
                  0x3C, 0x64, 0x60, 0xB0, 0x01, 0x1E, 0x00, 0x80, 0x3C, 0x00},
                 kEnd})}),
       {},
       {{0, 0xC0, 2, 0},
        {0, 0xB0, 1, 20},
        {0, 0xB0, 3, 64},
        {0, 0xB0, 6, 127},
        {0, 0x90, 0x3C, 0x64},
        {96, 0xB0, 1, 30},
        {96, 0x90, 0x3C, 0}},
       500,
       {2},
       {}},
      {"sysex, text metas and unknown chunks are skipped; running status outlives a meta",
       cat({header(0, 1, 96), chunk("XFIH", {1, 2, 3}),
            chunk("MTrk", cat({{0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7,         // sysex
                                0x00, 0xFF, 0x03, 0x02, 'h',  'i',          // track name
                                0x00, 0x90, 0x3C, 0x64,                     //
                                0x00, 0xFF, 0x01, 0x01, 'x',                // text
                                0x60, 0x3C, 0x00,                           // running status
                                0x00, 0xA0, 0x3C, 0x10, 0x00, 0xD0, 0x10},  // pressure: dropped
                               kEnd}))}),
       {},
       {{0, 0xC0, 2, 0},
        {0, 0xB0, 3, 64},
        {0, 0xB0, 6, 127},
        {0, 0x90, 0x3C, 0x64},
        {96, 0x90, 0x3C, 0}},
       500,
       {2},
       {"aftertouch dropped (channel 1, 2 messages)"}},
      {"a note never ended ends at the last event; other controllers are dropped",
       smf({cat({{0x00, 0x90, 0x3C, 0x64, 0x00, 0xB0, 0x5B, 0x7F, 0x60, 0xB0, 0x01, 0x05}, kEnd})}),
       {},
       {{0, 0xC0, 2, 0},
        {0, 0xB0, 3, 64},
        {0, 0xB0, 6, 127},
        {0, 0x90, 0x3C, 0x64},
        {96, 0xB0, 1, 5},
        {96, 0x90, 0x3C, 0}},
       500,
       {2},
       {"left sounding at the end of the file: 1", "reverb send 91 dropped (1 message)"}},
  };
}

// Returns the first fixture whose name starts with the prefix, so a prefix must be long enough to
// pick one: "format 0" and "format 1" differ in the last character. Renaming a fixture can break
// the tests that look it up here.
Bytes fixtureFile(const std::string& namePrefix) {
  for (const Fixture& f : fixtures())
    if (std::string(f.name).rfind(namePrefix, 0) == 0) return f.file;
  // Recorded as a failure because an empty file would otherwise go unnoticed: loops over its bytes
  // would run zero times and pass.
  ADD_FAILURE() << "no fixture " << namePrefix;
  return {};
}

TEST(MidiImport, FixturesPlayAsWritten) {
  const Bank bank = testBank();
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    // Fresh for each fixture, so patches, warnings or an error from one import can't satisfy the
    // checks of the next.
    Song song;
    std::vector<std::string> warnings;
    std::string error;
    ASSERT_TRUE(importMidi(f.file, bank, {f.speech}, song, warnings, error)) << error;
    // Stops the test on a different count, because the loop below indexes the expected warnings by
    // the position of the actual ones. Only a part of each text is compared, but number and order
    // are exact.
    ASSERT_EQ(warnings.size(), f.warnings.size()) << (warnings.empty() ? "" : warnings[0]);
    for (std::size_t k = 0; k < warnings.size(); ++k)
      EXPECT_NE(warnings[k].find(f.warnings[k]), std::string::npos) << warnings[k];

    std::set<int> patches;
    // The keys of the song's patches are the bank's instrument numbers, which is what lets them
    // index the bank directly. The set shows that just the instruments in use were copied: the
    // fixture that changes program in mid-song expects {1, 2}, the others one instrument.
    for (const auto& [program, patch] : song.patches) {
      patches.insert(program);
      EXPECT_EQ(patch.bytes(), bank.instruments[std::size_t(program)].patch.bytes());
    }
    EXPECT_EQ(patches, f.patches);
    EXPECT_EQ(song.timeDivision, 96);
    EXPECT_EQ(song.speechTexts, f.speech);

    // The song goes through writeModule and the Player, so this part covers the written module as
    // well as the importer's data in memory.
    const Played played = play(song);
    EXPECT_EQ(played.messages, f.messages);
    EXPECT_EQ(played.lengthMs, f.lengthMs);
  }
}

// MIDI sends tempo and time signature as separate events, while a tempo record of the module holds
// both. A change of one must therefore repeat the current value of the other: the 250000 us tempo
// at tick 96 keeps the 3/4 set at tick 0.
TEST(MidiImport, TempoAndSignatureCarryEachOther) {
  const Bytes file = smf({cat({{0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08,  // 3/4 at 0
                                0x60, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90,        // 96: 250000
                                0x60, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x24, 0x08,  // 192: 6/8
                                0x60, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,        // 288: 500000
                                0x00, 0xFF, 0x58, 0x04, 0x02, 0x02, 0x18, 0x08,  // and 2/4
                                0x60, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF,        // 384: too slow
                                0x00, 0x90, 0x3C, 0x64},
                               kEnd})});
  Song song;
  std::vector<std::string> warnings;
  std::string error;
  ASSERT_TRUE(importMidi(file, testBank(), {}, song, warnings, error)) << error;
  // Denominators stay in MIDI's form, as a power of two: 2 stands for quarters and 3 for eighths,
  // so 6/8 is {6, 3}.
  struct Row {
    std::uint32_t tick;
    std::int32_t tempo;
    int numerator, denominator, clocks;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> rows;
  for (const TempoRecord& t : song.tempoChanges)
    rows.push_back(
        {t.tick, t.microsecondsPerBeat, t.numerator, t.denominator, t.thirdSignatureByte});
  // Tick 0 has a signature but no tempo event, so it takes the MIDI default of 500000 us. The
  // tempo and the signature at tick 288 make one record, not two. At tick 384 the file asks for
  // 0xFFFFFF = 16777215 us, and the record holds the limit of 9739154.
  const std::vector<Row> expected = {{0, 500000, 3, 2, 24},
                                     {96, 250000, 3, 2, 24},
                                     {192, 250000, 6, 3, 36},
                                     {288, 500000, 2, 2, 24},
                                     {384, 9739154, 2, 2, 24}};
  EXPECT_TRUE(rows == expected);
  ASSERT_EQ(warnings.size(), 2u);  // the slow tempo and the note left sounding
  EXPECT_NE(warnings[0].find("slower than 9739154"), std::string::npos) << warnings[0];
}

// One track of channel messages at absolute ticks, in order; the tick field of Message is the
// message's tick here.
Bytes track(const std::vector<Message>& messages) {
  Bytes out;
  std::int32_t previous = 0;
  for (const Message& m : messages) {
    // The messages must be sorted by tick. A tick lower than the one before would wrap to a huge
    // unsigned delta and shift everything after it.
    auto delta = std::uint32_t(m.tick - previous);
    previous = m.tick;
    // Builds the variable-length number from its end: the low seven bits go in first without the
    // top bit, then higher groups are put in front with it set. A delta of 200 gives 0x48, then
    // 0x81 before it, so the bytes are 81 48.
    Bytes number = {std::uint8_t(delta & 0x7F)};
    while ((delta >>= 7) > 0) number.insert(number.begin(), std::uint8_t(0x80 | (delta & 0x7F)));
    out = cat({out, number, {m.status, m.data1}});
    // Program change and channel pressure have one data byte. Writing data2 for them would be read
    // as the next delta time and put the rest of the track out of step.
    if ((m.status >> 4) != 0xC && (m.status >> 4) != 0xD) out.push_back(m.data2);
  }
  // The end of track follows at delta 0, so the last event of the file is at the tick of the last
  // message. Cases with notes held to the end rely on that tick.
  return cat({out, kEnd});
}

struct Imported {
  Song song;
  std::vector<std::string> warnings;
};

// Takes messages through track() and smf(), so these tests run the file reader too. A failed
// import is recorded with EXPECT_TRUE, because gtest's ASSERT macros can't be used in a function
// that returns a value; the caller then goes on with whatever the result holds.
Imported import(const std::vector<Message>& messages, const Bank& bank,
                const std::vector<std::string>& speech = {}) {
  Imported result;
  std::string error;
  EXPECT_TRUE(
      importMidi(smf({track(messages)}), bank, {speech}, result.song, result.warnings, error))
      << error;
  return result;
}

// A velocity of 0 is a note off, so starts and ends stand in one list in the order the module
// stores them.
struct Note {
  std::uint32_t tick;
  int note, velocity;
  bool operator==(const Note&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Note& n) {
  return os << "{" << n.tick << ", " << n.note << ", " << n.velocity << "}";
}

std::vector<Note> notesOf(const ChannelSong& channel) {
  std::vector<Note> notes;
  for (const NoteRecord& n : channel.notes) notes.push_back({n.tick, n.note, n.velocity});
  return notes;
}

// The part may stand anywhere in a warning. A count inside it needs enough text around it, or "1
// note" would also match "11 note".
bool hasWarning(const std::vector<std::string>& warnings, const std::string& part) {
  return std::any_of(warnings.begin(), warnings.end(),
                     [&part](const std::string& w) { return w.find(part) != std::string::npos; });
}

// Channel 1 (and 2 where a case says so); the pedal is controller 64, 0x40.
TEST(MidiImport, SustainPedalMovesNoteOffsToItsRelease) {
  struct Case {
    const char* name;
    std::vector<Message> events;
    std::vector<Note> channel1, channel2;
    int moved;  // note offs the pedal held back
  };
  // Traced for the key struck twice: the offs at ticks 10 and 30 both fall while the pedal is
  // down, so both wait for its release at tick 40. The result has two offs at 40, one for each
  // stroke, and two moved note offs. In the case held to the end, the volume message at tick 80 is
  // there to set the last tick, where the off then lands.
  const std::vector<Case> cases = {
      {"down, then up",
       {{0, 0x90, 60, 90},
        {5, 0xB0, 64, 127},
        {10, 0x80, 60, 0},
        {50, 0xB0, 64, 0},
        {60, 0x90, 62, 90},
        {70, 0x80, 62, 0}},
       {{0, 60, 90}, {50, 60, 0}, {60, 62, 90}, {70, 62, 0}},
       {},
       1},
      {"63 is up",
       {{0, 0xB0, 64, 63}, {0, 0x90, 60, 90}, {10, 0x80, 60, 0}, {50, 0xB0, 64, 0}},
       {{0, 60, 90}, {10, 60, 0}},
       {},
       0},
      {"64 is down",
       {{0, 0xB0, 64, 64}, {0, 0x90, 60, 90}, {10, 0x80, 60, 0}, {50, 0xB0, 64, 0}},
       {{0, 60, 90}, {50, 60, 0}},
       {},
       1},
      {"a key struck again under the pedal is released once for each stroke",
       {{0, 0xB0, 64, 127},
        {0, 0x90, 60, 90},
        {10, 0x80, 60, 0},
        {20, 0x90, 60, 80},
        {30, 0x80, 60, 0},
        {40, 0xB0, 64, 0}},
       {{0, 60, 90}, {20, 60, 80}, {40, 60, 0}, {40, 60, 0}},
       {},
       2},
      {"a pedal held to the end holds its notes to the last event",
       {{0, 0xB0, 64, 127}, {0, 0x90, 60, 90}, {10, 0x80, 60, 0}, {80, 0xB0, 7, 100}},
       {{0, 60, 90}, {80, 60, 0}},
       {},
       1},
      {"each channel has its own pedal",
       {{0, 0xB1, 64, 127},
        {0, 0x90, 60, 90},
        {0, 0x91, 48, 90},
        {10, 0x80, 60, 0},
        {10, 0x81, 48, 0},
        {30, 0xB1, 64, 0}},
       {{0, 60, 90}, {10, 60, 0}},
       {{0, 48, 90}, {30, 48, 0}},
       1},
      {"reset all controllers lifts the pedal",
       {{0, 0xB0, 64, 127},
        {0, 0x90, 60, 90},
        {10, 0x80, 60, 0},
        {30, 0xB0, 121, 0},
        {40, 0x90, 62, 90},
        {50, 0x80, 62, 0}},
       {{0, 60, 90}, {30, 60, 0}, {40, 62, 90}, {50, 62, 0}},
       {},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Imported imported = import(c.events, testBank());
    EXPECT_EQ(notesOf(imported.song.channels[0]), c.channel1);
    EXPECT_EQ(notesOf(imported.song.channels[1]), c.channel2);
    // The exact count is part of the text looked for. With moved at 0 the search is for "0 note
    // offs" and must find nothing: a pedal that held nothing back is not reported in that form.
    EXPECT_EQ(hasWarning(imported.warnings, "sustain pedal applied to note lengths: " +
                                                std::to_string(c.moved) + " note offs"),
              c.moved > 0);
    // A note held by the pedal up to the last event did get its own note off, so it must not be
    // reported as one the file never ended.
    EXPECT_FALSE(hasWarning(imported.warnings, "left sounding"));
  }
}

struct Setting {
  int controller;  // module controller 1..7
  std::uint32_t tick;
  int value;
  bool operator==(const Setting&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Setting& s) {
  return os << "{" << s.controller << ", " << s.tick << ", " << s.value << "}";
}

// Goes through the streams one after another, so the result is sorted by controller first and by
// tick within a controller. Expected lists have to be written in that order, not in the order of
// the file. Stream k holds controller k + 1.
std::vector<Setting> settingsOf(const ChannelSong& channel) {
  std::vector<Setting> settings;
  for (int k = 0; k < kControllerStreams; ++k)
    for (const ControllerRecord& r : channel.controllers[std::size_t(k)])
      settings.push_back({k + 1, r.tick, r.value});
  return settings;
}

// Channel 1, with a note from tick 0 to 200 so that the channel is kept.
TEST(MidiImport, ControllersReachTheModuleStreams) {
  struct Case {
    const char* name;
    std::vector<Message> events;
    std::vector<Setting> settings;  // by controller, then tick
    std::vector<std::string> warnings;
  };
  // MIDI pan 10 arrives as controller 3 and expression 11 as controller 6. A program change
  // repeats the current values of 1 to 6 at its tick. In the last case the reset at tick 48 sets 1
  // to 0 and 6 to 127 and leaves pan at 20, so the program change at tick 96 repeats 0, 20 and
  // 127, while 7 is not repeated. The warning counts the file's own messages: one pan and one
  // expression, not the repeats.
  const std::vector<Case> cases = {
      {"pan centred and expression full from the start", {}, {{3, 0, 64}, {6, 0, 127}}, {}},
      {"the file's own pan and expression at tick 0",
       {{0, 0xB0, 10, 20}, {0, 0xB0, 11, 100}, {100, 0xB0, 10, 30}},
       {{3, 0, 20}, {3, 100, 30}, {6, 0, 100}},
       {"pan and expression carried (3 messages)"}},
      {"a program change sends the defaults again",
       {{48, 0xC0, 5, 0}},
       {{3, 0, 64}, {3, 48, 64}, {6, 0, 127}, {6, 48, 127}},
       {}},
      {"a program change sends the file's pan and expression again",
       {{0, 0xB0, 10, 20}, {10, 0xB0, 11, 90}, {48, 0xC0, 5, 0}},
       {{3, 0, 20}, {3, 48, 20}, {6, 0, 127}, {6, 10, 90}, {6, 48, 90}},
       {"pan and expression carried (2 messages)"}},
      {"1, 2, 4, 5 and 7 keep their numbers; 3 is dropped and 6 is data entry",
       {{0, 0xB0, 1, 11},
        {0, 0xB0, 2, 12},
        {0, 0xB0, 3, 13},
        {0, 0xB0, 4, 14},
        {0, 0xB0, 5, 15},
        {0, 0xB0, 6, 16},
        {0, 0xB0, 7, 17}},
       {{1, 0, 11}, {2, 0, 12}, {3, 0, 64}, {4, 0, 14}, {5, 0, 15}, {6, 0, 127}, {7, 0, 17}},
       {"RPN/NRPN dropped (channel 1, 1 message)", "controller 3 dropped (1 message)"}},
      {"RPN and NRPN are not kept",
       {{0, 0xB0, 101, 0},
        {0, 0xB0, 100, 0},
        {0, 0xB0, 6, 12},
        {0, 0xB0, 38, 0},
        {1, 0xB0, 99, 1},
        {1, 0xB0, 98, 8},
        {1, 0xB0, 6, 64},
        {2, 0xB0, 96, 0},
        {2, 0xB0, 97, 0}},
       {{3, 0, 64}, {6, 0, 127}},
       {"RPN/NRPN dropped (channel 1, 9 messages)"}},
      {"reset all controllers: modulation 0, expression 127, pan and volume kept",
       {{0, 0xB0, 1, 30},
        {0, 0xB0, 10, 20},
        {0, 0xB0, 11, 50},
        {0, 0xB0, 7, 90},
        {48, 0xB0, 121, 0},
        {96, 0xC0, 5, 0}},
       {{1, 0, 30},
        {1, 48, 0},
        {1, 96, 0},
        {3, 0, 20},
        {3, 96, 20},
        {6, 0, 50},
        {6, 48, 127},
        {6, 96, 127},
        {7, 0, 90}},
       {"pan and expression carried (2 messages)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The note on comes ahead of the case's events and its off at tick 200 after them, so a case
    // must keep its ticks sorted and no higher than 200.
    std::vector<Message> events = {{0, 0x90, 60, 90}};
    events.insert(events.end(), c.events.begin(), c.events.end());
    events.push_back({200, 0x80, 60, 0});
    const Imported imported = import(events, testBank());
    EXPECT_EQ(settingsOf(imported.song.channels[0]), c.settings);
    // Compares the whole list with full texts, so an extra warning, another order or a wrong count
    // fails, unlike the partial matches in the fixtures.
    EXPECT_EQ(imported.warnings, c.warnings);
  }
}

TEST(MidiImport, DroppedMessagesAreNamedAndCounted) {
  // Channels 1 and 3 each play a note, so both stay in the song while their other messages are
  // dropped.
  std::vector<Message> events = {{0, 0x90, 60, 90}, {0, 0x92, 60, 90}};
  // Alternates key pressure (0xA2) and channel pressure (0xD2) on channel 3. Both kinds add up
  // under one warning, which is why 60 of each are reported as 120 messages.
  for (int k = 0; k < 120; ++k) events.push_back({k, std::uint8_t(k % 2 ? 0xA2 : 0xD2), 60, 10});
  events.insert(events.end(), {{120, 0xD0, 10, 0},
                               {120, 0xB0, 0, 1},
                               {120, 0xB0, 32, 0},
                               {120, 0xB2, 0, 1},
                               {121, 0xB0, 91, 40},
                               {121, 0xB2, 93, 40},
                               {122, 0xB0, 66, 127},
                               {122, 0xB0, 67, 127},
                               {122, 0xB0, 9, 1},
                               {123, 0xB2, 101, 0},
                               {130, 0x80, 60, 0},
                               {130, 0x82, 60, 0}});
  const Imported imported = import(events, testBank());
  // Aftertouch and RPN/NRPN are counted by channel, the other controllers by number across
  // channels: controller 0 comes once from channel 1 and once from channel 3 and is reported as 2
  // messages. The controllers are listed by number, not by time, so 66 from tick 122 stands before
  // 91 from tick 121.
  EXPECT_EQ(imported.warnings, (std::vector<std::string>{
                                   "aftertouch dropped (channel 1, 1 message)",
                                   "aftertouch dropped (channel 3, 120 messages)",
                                   "RPN/NRPN dropped (channel 3, 1 message)",
                                   "bank select 0 dropped (2 messages)",
                                   "controller 9 dropped (1 message)",
                                   "bank select LSB 32 dropped (1 message)",
                                   "sostenuto 66 dropped (1 message)",
                                   "soft pedal 67 dropped (1 message)",
                                   "reverb send 91 dropped (1 message)",
                                   "chorus send 93 dropped (1 message)",
                               }));
}

// Drums by group, with banks of a piano, a kit and three groups, or fewer.
const char* const kKitAndGroups = R"({"instruments": [{"name": "Piano", "gm": [0]},
    {"name": "Kit", "drums": true}, {"name": "Kick", "drumNotes": [[35, 30], [36, 31]]},
    {"name": "Snare", "drumNotes": [[38, 40]]}, {"name": "Hats", "drumNotes": [[42, 50], [46, 51]]}]})";
// A drumNotes pair gives the key in the file and the note the group plays for it: key 36 becomes
// note 31 on Kick. Without the kit, a key that no group lists, such as 49, has no instrument to
// play it.
const char* const kGroupsOnly = R"({"instruments": [{"name": "Piano", "gm": [0]},
    {"name": "Kick", "drumNotes": [[35, 30], [36, 31]]}, {"name": "Snare", "drumNotes": [[38, 40]]},
    {"name": "Hats", "drumNotes": [[42, 50], [46, 51]]}]})";
const char* const kKitOnly =
    R"({"instruments": [{"name": "Piano", "gm": [0]}, {"name": "Kit", "drums": true}]})";

Bank parsedBank(const char* json) {
  Bank bank;
  std::string error;
  EXPECT_TRUE(parseBank(json, "drums.json", bank, error)) << error;
  return bank;
}

// A channel as the song plays it: the instrument it starts on and the notes struck there.
struct ChannelPlay {
  std::string instrument;
  std::vector<int> notes;
  bool operator==(const ChannelPlay&) const = default;
};

std::ostream& operator<<(std::ostream& os, const ChannelPlay& c) {
  os << c.instrument << ":";
  for (int n : c.notes) os << " " << n;
  return os;
}

// Channels are numbered from 0, as in the status bytes, while the warnings count from 1: key 14
// here is "channel 15" there.
std::map<int, ChannelPlay> channelPlays(const Song& song, const Bank& bank) {
  std::map<int, ChannelPlay> plays;
  for (int c = 0; c < kChannelCount; ++c) {
    const ChannelSong& channel = song.channels[std::size_t(c)];
    // A channel without notes gets no entry, so the channels that busy() fills with volume
    // messages don't show up in the expected maps.
    if (channel.notes.empty()) continue;
    ChannelPlay& play = plays[c];
    // Just a program at tick 0 counts as the starting instrument. If there is none, the name stays
    // empty and matches no expected entry.
    if (!channel.programs.empty() && channel.programs[0].tick == 0)
      play.instrument = bank.instruments[channel.programs[0].program].name;
    // Note offs have velocity 0 and are skipped, which leaves the struck notes in order.
    for (const NoteRecord& n : channel.notes)
      if (n.velocity > 0) play.notes.push_back(n.note);
  }
  return plays;
}

// Volume messages at tick 0 on the given channels make them used.
std::vector<Message> busy(std::initializer_list<int> channels) {
  // The numbers count from 0, so 9 is the drum channel. The cases leave it out of their lists,
  // because its own notes are what they test.
  std::vector<Message> events;
  for (int c : channels) events.push_back({0, std::uint8_t(0xB0 | c), 7, 100});
  return events;
}

// Drum notes (and others) struck at tick 1 and ended at tick 10, in order.
std::vector<Message> strike(std::vector<Message> events,
                            std::initializer_list<std::pair<int, int>> notes) {
  // The starts are added before the ends to keep the ticks rising, as track() needs. Events passed
  // in must not lie after tick 1 for the same reason.
  for (auto [channel, note] : notes)
    events.push_back({1, std::uint8_t(0x90 | channel), std::uint8_t(note), 100});
  for (auto [channel, note] : notes)
    events.push_back({10, std::uint8_t(0x80 | channel), std::uint8_t(note), 0});
  return events;
}

TEST(MidiImport, DrumGroupsTakeChannelsOfTheirOwn) {
  struct Case {
    const char* name;
    const char* bank;
    std::vector<Message> events;
    std::vector<std::string> speech;
    std::map<int, ChannelPlay> plays;  // by module channel 0..15
    std::vector<std::string> warnings;
  };
  const std::string tooFew = ": the file leaves too few channels free";
  // In the first sharing case, channels 1 to 14 are in use and channel 16 is kept for speech, so
  // just channel 15 is free. The kit needs channel 10 for key 49, and three groups are left for
  // one channel. The kit plays them there with the file's own keys 36, 38 and 42. Without a kit,
  // Snare and Hats share it and their keys are still translated: 38 to 40 and 42 to 50. Where
  // groups get channels of their own, they take them in bank order, not in the order struck.
  const std::vector<Case> cases = {
      {"the kit keeps channel 10, the groups take the lowest free channels",
       kKitAndGroups,
       strike({}, {{0, 60}, {9, 36}, {9, 38}, {9, 49}, {9, 35}}),
       {},
       {{0, {"Piano", {60}}}, {9, {"Kit", {49}}}, {1, {"Kick", {31, 30}}}, {2, {"Snare", {40}}}},
       {}},
      {"channel 10 hosts the first group when the kit plays nothing",
       kKitAndGroups,
       strike({}, {{9, 42}, {9, 36}, {9, 46}}),
       {},
       {{9, {"Kick", {31}}}, {0, {"Hats", {50, 51}}}},
       {}},
      {"groups without a channel share the last one, played by the kit as they stand",
       kKitAndGroups,
       strike(busy({0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13}),
              {{9, 36}, {9, 38}, {9, 42}, {9, 49}}),
       {},
       {{9, {"Kit", {49}}}, {14, {"Kit", {36, 38, 42}}}},
       {"drum groups Kick, Snare and Hats share channel 15 (played by Kit)" + tooFew}},
      {"one channel: the group shares channel 10 with the kit",
       kKitAndGroups,
       strike(busy({0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14}), {{9, 36}, {9, 49}}),
       {},
       {{9, {"Kit", {36, 49}}}},
       {"drum group Kick shares channel 10 (played by Kit)" + tooFew}},
      {"without a kit the first sharing group plays the shared channel; kit notes are dropped",
       kGroupsOnly,
       strike(busy({0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13}),
              {{9, 36}, {9, 38}, {9, 42}, {9, 49}}),
       {},
       {{9, {"Kick", {31}}}, {14, {"Snare", {40, 50}}}},
       {"channel 10: drum note 49 dropped: no drum group plays it and the bank has no kit",
        "drum groups Snare and Hats share channel 15 (played by Snare)" + tooFew}},
      {"drums never take channel 16 nor the channel it moved to",
       kKitAndGroups,
       strike(busy({0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12}), {{15, 70}, {9, 36}, {9, 38}, {9, 42}}),
       {},
       {{13, {"Piano", {70}}}, {9, {"Kick", {31}}}, {14, {"Kit", {38, 42}}}},
       {"channel 16 moved to channel 14: channel 16 is the speech voice",
        "drum groups Snare and Hats share channel 15 (played by Kit)" + tooFew}},
      {"with speech texts channel 16 speaks and the groups take 14 and 15",
       kKitAndGroups,
       strike(busy({0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12}), {{15, 70}, {9, 36}, {9, 38}, {9, 42}}),
       {"aa"},
       {{15, {"Piano", {70}}}, {9, {"Kick", {31}}}, {13, {"Snare", {40}}}, {14, {"Hats", {50}}}},
       {}},
      {"a bank without groups plays channel 10 with its kit",
       kKitOnly,
       strike({}, {{9, 36}, {9, 42}}),
       {},
       {{9, {"Kit", {36, 42}}}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bank bank = parsedBank(c.bank);
    const Imported imported = import(c.events, bank, c.speech);
    // The maps are compared by channel, so the order in which a case lists its channels has no
    // effect. The notes within a channel must match in order.
    EXPECT_EQ(channelPlays(imported.song, bank), c.plays);
    EXPECT_EQ(imported.warnings, c.warnings);
  }
}

// Pan, volume, expression and the pedal of channel 10 act on every drum channel; its program
// changes are ignored.
TEST(MidiImport, DrumChannelsShareChannelTensControllers) {
  const Bank bank = parsedBank(kKitAndGroups);
  // Key 49 belongs to the kit and keeps channel 10, while key 36 belongs to Kick, which takes
  // channel 1 as the lowest free one. One set of channel 10 messages must therefore show up on two
  // module channels.
  const Imported imported = import({{0, 0xB9, 10, 30},
                                    {0, 0xB9, 7, 100},
                                    {0, 0xB9, 64, 127},
                                    {0, 0x99, 36, 100},
                                    {0, 0x99, 49, 100},
                                    {5, 0xC9, 20, 0},
                                    {10, 0x89, 36, 0},
                                    {10, 0x89, 49, 0},
                                    {20, 0xB9, 64, 0},
                                    {30, 0xB9, 11, 90}},
                                   bank);
  // The expression of 127 at tick 0 is the default, since the file sends its own value at tick 30.
  const std::vector<Setting> settings = {{3, 0, 30}, {6, 0, 127}, {6, 30, 90}, {7, 0, 100}};
  // Channel, translated note and instrument number in the bank: the kit is instrument 1 and plays
  // 49 as it is, Kick is instrument 2 and plays 31 for key 36. Both note offs move from tick 10 to
  // 20, where the pedal of channel 10 is lifted.
  for (auto [channel, note, instrument] : {std::tuple{9, 49, 1}, std::tuple{0, 31, 2}}) {
    SCOPED_TRACE(channel);
    const ChannelSong& drums = imported.song.channels[std::size_t(channel)];
    EXPECT_EQ(settingsOf(drums), settings);
    EXPECT_EQ(notesOf(drums), (std::vector<Note>{{0, note, 100}, {20, note, 0}}));
    // Exactly one program: the program change sent to channel 10 at tick 5 must leave no second
    // entry.
    ASSERT_EQ(drums.programs.size(), 1u);
    EXPECT_EQ(drums.programs[0].program, instrument);
  }
}

// Every proper prefix of a valid file is refused, and corrupting any single byte either parses
// or is refused in one line: in both cases without a read outside the buffer (ASan watches
// the exact-size heap copies).
TEST(MidiFile, TruncatedAndCorruptedFilesNeverEscapeTheBuffer) {
  const Bytes valid = fixtureFile("a program change");
  const Bank bank = testBank();
  std::string error;
  // Starts at 0, so an empty buffer is covered too, and stops short of the full length, which
  // would be a valid file.
  for (std::size_t n = 0; n < valid.size(); ++n) {
    const Bytes prefix(valid.begin(), valid.begin() + std::ptrdiff_t(n));
    MidiFile file;
    EXPECT_FALSE(parseMidiFile(prefix.data(), prefix.size(), file, error)) << n;
  }
  for (std::size_t at = 0; at < valid.size(); ++at) {
    // Values at the borders of the format: 0x00, 0x01 and 0x7F are data bytes or lengths, 0x80 and
    // 0x9F channel statuses, and 0xF7 and 0xFF start sysex and meta events. Which role a value
    // gets depends on where it lands.
    for (std::uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0x9F, 0xF7, 0xFF}) {
      Bytes broken = valid;
      broken[at] = value;
      // Asks for storage without spare capacity, so that reading one byte too far leaves the
      // allocation and is noticed instead of hitting unused room.
      broken.shrink_to_fit();
      MidiFile file;
      // The string is shared by all rounds. Without clearing it, a message from an earlier refusal
      // would hide a refusal that gives no reason.
      error.clear();
      if (parseMidiFile(broken.data(), broken.size(), file, error)) {
        for (const auto& track : file.tracks) {
          for (const MidiEvent& e : track) {
            // Only channel messages are checked for a channel status and two data bytes. The data
            // bytes are joined with OR, so one comparison finds the top bit set in either.
            if (e.kind != MidiEventKind::Channel) continue;
            EXPECT_TRUE(e.status >= 0x80 && e.status < 0xF0) << at;
            EXPECT_LT(e.data[0] | e.data[1], 0x80) << at;
          }
        }
      } else {
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
      }
      std::vector<std::string> warnings;
      std::string importError;
      Bytes module;
      // Run whether or not the parser accepted the file, because the importer can refuse a
      // readable one, for example over a gap too long for the module.
      if (!importMidiModule(broken, bank, {}, module, warnings, importError)) {
        EXPECT_FALSE(importError.empty());
      }
    }
  }
}

TEST(MidiFile, TracksMergeByTickInTrackOrder) {
  MidiFile file;
  std::string error;
  // The first data byte serves as a label. Labels 1 and 5 are at tick 0 and the other four at tick
  // 16. Within tick 16 the first track's 2 comes first, then 3 and 4 in their own order, then the
  // third track's 6.
  const Bytes bytes = smf({cat({{0x00, 0x90, 0x01, 0x01, 0x10, 0x90, 0x02, 0x01}, kEnd}),
                           cat({{0x10, 0x91, 0x03, 0x01, 0x00, 0x91, 0x04, 0x01}, kEnd}),
                           cat({{0x00, 0x92, 0x05, 0x01, 0x10, 0x92, 0x06, 0x01}, kEnd})});
  ASSERT_TRUE(parseMidiFile(bytes.data(), bytes.size(), file, error)) << error;
  std::vector<int> order;
  for (const MidiEvent& e : mergeTracks(file)) order.push_back(e.data[0]);
  EXPECT_EQ(order, (std::vector<int>{1, 5, 2, 3, 4, 6}));
}

std::string writeTemp(const std::string& name, const Bytes& bytes) {
  const std::string path = ::testing::TempDir() + "kqx_midi_" + name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // path can be read right after the return. A file of the same name is overwritten.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

TEST(ImportMidiCommand, BrokenFilesAreRefusedInOneLine) {
  // Used where the header itself must be wrong or cut off, since header() writes a correct length.
  const Bytes mthd = {'M', 'T', 'h', 'd'};
  struct Case {
    const char* name;
    Bytes file;
    const char* reason;
  };
  // Most bodies hold just what is needed to reach the fault. In the last case the delta 88 80 80
  // 00 is 8 * 2^21 = 16777216 ticks: a valid MIDI number, so the refusal comes from what the
  // module can hold and not from the file's syntax.
  const std::vector<Case> cases = {
      {"no header", {'R', 'I', 'F', 'F', 0, 0, 0, 4, 'R', 'M', 'I', 'D', 0, 0}, "no MThd header"},
      {"cut header", cat({mthd, {0, 0, 0, 6, 0, 0}}), "truncated header"},
      {"short header", cat({mthd, {0, 0, 0, 5, 0, 0, 0, 1, 0, 0x60}, kEnd}), "header of 5 bytes"},
      {"SMPTE", smf({kEnd}, 0xE728), "SMPTE"},
      {"format 2", cat({header(2, 1, 96), chunk("MTrk", kEnd)}), "format 2"},
      {"format 0, two tracks", cat({header(0, 2, 96), chunk("MTrk", kEnd), chunk("MTrk", kEnd)}),
       "format 0 file with 2 tracks"},
      {"no tracks", header(1, 0, 96), "no tracks"},
      {"division 0", smf({kEnd}, 0), "time division 0"},
      {"missing track", cat({header(1, 2, 96), chunk("MTrk", kEnd)}), "ends after 1 of 2 tracks"},
      {"cut chunk header", cat({header(0, 1, 96), {'M', 'T', 'r', 'k', 0}}),
       "truncated chunk header"},
      {"chunk past the end", cat({header(0, 1, 96), {'M', 'T', 'r', 'k', 0, 0, 0, 100}, kEnd}),
       "claims 100 bytes"},
      {"long number", smf({{0x81, 0x81, 0x81, 0x81, 0x00, 0x90, 0x3C, 0x64}}),
       "longer than 4 bytes"},
      {"no running status", smf({{0x00, 0x3C, 0x64}}), "running status without a previous"},
      {"tempo 0", smf({{0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00}}), "tempo 0"},
      {"tempo of 2 bytes", smf({{0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}}), "tempo event of length 2"},
      {"signature of 3 bytes", smf({{0x00, 0xFF, 0x58, 0x03, 0x04, 0x02, 0x18}}),
       "time signature event of length 3"},
      {"cut event", smf({{0x00, 0x90, 0x3C}}), "ends inside an event"},
      {"status as data", smf({{0x00, 0x90, 0x3C, 0x80}}), "data byte 0x80"},
      {"system message", smf({{0x00, 0xF2, 0x00, 0x00}}), "unexpected status byte 0xF2"},
      {"sysex past the track", smf({{0x00, 0xF0, 0x05, 0x01, 0x02}}), "sysex event runs past"},
      {"meta past the track", smf({{0x00, 0xFF, 0x01, 0x10, 0x41}}), "meta event runs past"},
      {"delta at the end", smf({{0x00, 0x90, 0x3C, 0x64, 0x60}}), "ends after a delta time"},
      {"gap the module cannot hold",
       smf({{0x00, 0x90, 0x3C, 0x64, 0x88, 0x80, 0x80, 0x00, 0x80, 0x3C, 0x00}}),
       "16777216 ticks without an event"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = writeTemp("broken.mid", c.file);
    const std::string out = ::testing::TempDir() + "kqx_midi_never_written.kqx";
    // Removes what an earlier run may have left, or the check that no output exists could fail for
    // the wrong reason.
    std::remove(out.c_str());
    const KqxRun run = kqx({"import-midi", in, "-o", out});
    // Status 1 stands for a file that was refused; wrong arguments give 2.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("kqx: " + in + ": cannot import: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(std::ifstream(out).good());
  }
}

// The module equals the importer's with the same bank and texts: --bank was read and the
// repeated --speech kept its order. Warnings come one per line: the held note, the dropped
// controller and texts that no note on channel 16 will speak.
TEST(ImportMidiCommand, WritesTheModuleWithTheBankAndTheSpeechTexts) {
  const Bank bank = testBank();
  // The bank goes out as JSON and comes back through --bank, so comparing modules below also
  // depends on the JSON keeping what the module uses.
  const std::string json = bankToJson(bank);
  const std::string bankPath = writeTemp("bank.json", Bytes(json.begin(), json.end()));
  const Bytes file = fixtureFile("a note never ended");
  const std::string in = writeTemp("held.mid", file);
  const std::string out = ::testing::TempDir() + "kqx_midi_held.kqx";
  const KqxRun run = kqx({"import-midi", in, "-o", out, "--force", "--speech", "aa", "--bank",
                          bankPath, "--speech", "hh eh"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 3) << run.err;
  EXPECT_EQ(run.err.rfind("kqx: " + in + ": ", 0), 0u) << run.err;

  Bytes expected;
  std::vector<std::string> warnings;
  std::string error;
  // The same inputs passed straight to the importer. A command that ignored the bank file or
  // reversed the texts would write different bytes.
  ASSERT_TRUE(importMidiModule(file, bank, {{"aa", "hh eh"}}, expected, warnings, error));
  std::ifstream written(out, std::ios::binary);
  // The stream buffer iterator reads raw bytes; a formatted read would skip those that look like
  // white space. A missing file gives an empty vector and fails the comparison.
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(written), {}), expected);
}

TEST(ImportMidiCommand, UsageErrorsExitTwo) {
  const std::string in = writeTemp("usage.mid", fixtureFile("format 0"));
  // In order: no output option, -o without a value, --speech without a value, no input file, and
  // an option the command doesn't know. The input itself is a valid file, so the arguments are the
  // sole cause of the refusal.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"import-midi", in},
        {"import-midi", in, "-o"},
        {"import-midi", in, "-o", "x.kqx", "--speech"},
        {"import-midi", "-o", "x.kqx"},
        {"import-midi", in, "-o", "x.kqx", "--volume", "1"}}) {
    const KqxRun run = kqx(args);
    EXPECT_EQ(run.status, 2) << args.back();
    EXPECT_NE(run.err.find("usage:"), std::string::npos);
  }
}

TEST(MidiImport, SixteenChannelsOfAHundredThousandNotes) {
  constexpr int kNotes = 100000;
  std::vector<Bytes> tracks;
  // Neighbouring notes have different keys. The off of one note falls on the tick where the next
  // starts, and with equal keys it would be unclear which of the two it ends.
  auto key = [](int n) { return std::uint8_t(0x3C + n % 12); };
  // Running status throughout: each note ends 5 ticks after it starts, as the next one starts.
  for (int c = 0; c < 16; ++c) {
    Bytes t = {0x00, std::uint8_t(0x90 | c), key(0), 0x64};
    // The track takes 4 bytes for the first start, 6 for each of the other 99999 notes and 3 for
    // the last off, which is 6 * kNotes + 1 and fits the reserved space.
    t.reserve(6 * kNotes + 8);
    for (int n = 1; n < kNotes; ++n)
      t.insert(t.end(), {0x05, key(n - 1), 0x00, 0x00, key(n), 0x64});
    t.insert(t.end(), {0x05, key(kNotes - 1), 0x00});
    tracks.push_back(cat({t, kEnd}));
  }
  const Bytes file = smf(tracks);
  Bytes module;
  std::vector<std::string> warnings;
  std::string error;
  // The speech text keeps channel 16 as the voice. Without it the channel would have to be
  // dropped, as the other fifteen are in use, and the check for no warnings would fail.
  ASSERT_TRUE(importMidiModule(file, testBank(), {{"aa"}}, module, warnings, error)) << error;
  EXPECT_TRUE(warnings.empty()) << warnings[0];
  Module parsed;
  ASSERT_TRUE(parseModule(module.data(), module.size(), parsed, &error)) << error;
  // Two records for each note, its start and its end. Note n starts at tick 5 * n, so the last one
  // ends at 5 * kNotes.
  for (int c = 0; c < 16; ++c) EXPECT_EQ(parsed.channels[std::size_t(c)].notes.count, 2u * kNotes);
  EXPECT_EQ(parsed.maxTime, 5 * kNotes);
}

// A General MIDI file through the default bank, rendered: what the importer carries is heard.
std::vector<float> renderImport(const std::vector<Message>& messages, int frames) {
  Imported imported = import(messages, defaultBank());
  imported.song.globalParams = neutralGlobalParams();  // no reverb or echo to blur the sides
  OfflineOutput output;
  Player player(output);
  // A fixed seed keeps chance out of the comparison: two renders should differ only by their
  // messages.
  player.setSeed(1);
  EXPECT_TRUE(player.open(writeModule(imported.song)));
  player.playFrom(0);
  // Two floats for each frame, left and right in turn, which is the layout energy() indexes.
  std::vector<float> block(2 * std::size_t(frames));
  output.pull(block.data(), frames);
  return block;
}

// Energy of frames [from, to) of one side (0 left, 1 right, -1 both), or of its first
// difference, which weighs each frequency by its height.
double energy(const std::vector<float>& block, int from, int to, int side = -1,
              bool difference = false) {
  double sum = 0.0;
  // Frame 0 is left out even without the difference, which needs the frame before. Both kinds of
  // sum then cover the same frames and can be divided by each other.
  for (int i = std::max(from, 1); i < to; ++i) {
    for (int c = 0; c < 2; ++c) {
      if (side >= 0 && c != side) continue;
      const double x = block[std::size_t(2 * i + c)];
      const double d = difference ? x - double(block[std::size_t(2 * (i - 1) + c)]) : x;
      sum += d * d;
    }
  }
  return sum;
}

TEST(MidiImport, PanExpressionSustainAndDrumsAreHeardThroughTheDefaultBank) {
  // 96 ticks per beat at 120 beats a minute: a tick is 230 frames.
  const int tick = 230;
  const auto note = [](std::int32_t at, std::int32_t off, int channel, int key) {
    return std::vector<Message>{{at, std::uint8_t(0x90 | channel), std::uint8_t(key), 100},
                                {off, std::uint8_t(0x80 | channel), std::uint8_t(key), 0}};
  };
  const auto with = [](std::vector<Message> a, const std::vector<Message>& b) {
    a.insert(a.end(), b.begin(), b.end());
    // The sort has to be stable: at equal ticks the messages of a stay ahead of those of b.
    // Putting a controller in a is what places it before a note on at tick 0.
    std::stable_sort(a.begin(), a.end(),
                     [](const Message& x, const Message& y) { return x.tick < y.tick; });
    return a;
  };
  const std::vector<Message> piano = note(0, 48, 0, 60);
  // Pan: hard left and hard right put the note on that side.
  for (const auto& [value, side] : {std::pair{0, 0}, std::pair{127, 1}}) {
    const std::vector<float> b =
        renderImport(with({{0, 0xB0, 10, std::uint8_t(value)}}, piano), 60 * tick);
    // The window of 40 ticks ends before the note off at tick 48, so it measures the held note and
    // not its release. A factor of 10 in energy is 10 dB between the sides.
    EXPECT_GT(energy(b, 0, 40 * tick, side), 10 * energy(b, 0, 40 * tick, 1 - side)) << value;
  }
  // Expression 30 of 127 plays the note at least 8 dB lower than the start value does.
  const std::vector<float> full = renderImport(piano, 40 * tick);
  const std::vector<float> soft = renderImport(with({{0, 0xB0, 11, 30}}, piano), 40 * tick);
  // Energy goes with the square of the level, so 8 dB is a factor of 10^0.8, about 6.3.
  EXPECT_LT(energy(soft, 0, 40 * tick), energy(full, 0, 40 * tick) / 6.3);
  // The pedal, down before the note and up at tick 200, keeps the note sounding past its off.
  const std::vector<Message> strings = note(0, 10, 0, 60);
  // Program 48 is a string sound in General MIDI, chosen over the piano because a held string tone
  // goes on while a piano note dies away by itself.
  const std::vector<Message> program = {{0, 0xC0, 48, 0}};
  const std::vector<float> dry = renderImport(with(program, strings), 200 * tick);
  const std::vector<float> held = renderImport(
      with(with(program, strings), {{0, 0xB0, 64, 127}, {200, 0xB0, 64, 0}}), 200 * tick);
  // Both notes get their off at tick 10. In the held version the pedal message follows the note on
  // at tick 0 but still comes before that off, which moves it to tick 200. The window from 100 to
  // 200 then has a sounding note in one render and what is left of the release in the other.
  EXPECT_GT(energy(held, 100 * tick, 200 * tick), 100 * energy(dry, 100 * tick, 200 * tick));
  // Channel 10: the snare is bright noise, the kick a low thump.
  const auto brightness = [&](int key) {
    const std::vector<float> b = renderImport(note(0, 10, 9, key), 40 * tick);
    // For a steady sine the ratio grows with frequency from 0 up to 4, and white noise gives about
    // 2. Above 1.0 thus means mostly high content, and below 0.01 a sound centred under roughly
    // 700 Hz at this frame rate. A silent render would give 0 / 0, which fails both comparisons.
    return energy(b, 0, 40 * tick, -1, true) / energy(b, 0, 40 * tick);
  };
  EXPECT_GT(brightness(38), 1.0);
  EXPECT_LT(brightness(36), 0.01);
}

}  // namespace
}  // namespace kqx
