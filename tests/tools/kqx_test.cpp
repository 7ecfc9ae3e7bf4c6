// The `kqx` contract: exit codes, one-line errors, exact frame counts, JSON keys, and renders
// that are exactly what the player's render callback produces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/convert_block.h"
#include "audio/offline_output.h"
#include "player/module_writer.h"
#include "player/player.h"
#include "tools/commands.h"
#include "tools/demo_song.h"

namespace kqx {
namespace {

struct KqxRun {
  int status;
  std::string out, err;
};

KqxRun kqx(std::vector<std::string> args) {
  args.insert(args.begin(), "kqx");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int status = runKqx(int(argv.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

std::string tempPath(const std::string& name) {
  return ::testing::TempDir() + "kqx_" + name;
}

std::string writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = tempPath(name);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

class KqxTest : public ::testing::Test {
 protected:
  void SetUp() override { songPath = writeFile("demo.kqx", writeModule(demoSong())); }
  std::string songPath;
};

TEST_F(KqxTest, RenderWritesExactlyTheRequestedFrames) {
  struct Case {
    const char* format;
    std::uint16_t tag, bits;
    std::size_t header;
  };
  for (const Case& c : {Case{"s16", 1, 16, 44}, Case{"f32", 3, 32, 58}}) {
    const std::string wav = tempPath(std::string("one_second_") + c.format + ".wav");
    const KqxRun run =
        kqx({"render", songPath, "-o", wav, "--duration", "1000", "--format", c.format});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::uint8_t> bytes = readFile(wav);
    const std::size_t dataBytes = 44100u * 2u * (c.bits / 8u);
    ASSERT_EQ(bytes.size(), c.header + dataBytes);
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(bytes[20] | bytes[21] << 8, c.tag);
    EXPECT_EQ(le32(bytes, 24), 44100u);
    EXPECT_EQ(bytes[34] | bytes[35] << 8, c.bits);
    EXPECT_EQ(le32(bytes, c.header - 4), dataBytes);
  }
}

TEST_F(KqxTest, RenderIsThePlayersOutputThroughTheOutputConversion) {
  const std::string wav = tempPath("from.wav");
  ASSERT_EQ(kqx({"render", songPath, "-o", wav, "--from", "1500", "--duration", "700", "--volume",
                 "0.5", "--seed", "9"})
                .status,
            0);
  const std::vector<std::uint8_t> bytes = readFile(wav);
  const int frames = 30870;  // 700 ms
  ASSERT_EQ(bytes.size(), 44u + 4u * frames);

  OfflineOutput output;
  Player player(output);
  player.setSeed(9);
  ASSERT_TRUE(player.open(writeModule(demoSong())));
  player.playFrom(1500);
  std::vector<float> block(2 * std::size_t(frames));
  output.pull(block.data(), frames);
  std::vector<std::int16_t> expected(block.size());
  convertBlock(block.data(), expected.data(), 2 * frames, volumeScaleFor(0.5f));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto got = std::int16_t(bytes[44 + 2 * i] | bytes[45 + 2 * i] << 8);
    ASSERT_EQ(got, expected[i]) << "sample " << i;
  }
}

TEST_F(KqxTest, DefaultRenderLengthIsTheSongPlusTheTail) {
  const KqxRun info = kqx({"info", songPath, "--json"});
  const std::size_t at = info.out.find("\"lengthMs\":");
  ASSERT_NE(at, std::string::npos);
  const long lengthMs = std::stol(info.out.substr(at + 11));
  const std::string wav = tempPath("tail.wav");
  ASSERT_EQ(kqx({"render", songPath, "-o", wav, "--tail", "250"}).status, 0);
  const long frames = std::lround(double(lengthMs + 250) * 44.1);
  EXPECT_EQ(readFile(wav).size(), 44u + 4u * std::size_t(frames));
}

TEST_F(KqxTest, InfoJsonReportsWhatOpenMeasured) {
  OfflineOutput output;
  Player player(output);
  ASSERT_TRUE(player.open(writeModule(demoSong())));
  const KqxRun run = kqx({"info", songPath, "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"lengthMs\":" + std::to_string(player.lengthMs()) + ","),
            std::string::npos);
  for (const char* key :
       {"\"timeDivision\":96", "\"maxTime\":", "\"tempoChanges\":[{\"tick\":0,",
        "\"microsecondsPerBeat\":460000", "\"channels\":[{\"notes\":", "\"programChanges\":1",
        "\"pitchBends\":0", "\"controllers\":[", "\"programs\":[2]", "\"globalParamsSize\":22",
        "\"patchMapSize\":", "\"speechTexts\":["})
    EXPECT_NE(run.out.find(key), std::string::npos) << key;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);

  const KqxRun text = kqx({"info", songPath});
  ASSERT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("time division:  96"), std::string::npos);
}

TEST_F(KqxTest, FailuresGiveOneLineAndTheirExitStatus) {
  const std::string garbage = writeFile("garbage.kqx", {1, 2, 3});
  const std::string empty = writeFile("empty.kqx", {});
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // must appear on stderr
  };
  const Case cases[] = {
      {{"info", "/nonexistent/x.kqx"}, 1, "kqx: /nonexistent/x.kqx: cannot open\n"},
      {{"info", garbage}, 1, ": not a kqx module: "},
      {{"render", empty, "-o", tempPath("e.wav")}, 1, ": empty file\n"},
      {{"render", songPath, "-o", "/nonexistent/dir/out.wav"}, 1, "out.wav: cannot write\n"},
      {{"render", songPath}, 2, "usage:"},
      {{"render", songPath, "-o", tempPath("x.wav"), "--format", "mp3"}, 2, "usage:"},
      {{"render", songPath, "-o", tempPath("x.wav"), "--from", "-5"}, 2, "usage:"},
      {{"info", songPath, "--bogus"}, 2, "unknown option --bogus"},
      {{"frobnicate"}, 2, "usage:"},
      {{}, 2, "usage:"},
  };
  for (const Case& c : cases) {
    const KqxRun run = kqx(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    if (c.status == 1) {
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
  }
}

}  // namespace
}  // namespace kqx
