// The Player's sequencing, timing and playback control, traced through the EventBuffers it hands
// to the synthesizer and through its state. Fixtures are built with the module writer.
#include "player/player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "player/module_writer.h"
#include "song/offline_output.h"

namespace kqx {
namespace {

struct Message {
  std::int32_t tick;
  std::uint8_t status, data1, data2;
  bool operator==(const Message&) const = default;
};

// Records every EventBuffer and decodes it into messages, running status included.
struct Trace {
  Player* player = nullptr;
  std::vector<std::vector<std::uint8_t>> buffers;
  std::vector<Message> messages;
  std::vector<std::int32_t> framesAtStep;  // the player's position when each buffer was handed on

  static void tap(void* context, const std::uint8_t* events, std::size_t size) {
    auto* self = static_cast<Trace*>(context);
    self->buffers.emplace_back(events, events + size);
    self->framesAtStep.push_back(self->player->positionFrames());
    std::uint8_t status = 0;
    std::size_t i = 0;
    while (i < size && events[i] != kEventEnd) {
      if (events[i] & 0x80) status = events[i++];
      const int count = (status >> 4) == 0xC ? 1 : 2;
      Message m{self->player->currentTime(), status, events[i], 0};
      if (count == 2) m.data2 = events[i + 1];
      i += std::size_t(count);
      self->messages.push_back(m);
    }
  }
};

class PlayerTest : public ::testing::Test {
 protected:
  PlayerTest() : player(output) {
    trace.player = &player;
    player.setSeed(1);
  }

  void load(const Song& song) { ASSERT_TRUE(player.open(writeModule(song))); }
  void traceEvents() { player.setEventTap(&Trace::tap, &trace); }
  std::vector<float> pull(int frames) {
    std::vector<float> block(2 * std::size_t(frames));
    output.pull(block.data(), frames);
    return block;
  }
  // Runs the sequencer to its end from the start and returns the wait after every step.
  std::vector<std::int32_t> stepWaits() {
    std::vector<std::int32_t> waits;
    player.playFrom(0);
    while (player.state() == PlayState::Playing) {
      player.sequencerStep();
      if (player.state() == PlayState::Playing) waits.push_back(player.samplesUntilNext());
    }
    return waits;
  }

  OfflineOutput output;
  Player player;
  Trace trace;
};

Song songWithNotes(std::vector<NoteRecord> notes, std::int32_t timeDivision = 96) {
  Song song;
  song.timeDivision = timeDivision;
  song.globalParams = neutralGlobalParams();
  song.patches[0] = Patch{};
  song.channels[0].notes = std::move(notes);
  return song;
}

// Every record of the song as the message it becomes at its tick, in a fixed order.
std::vector<Message> songMessages(const Song& song) {
  std::vector<Message> expected;
  for (int c = 0; c < kChannelCount; ++c) {
    const ChannelSong& ch = song.channels[std::size_t(c)];
    if (ch.notes.empty()) continue;  // a channel without notes is not performed
    const auto channel = std::uint8_t(c);
    for (auto& n : ch.notes)
      expected.push_back({std::int32_t(n.tick), std::uint8_t(0x90 | channel), n.note, n.velocity});
    for (auto& p : ch.programs)
      expected.push_back({std::int32_t(p.tick), std::uint8_t(0xC0 | channel), p.program, 0});
    for (auto& b : ch.pitchBends)
      expected.push_back({std::int32_t(b.tick), std::uint8_t(0xE0 | channel), b.first, b.second});
    for (int k = 0; k < kControllerStreams; ++k)
      for (auto& v : ch.controllers[std::size_t(k)])
        expected.push_back(
            {std::int32_t(v.tick), std::uint8_t(0xB0 | channel), std::uint8_t(k + 1), v.value});
  }
  return expected;
}

std::vector<Message> sorted(std::vector<Message> messages) {
  std::sort(messages.begin(), messages.end(), [](const Message& a, const Message& b) {
    return std::tie(a.tick, a.status, a.data1, a.data2) <
           std::tie(b.tick, b.status, b.data1, b.data2);
  });
  return messages;
}

TEST_F(PlayerTest, EventBuffersReproduceTheWrittenRecords) {
  Song song = songWithNotes({{0, 60, 100}, {0, 64, 90}, {48, 60, 0}, {96, 64, 0}, {200, 200, 7}});
  song.tempoChanges = {{0, 400000}, {100, 600000}};
  ChannelSong& two = song.channels[1];
  two.notes = {{10, 40, 80}, {300, 40, 0}};
  two.programs = {{0, 5}, {150, 3}};
  two.pitchBends = {{20, 0x10, 0x50}, {30, 0x7F, 0x7F}};
  two.controllers[0] = {{5, 100}, {6, 20}};
  two.controllers[6] = {{40, 64}};
  song.channels[15].notes = {{1, 72, 127}, {2, 72, 0}};
  load(song);
  traceEvents();
  stepWaits();
  EXPECT_EQ(sorted(trace.messages), sorted(songMessages(song)));
}

// Random songs: sparse and dense streams, runs of records on one tick, streams that end early
// and start late, so that the sequencer's bookkeeping of what is due gets no easy pattern. (The
// other streams start after tick 0, where a run of records would stop the stream by design.)
TEST_F(PlayerTest, RandomSongsReproduceEveryRecordAtItsTick) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const auto pick = [&](std::uint32_t n) { return random() % n; };
    const auto ticks = [&](std::size_t count, std::uint32_t start, std::uint32_t spread) {
      std::vector<std::uint32_t> t(count);
      std::uint32_t at = start;
      for (auto& x : t) x = at += (pick(3) == 0 ? 0 : pick(spread));
      return t;
    };
    Song song = songWithNotes({});
    for (int c = 0; c < kChannelCount; ++c) {
      if (pick(5) == 0) continue;
      ChannelSong& ch = song.channels[std::size_t(c)];
      for (std::uint32_t t : ticks(1 + pick(60), pick(50), 20))
        ch.notes.push_back({t, std::uint8_t(pick(128)), std::uint8_t(pick(128))});
      for (std::uint32_t t : ticks(pick(4), 1 + pick(400), 300))
        ch.programs.push_back({t, std::uint8_t(pick(128))});
      for (std::uint32_t t : ticks(pick(8), 1 + pick(300), 100))
        ch.pitchBends.push_back({t, std::uint8_t(pick(128)), std::uint8_t(pick(128))});
      for (int k = 0; k < kControllerStreams; ++k) {
        if (pick(3) == 0) continue;
        for (std::uint32_t t : ticks(pick(30), 1 + pick(500), 60))
          ch.controllers[std::size_t(k)].push_back({t, std::uint8_t(pick(128))});
      }
    }
    player.setEventTap(nullptr, nullptr);  // the length measurement would be traced too
    trace = Trace{};
    trace.player = &player;
    load(song);
    traceEvents();
    stepWaits();
    ASSERT_EQ(sorted(trace.messages), sorted(songMessages(song)));
  }
}

TEST_F(PlayerTest, OneStepWritesProgramsBeforeNotesAndChannelsInOrderWithRunningStatus) {
  Song song = songWithNotes({{0, 60, 100}, {0, 64, 100}, {0, 67, 100}, {96, 60, 0}});
  song.channels[0].programs = {{0, 2}};
  song.channels[1].notes = {{0, 50, 90}, {96, 50, 0}};
  load(song);
  traceEvents();
  player.playFrom(0);
  player.sequencerStep();
  const std::vector<std::uint8_t> expected = {0xC0, 2,   0x90, 60, 100, 64,       100,
                                              67,   100, 0x91, 50, 90,  kEventEnd};
  ASSERT_EQ(trace.buffers.size(), 1u);
  EXPECT_EQ(trace.buffers[0], expected);
}

TEST_F(PlayerTest, StepWaitsAreExactFrameCounts) {
  // 96 ticks per beat at 500000 us per beat: 96 ticks are half a second.
  load(songWithNotes({{0, 60, 100}, {96, 60, 0}, {192, 62, 100}, {193, 62, 0}}));
  EXPECT_EQ(stepWaits(), (std::vector<std::int32_t>{22050, 22050, 229}));

  // A tempo change takes effect at its own tick.
  Song song = songWithNotes({{0, 60, 100}, {96, 60, 0}, {192, 60, 100}});
  song.tempoChanges = {{96, 250000}};
  load(song);
  EXPECT_EQ(stepWaits(), (std::vector<std::int32_t>{22050, 11025}));
}

TEST_F(PlayerTest, RemainderAccumulatorAddsAFrameOnlyWhenItWraps) {
  struct Case {
    std::int32_t timeDivision, tempo;
    std::int32_t quotient;  // frames per tick before the extra frame
    int extraAt;            // index of the first step with an extra frame, -1 for none
  };
  const Case cases[] = {
      // remainder 40131 of 70000 per tick: the sum passes the divisor at once but not 2^32
      {7, 400091, 2520, -1},
      // remainder 220500000 per tick: the 32-bit sum wraps on the 20th addition
      {429496, 500000, 0, 19},
  };
  for (const Case& c : cases) {
    std::vector<NoteRecord> notes;
    for (std::uint32_t t = 0; t < 30; ++t) notes.push_back({t, 60, std::uint8_t(t % 2 ? 0 : 100)});
    Song song = songWithNotes(notes, c.timeDivision);
    song.tempoChanges = {{0, c.tempo}};
    load(song);
    const std::vector<std::int32_t> waits = stepWaits();
    ASSERT_EQ(waits.size(), 29u);
    for (int i = 0; i < 29; ++i)
      EXPECT_EQ(waits[std::size_t(i)], c.quotient + (i == c.extraAt ? 1 : 0))
          << "timeDivision " << c.timeDivision << " step " << i;
  }
}

TEST_F(PlayerTest, SameTickRecordsOfOneStreamTakeOneStepEach) {
  Song song = songWithNotes({{0, 60, 100}, {200, 60, 0}});
  // Two controller records at tick 50 and two at tick 0.
  song.channels[0].controllers[0] = {{0, 1}, {0, 2}, {50, 3}, {50, 4}};
  load(song);
  traceEvents();
  // The song goes on to the note off at tick 200 (45937.5 frames later).
  EXPECT_EQ(stepWaits(), (std::vector<std::int32_t>{45937}));
  std::vector<Message> controllers;
  for (const Message& m : trace.messages)
    if (m.status == 0xB0) controllers.push_back(m);
  // The second record at tick 0 gets pending time 0, never competes, and silences the stream.
  ASSERT_EQ(controllers.size(), 1u);
  EXPECT_EQ(controllers[0], (Message{0, 0xB0, 1, 1}));

  song.channels[0].controllers[0] = {{50, 3}, {50, 4}};
  load(song);
  trace = Trace{};
  trace.player = &player;
  traceEvents();
  EXPECT_EQ(stepWaits(), (std::vector<std::int32_t>{11484, 0, 34453}));
  ASSERT_EQ(trace.messages.size(), 4u);
  EXPECT_EQ(trace.messages[1], (Message{50, 0xB0, 1, 3}));
  EXPECT_EQ(trace.messages[2], (Message{50, 0xB0, 1, 4}));
}

TEST_F(PlayerTest, RecordAtMaxTimeIsPerformedAndTheNextEndsTheSong) {
  Song song = songWithNotes({{0, 60, 100}, {96, 60, 0}, {97, 61, 100}});
  song.maxTime = 96;
  load(song);
  traceEvents();
  stepWaits();
  ASSERT_EQ(trace.messages.size(), 2u);
  EXPECT_EQ(trace.messages[1], (Message{96, 0x90, 60, 0}));
  EXPECT_EQ(player.lengthMs(), 500);
}

TEST_F(PlayerTest, LengthIsTheTimeOfTheLastStepAndMatchesPlayback) {
  load(songWithNotes({{0, 60, 100}, {96, 60, 0}, {288, 62, 100}, {480, 62, 0}}));
  EXPECT_EQ(player.lengthMs(), 2500);
  player.playFrom(0);
  int frames = 0;
  while (player.isPlaying()) {
    pull(1000);
    frames += 1000;
  }
  // The song ends inside the last pull; position keeps counting after the end.
  EXPECT_EQ(frames, 111000);
  EXPECT_EQ(player.positionMs(), 2517);
  EXPECT_EQ(player.state(), PlayState::EndOfSong);
}

TEST_F(PlayerTest, EmptySongEndsAtTheFirstStepAndStillRendersItsBlock) {
  Song song;
  song.globalParams = neutralGlobalParams();
  load(song);
  EXPECT_EQ(player.lengthMs(), 0);
  player.playFrom(0);
  EXPECT_TRUE(player.isPlaying());
  pull(300);
  EXPECT_EQ(player.state(), PlayState::EndOfSong);
  EXPECT_FALSE(player.isPlaying());
  EXPECT_EQ(player.positionFrames(), 300);
  pull(44100 - 300);
  EXPECT_EQ(player.positionMs(), 1000);
}

TEST_F(PlayerTest, PlayFromChasesToTheLastStepBeforeTheTarget) {
  Song song = songWithNotes({{0, 60, 100}, {96, 60, 0}, {192, 62, 100}, {288, 62, 0}});
  song.channels[0].programs = {{0, 3}, {100, 4}};
  load(song);

  struct Case {
    std::int32_t ms, position, wait;
  };
  // Steps lie at frames 0, 22050, 22968 (program at tick 100), 44099 and 66149: remainders
  // below 2^32 are dropped, so a step can come a frame before the exact tick time.
  for (const Case& c : {Case{0, 0, 0}, Case{250, 0, 11025}, Case{500, 0, 0}, Case{510, 22050, 477},
                        Case{1000, 44099, 22049}}) {
    player.playFrom(c.ms);
    EXPECT_EQ(player.positionFrames(), c.position) << c.ms;
    EXPECT_EQ(player.wait(), c.wait) << c.ms;
  }

  // A step on the target is performed by the first renderBlock before any frame is rendered.
  traceEvents();
  player.playFrom(500);
  const std::size_t chased = trace.messages.size();
  EXPECT_EQ(chased, 2u);
  pull(1);
  ASSERT_EQ(trace.messages.size(), chased + 1);
  EXPECT_EQ(trace.messages.back(), (Message{96, 0x90, 60, 0}));

  player.playFrom(1000);
  int programs[kChannelCount];
  SynthGetChannelPrograms(player.synth(), programs);
  EXPECT_EQ(programs[0], 4);

  player.playFrom(60000);  // beyond the end
  EXPECT_EQ(player.state(), PlayState::EndOfSong);
}

TEST_F(PlayerTest, ChaseAndPlayFromTheStartPerformTheSameLaterSteps) {
  std::vector<NoteRecord> notes;
  for (std::uint32_t i = 0; i < 40; ++i) {
    notes.push_back({i * 24, std::uint8_t(50 + i % 12), 100});
    notes.push_back({i * 24 + 20, std::uint8_t(50 + i % 12), 0});
  }
  Song song = songWithNotes(notes);
  song.tempoChanges = {{0, 480000}, {300, 520000}, {500, 610000}};
  load(song);

  traceEvents();
  player.playFrom(0);
  while (player.isPlaying()) pull(517);
  const std::vector<Message> all = trace.messages;

  trace.messages.clear();
  player.playFrom(3000);
  const std::int32_t start = player.positionFrames();
  std::vector<Message> chasedPart = trace.messages;
  trace.messages.clear();
  while (player.isPlaying()) pull(300);
  chasedPart.insert(chasedPart.end(), trace.messages.begin(), trace.messages.end());
  EXPECT_EQ(chasedPart, all);
  EXPECT_GT(start, 0);
}

TEST_F(PlayerTest, StepsLandOnTheSameFramesWhateverTheRequestSizes) {
  std::vector<NoteRecord> notes;
  for (std::uint32_t i = 0; i < 60; ++i) {
    notes.push_back({i * 7, std::uint8_t(40 + i % 20), 100});
    notes.push_back({i * 7 + 5, std::uint8_t(40 + i % 20), 0});
  }
  Song song = songWithNotes(notes);
  song.tempoChanges = {{0, 431234}, {200, 377777}};
  load(song);
  traceEvents();
  std::vector<std::vector<std::int32_t>> runs;
  for (int request : {1, 128, 517, 4096}) {
    trace.framesAtStep.clear();
    player.playFrom(0);
    while (player.isPlaying()) pull(request);
    runs.push_back(trace.framesAtStep);
  }
  ASSERT_EQ(runs[0].size(), 121u);  // 120 note ticks and the tempo change at tick 200
  for (std::size_t r = 1; r < runs.size(); ++r) EXPECT_EQ(runs[r], runs[0]);
}

TEST_F(PlayerTest, StopWithFadeReachesZeroWithin45FramesThenStops) {
  load(songWithNotes({{0, 60, 100}, {9600, 60, 0}}));
  player.playFrom(0);
  pull(100);
  player.stop(1);
  pull(44);
  EXPECT_GT(player.fadeGain(), 0.0f);
  EXPECT_EQ(player.state(), PlayState::Playing);
  pull(1);
  EXPECT_EQ(player.fadeGain(), 0.0f);
  EXPECT_EQ(player.state(), PlayState::Stopped);
  const std::int32_t position = player.positionFrames();
  const std::vector<float> later = pull(256);
  for (float s : later) EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(player.positionFrames(), position);

  // playFrom clears the fade.
  player.playFrom(0);
  EXPECT_EQ(player.fadeGain(), 1.0f);
  EXPECT_TRUE(player.isPlaying());
}

TEST_F(PlayerTest, LevelReadoutsAreTheSynthesizersChannelReadings) {
  Song song = songWithNotes({{0, 60, 100}, {960, 60, 0}});
  Patch& patch = song.patches[0];
  patch.oscillators[0] = {3, 0, 64, 64, 0, 100};  // a sine
  patch.envelopes[0] = {0, 0, 127, 64, 0, 127};
  song.channels[3].notes = {{0, 67, 100}, {960, 67, 0}};
  load(song);
  player.playFrom(0);
  pull(4410);
  float sum[2] = {0.0f, 0.0f};
  for (int c = 0; c < kChannelCount; ++c) {
    float left = 0.0f, right = 0.0f;
    player.channelLevel(c, left, right);
    float synthLeft = -1.0f, synthRight = -1.0f;
    SynthGetChannelLevel(player.synth(), c, &synthLeft, &synthRight);
    EXPECT_EQ(left, synthLeft);
    EXPECT_EQ(right, synthRight);
    sum[0] += left;
    sum[1] += right;
  }
  EXPECT_GT(sum[0], 0.1f);
  // Each call adds the sixteen readings to the previous value and divides by 15, so repeated
  // calls on unchanged readings approach the sum over 14.
  float left = 0.3f, right = 0.0f;
  player.masterLevel(left, right);
  EXPECT_FLOAT_EQ(left, (0.3f + sum[0]) / 15.0f);
  for (int i = 0; i < 40; ++i) player.masterLevel(left, right);
  EXPECT_NEAR(left, sum[0] / 14.0f, 1e-5f);
  EXPECT_NEAR(right, sum[1] / 14.0f, 1e-5f);
}

TEST_F(PlayerTest, OverfullStepContinuesInAFreshBufferWithoutLosingNotes) {
  std::vector<NoteRecord> notes;
  for (int i = 0; i < 3000; ++i) notes.push_back({0, std::uint8_t(i % 128), 100});
  for (int i = 0; i < 3000; ++i) notes.push_back({96, std::uint8_t(i % 128), 0});
  load(songWithNotes(notes));
  traceEvents();
  stepWaits();
  std::size_t noteOns = 0;
  for (const Message& m : trace.messages) noteOns += m.tick == 0 && m.data2 == 100;
  EXPECT_EQ(noteOns, 3000u);
  EXPECT_EQ(trace.messages.size(), 6000u);
  EXPECT_GT(trace.buffers.size(), 3u);
  for (const auto& buffer : trace.buffers) {
    EXPECT_LE(buffer.size(), std::size_t(kEventBufferSize));
    EXPECT_EQ(buffer.back(), kEventEnd);
    EXPECT_EQ(buffer.front(), 0x90);  // every buffer starts with its status byte
  }
}

TEST_F(PlayerTest, WaitThatDoesNotFitEndsTheSong) {
  // Tempo saturates at 2^32 - 1; a delta of 2^24 - 1 ticks at one tick per beat is far beyond
  // what the frame counter holds.
  Song song = songWithNotes({{0, 60, 100}, {0xFFFFFF, 60, 0}}, 1);
  song.tempoChanges = {{0, 0x7FFFFFFF}};
  load(song);
  EXPECT_EQ(player.lengthMs(), 0);
  player.playFrom(0);
  pull(10);
  EXPECT_EQ(player.state(), PlayState::EndOfSong);
  EXPECT_EQ(player.tempoFactor(), 0xFFFFFFFFu);
}

TEST_F(PlayerTest, ClosedPlayerIgnoresControlsAndRendersSilence) {
  player.playFrom(100);
  player.stop(5);
  EXPECT_FALSE(player.isOpen());
  EXPECT_FALSE(player.open(std::vector<std::uint8_t>(5, 0)));
  EXPECT_FALSE(player.isOpen());
  EXPECT_FALSE(output.started());
  EXPECT_FALSE(player.loadFile("/nonexistent/song.kqx"));

  load(songWithNotes({{0, 60, 100}, {96, 60, 0}}));
  EXPECT_TRUE(output.started());
  player.close();
  EXPECT_FALSE(output.started());
  const std::vector<float> block = pull(64);
  for (float s : block) EXPECT_EQ(s, 0.0f);
}

TEST_F(PlayerTest, ControlsFromAnotherThreadNeverMeetAHalfFinishedRender) {
  std::vector<NoteRecord> notes;
  for (std::uint32_t i = 0; i < 200; ++i) {
    notes.push_back({i * 12, std::uint8_t(40 + i % 30), 100});
    notes.push_back({i * 12 + 10, std::uint8_t(40 + i % 30), 0});
  }
  load(songWithNotes(notes));
  player.playFrom(0);
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    std::vector<float> block(2 * 512);
    while (!done.load()) output.pull(block.data(), 512);
  });
  for (int i = 0; i < 200; ++i) {
    player.playFrom(i * 37 % 5000);
    if (i % 3 == 0) player.stop(1);
    if (i % 50 == 0) player.setVolume(0.5f);
    float left = 0.0f, right = 0.0f;
    player.masterLevel(left, right);
    (void)player.positionMs();
  }
  done.store(true);
  feeder.join();
  player.close();
  EXPECT_FALSE(player.isOpen());
}

}  // namespace
}  // namespace kqx
