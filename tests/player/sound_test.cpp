// Rendered sound through the player's render callback, checked by its properties.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "player/module_writer.h"
#include "player/player.h"
#include "song/offline_output.h"

namespace kqx {
namespace {

// Renders `frames` frames of one held note of `patch`.
std::vector<float> renderNote(const Patch& patch, std::uint8_t note, int frames) {
  Song song;
  song.globalParams = neutralGlobalParams();
  song.patches[0] = patch;
  song.channels[0].notes = {{0, note, 100}, {96 * 100, note, 0}};
  OfflineOutput output;
  Player player(output);
  player.setSeed(1);
  EXPECT_TRUE(player.open(writeModule(song)));
  player.playFrom(0);
  std::vector<float> block(2 * std::size_t(frames));
  output.pull(block.data(), frames);
  return block;
}

// Frequency from the rising zero crossings of the left channel after `skip` frames, with linear
// interpolation between the samples around each crossing.
double measuredFrequency(const std::vector<float>& block, int skip) {
  const int frames = int(block.size() / 2);
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (int i = skip + 1; i < frames; ++i) {
    const float a = block[2 * std::size_t(i - 1)], b = block[2 * std::size_t(i)];
    if (a < 0.0f && b >= 0.0f) {
      const double t = (i - 1) + double(a) / (double(a) - double(b));
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  return (crossings - 1) * 44100.0 / (last - first);
}

TEST(Sound, SineNotesSoundAtTheirPitch) {
  Patch sine;
  sine.oscillators[0] = {3, 0, 64, 64, 0, 100};
  sine.envelopes[0] = {0, 0, 127, 64, 0, 127};
  struct Case {
    std::uint8_t note;
    double hertz;
  };
  // Note 60 sounds at 130.81 Hz; twelve semitones double the frequency.
  for (const Case& c : {Case{60, 130.8128}, Case{72, 261.6256}, Case{48, 65.4064}}) {
    const std::vector<float> block = renderNote(sine, c.note, 44100);
    EXPECT_NEAR(measuredFrequency(block, 4410), c.hertz, c.hertz * 1e-4) << int(c.note);
    float peak = 0.0f;
    for (float s : block) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.05f) << int(c.note);
    EXPECT_LT(peak, 1.0f) << int(c.note);
  }
}

// A short note through the reverb or the global delay keeps sounding after it ends; with both
// off the output falls silent with the note.
TEST(Sound, ReverbAndDelayLeaveTails) {
  struct Case {
    const char* name;
    int globalIndex;  // GlobalParams byte switched on, -1 for none
    std::uint8_t value;
    bool tail;
  };
  for (const Case& c :
       {Case{"dry", -1, 0, false}, Case{"reverb", globals::kReverbVolume, 100, true},
        Case{"delay", globals::kDelayAmount, 100, true}}) {
    Song song;
    song.globalParams = neutralGlobalParams();
    song.globalParams[globals::kReverbTime] = 80;
    song.globalParams[globals::kReverbHighCut] = 90;
    song.globalParams[globals::kDelayLeft] = 40;
    song.globalParams[globals::kDelayRight] = 40;
    song.globalParams[globals::kDelayFeedback] = 110;  // delay feedback: repeated echoes
    if (c.globalIndex >= 0) song.globalParams[std::size_t(c.globalIndex)] = c.value;
    Patch p;
    p.oscillators[0] = {1, 0, 64, 64, 64, 110};
    p.envelopes[0] = {0, 0, 127, 64, 0, 127};  // ends at once on note off
    p.chorusAmount = 64;
    p.reverbSend = 100;
    p.delaySend = 100;
    song.patches[0] = p;
    song.channels[0].notes = {{0, 60, 100}, {10, 60, 0}};    // 52 ms
    song.channels[1].notes = {{0, 30, 0}, {96 * 4, 30, 0}};  // keeps the song running 2 s
    OfflineOutput output;
    Player player(output);
    ASSERT_TRUE(player.open(writeModule(song)));
    player.playFrom(0);
    std::vector<float> block(2 * 44100);
    output.pull(block.data(), 44100);
    double energy = 0.0;  // from 0.5 s to 1 s, long after the note
    for (std::size_t i = 2 * 22050; i < block.size(); ++i)
      energy += double(block[i]) * double(block[i]);
    const double rms = std::sqrt(energy / double(block.size() - 2 * 22050));
    if (c.tail) {
      EXPECT_GT(rms, 1e-3) << c.name;
    } else {
      EXPECT_LT(rms, 1e-5) << c.name;
    }
  }
}

// Channel 16 is heard through the speech filter only: with a text it speaks, in mono; without one
// the filter rests on the silent target and the channel's notes are practically inaudible.
TEST(Sound, SpeechTextMakesChannelSixteenSpeak) {
  struct Case {
    const char* text;  // nullptr: a song without speech texts
    double minRms, maxRms;
  };
  for (const Case& c : {Case{nullptr, 0.0, 1e-4}, Case{"aa", 3e-3, 1.0}, Case{"sh", 3e-3, 1.0}}) {
    Song song;
    song.globalParams = neutralGlobalParams();
    Patch p;
    p.oscillators[0] = {1, 0, 64, 64, 64, 110};
    p.chorusAmount = 64;
    song.patches[0] = p;
    song.channels[15].notes = {{0, 48, 100}, {96 * 4, 48, 0}};
    if (c.text) song.speechTexts = {c.text};
    OfflineOutput output;
    Player player(output);
    player.setSeed(1);
    ASSERT_TRUE(player.open(writeModule(song)));
    player.playFrom(0);
    std::vector<float> block(2 * 44100);
    output.pull(block.data(), 44100);
    double energy = 0.0;
    for (std::size_t i = 0; i < block.size(); i += 2) {
      ASSERT_EQ(block[i], block[i + 1]) << i / 2;
      energy += double(block[i]) * double(block[i]);
    }
    const double rms = std::sqrt(energy / double(block.size() / 2));
    EXPECT_GE(rms, c.minRms) << (c.text ? c.text : "no text");
    EXPECT_LE(rms, c.maxRms) << (c.text ? c.text : "no text");
  }
}

}  // namespace
}  // namespace kqx
