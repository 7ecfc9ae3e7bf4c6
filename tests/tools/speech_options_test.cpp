// `kqx import-midi` with --say and --speech: English becomes spoken words on channel 16, both
// options keep one numbering in the order given, and a text the voice cannot say is refused
// with its number and position before anything is written.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "player/player.h"
#include "song/offline_output.h"
#include "tests/fixtures/run_kqx.h"
#include "tests/tools/test_files.h"
#include "tools/english_speech.h"

namespace kqx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Three notes on channel 16 at 120 bpm, each 72 ticks (375 ms) long and 96 ticks apart.
Bytes threeSpokenNotes() {
  const std::uint8_t file[] = {
      'M',  'T',  'h',  'd',  0,    0,  0, 6,
      0,    0,    0,    1,    0,    96,         // format 0, one track, 96 per beat
      'M',  'T',  'r',  'k',  0,    0,  0, 23,  //
      0x00, 0x9F, 60,   100,  0x48, 60, 0,      // note on, off (running status)
      0x18, 62,   100,  0x48, 62,   0,          //
      0x18, 64,   100,  0x48, 64,   0,          //
      0x00, 0xFF, 0x2F, 0x00};
  return Bytes(std::begin(file), std::end(file));
}

struct Imported {
  std::vector<std::string> texts;
  double rms = 0.0;  // of the first 1.5 s
};

Imported importAndPlay(const std::vector<std::string>& speechOptions) {
  const std::string in = writeFile("spoken.mid", threeSpokenNotes());
  const std::string out = tempPath("spoken.kqx");
  std::vector<std::string> args = {"import-midi", in, "-o", out, "--force"};
  args.insert(args.end(), speechOptions.begin(), speechOptions.end());
  const KqxRun run = kqx(args);
  EXPECT_EQ(run.status, 0) << run.err;

  Imported result;
  OfflineOutput output;
  Player player(output);
  if (!player.open(readFile(out))) return result;
  for (const char* text : player.module().speechTexts)
    if (text != nullptr) result.texts.emplace_back(text);
  player.playFrom(0);
  std::vector<float> block(2 * 66150);
  output.pull(block.data(), 66150);
  double sum = 0.0;
  for (float v : block) sum += double(v) * double(v);
  result.rms = std::sqrt(sum / double(block.size()));
  return result;
}

std::string said(const std::string& english) {
  std::string notation, error;
  EXPECT_TRUE(englishToNotation(english, notation, error)) << error;
  return notation;
}

TEST(SpeechOptions, SayMakesChannelSixteenSpeak) {
  const Imported spoken = importAndPlay({"--say", "hello, this is kqx play"});
  ASSERT_EQ(spoken.texts, std::vector<std::string>{said("hello, this is kqx play")});
  // The empty text holds the voice on its pause for ever: the notes alone are all but silent.
  const Imported mute = importAndPlay({"--speech", ""});
  EXPECT_GT(spoken.rms, 0.001);
  EXPECT_GT(spoken.rms, 100.0 * mute.rms);
}

TEST(SpeechOptions, SayAndSpeechKeepTheirOrder) {
  const Imported both =
      importAndPlay({"--speech", "aa", "--say", "hi there", "--speech", "!iy_", "--say", "bye"});
  EXPECT_EQ(both.texts, (std::vector<std::string>{"aa", said("hi there"), "!iy_", said("bye")}));
}

TEST(SpeechOptions, RefusedTextsNameTheirNumberAndPosition) {
  struct Case {
    std::vector<std::string> options;
    int status;
    const char* firstLine;
  };
  const Case cases[] = {
      {{"--speech", "aa", "--speech", "h#"},
       2,
       "kqx: --speech 2: position 2: \"#\" is not a phoneme symbol"},
      {{"--say", "ok", "--speech", "!hehlo_"},
       2,
       "kqx: --speech 2: position 6: \"o\" is not a phoneme symbol"},
      {{"--speech", "aa2_"},
       2,
       "kqx: --speech 1: position 4: digits before \"_\" make a pause, "
       "not a hold"},
      {{"--speech", "aa", "--say", "..."}, 2, "kqx: --say 2: no word to speak"},
      {{"--speech", "aa", "--say"}, 2, "kqx: option --say needs a value"},
      {{"--say", "aa", "--speech"}, 2, "kqx: option --speech needs a value"},
  };
  const std::string in = writeFile("refused.mid", threeSpokenNotes());
  const std::string out = tempPath("refused.kqx");
  for (const Case& c : cases) {
    std::remove(out.c_str());
    std::vector<std::string> args = {"import-midi", in, "-o", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const KqxRun run = kqx(args);
    EXPECT_EQ(run.status, c.status) << c.firstLine;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.firstLine);
    EXPECT_NE(run.err.find("usage:"), std::string::npos) << run.err;
    EXPECT_TRUE(readFile(out).empty()) << c.firstLine;
  }
}

}  // namespace
}  // namespace kqx
