// `kqx play`: the keys a terminal sends, what they do to the Player, and whole runs on the null
// device with keys from a pipe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/null_device.h"
#include "audio/offline_output.h"
#include "player/module_writer.h"
#include "tools/cli_args.h"
#include "tools/commands.h"
#include "tools/terminal_player.h"

namespace kqx {
namespace {

// One held note per second for `seconds` seconds at 120 beats per minute.
Song songOfSeconds(std::uint32_t seconds) {
  Song song;
  song.globalParams = neutralGlobalParams();
  Patch p;
  p.oscillators[0] = {3, 0, 64, 64, 0, 100};
  song.patches[0] = p;
  for (std::uint32_t s = 0; s < seconds; ++s) {
    song.channels[0].notes.push_back({s * 192, 60, 100});
    song.channels[0].notes.push_back({s * 192 + 96, 60, 0});
  }
  song.maxTime = std::int32_t(seconds * 192);
  return song;
}

TEST(PlayKeys, TerminalBytesBecomeKeys) {
  struct Case {
    std::string bytes;
    std::vector<PlayKey> keys;
    std::string left;  // what waits for more bytes
  };
  const Case cases[] = {
      {" ", {PlayKey::PauseResume}, ""},
      {"q", {PlayKey::Quit}, ""},
      {"Q", {PlayKey::Quit}, ""},
      {"\x1b[C\x1b[D", {PlayKey::SeekForward, PlayKey::SeekBack}, ""},
      {"\x1bOC", {PlayKey::SeekForward}, ""},
      {"x\x1b[A \x1b", {PlayKey::PauseResume}, "\x1b"},  // unknown keys dropped
      {"\x1b[", {}, "\x1b["},
      {"\x1bq", {PlayKey::Quit}, ""},  // a lone escape, then q
      {"190", {muteKey(1), muteKey(9), muteKey(10)}, ""},
      {"!@#$%^",
       {muteKey(11), muteKey(12), muteKey(13), muteKey(14), muteKey(15), muteKey(16)},
       ""},
      {std::string("&\0a", 3), {}, ""},
  };
  for (const Case& c : cases) {
    std::string pending = c.bytes;
    std::vector<PlayKey> keys;
    for (PlayKey k; (k = takeKey(pending)) != PlayKey::None;) keys.push_back(k);
    EXPECT_EQ(keys, c.keys) << c.bytes;
    EXPECT_EQ(pending, c.left) << c.bytes;
  }
}

TEST(PlayKeys, PauseResumeAndSeekActLikeTheWindow) {
  OfflineOutput output;
  Player player(output);
  ASSERT_TRUE(player.open(writeModule(songOfSeconds(20))));
  ASSERT_EQ(player.lengthMs(), 19500);  // the last note off
  TerminalPlayer keys(player);
  keys.playFrom(0);
  std::vector<float> block(2 * 44100);
  output.pull(block.data(), 44100);
  EXPECT_EQ(keys.shownPositionMs(), 1000);

  keys.press(PlayKey::PauseResume);
  EXPECT_TRUE(keys.paused());
  output.pull(block.data(), 441);  // the 1 ms fade
  EXPECT_FALSE(player.isPlaying());
  output.pull(block.data(), 44100);
  EXPECT_EQ(keys.shownPositionMs(), 1000);
  EXPECT_NE(keys.statusLine().find("0:01 / 0:19"), std::string::npos);
  EXPECT_NE(keys.statusLine().find("paused"), std::string::npos);

  keys.press(PlayKey::PauseResume);
  EXPECT_FALSE(keys.paused());
  EXPECT_TRUE(player.isPlaying());
  EXPECT_EQ(keys.shownPositionMs(), 1000);  // the Player itself counts from the note at 0.5 s
  EXPECT_EQ(player.positionMs(), 500);

  struct Seek {
    PlayKey key;
    std::int32_t to;
  };
  for (const Seek& s : {Seek{PlayKey::SeekForward, 6000}, Seek{PlayKey::SeekBack, 1000},
                        Seek{PlayKey::SeekBack, 0}, Seek{PlayKey::SeekForward, 5000},
                        Seek{PlayKey::SeekForward, 10000}, Seek{PlayKey::SeekForward, 15000},
                        Seek{PlayKey::SeekForward, 19500}, Seek{PlayKey::SeekForward, 19500}}) {
    keys.press(s.key);
    EXPECT_EQ(keys.shownPositionMs(), s.to);
  }
  // A seek while paused plays on.
  keys.press(PlayKey::SeekBack);
  keys.press(PlayKey::PauseResume);
  keys.press(PlayKey::SeekBack);
  EXPECT_FALSE(keys.paused());
  EXPECT_TRUE(player.isPlaying());
  EXPECT_EQ(keys.shownPositionMs(), 9500);
}

TEST(PlayKeys, MuteKeysToggleChannelsInThePlayerAndTheStatusLine) {
  OfflineOutput output;
  Player player(output);
  ASSERT_TRUE(player.open(writeModule(songOfSeconds(3))));
  TerminalPlayer keys(player);
  keys.setMutedChannels(0b100);  // as --mute 3 does
  keys.playFrom(0);
  struct Step {
    int channel;
    std::uint16_t muted;
    const char* strip;
  };
  for (const Step& s : {Step{1, 0b101, "m-m-------------"}, Step{16, 0x8005, "m-m------------m"},
                        Step{3, 0x8001, "m--------------m"}, Step{1, 0x8000, "---------------m"},
                        Step{16, 0, "----------------"}}) {
    keys.press(muteKey(s.channel));
    EXPECT_EQ(keys.mutedChannels(), s.muted);
    EXPECT_EQ(player.mutedChannels(), s.muted);
    EXPECT_NE(keys.statusLine().find(s.strip), std::string::npos) << keys.statusLine();
  }
  EXPECT_TRUE(player.isPlaying());
}

TEST(PlayKeys, RepeatRestartsFromTheStartAtTheEndUntilThePassesAreDone) {
  OfflineOutput output;
  Player player(output);
  ASSERT_TRUE(player.open(writeModule(songOfSeconds(2))));  // ends at 1.5 s
  TerminalPlayer keys(player);
  keys.setPasses(2);
  keys.playFrom(1000);
  std::vector<float> block(2 * 44100);
  EXPECT_FALSE(keys.restartIfRepeating());  // not at the end yet
  output.pull(block.data(), 44100);
  ASSERT_EQ(player.state(), PlayState::EndOfSong);
  EXPECT_TRUE(keys.restartIfRepeating());
  EXPECT_TRUE(player.isPlaying());
  EXPECT_EQ(keys.shownPositionMs(), 0);
  output.pull(block.data(), 44100);
  output.pull(block.data(), 44100);
  ASSERT_EQ(player.state(), PlayState::EndOfSong);
  EXPECT_FALSE(keys.restartIfRepeating());  // the second pass was the last
  EXPECT_EQ(player.state(), PlayState::EndOfSong);
}

struct PlayRun {
  int status;
  std::string out, err;
};

// Runs `kqx play` on the null device (after a first device that cannot start) with `keys` on a
// pipe that then closes.
PlayRun play(const std::vector<std::string>& args, const std::string& keys) {
  std::vector<const char*> argv = {"kqx", "play"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::string error;
  auto parsed = parseCli(int(argv.size()), argv.data(), 2, kPlayValueOptions, {}, error);
  EXPECT_TRUE(parsed) << error;
  int pipeFds[2];
  EXPECT_EQ(pipe(pipeFds), 0);
  EXPECT_EQ(write(pipeFds[1], keys.data(), keys.size()), ssize_t(keys.size()));
  close(pipeFds[1]);
  std::ostringstream out, err;
  const PlaySetup setup{[] { return std::unique_ptr<SoundDevice>(); }, pipeFds[0], false, out, err};
  const int status = playCommand(*parsed, setup);
  close(pipeFds[0]);
  return {status, out.str(), err.str()};
}

std::string writeSong(const std::string& name, const Song& song) {
  const std::string path = ::testing::TempDir() + "kqx_play_" + name;
  const std::vector<std::uint8_t> bytes = writeModule(song);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

TEST(PlayCommandThread, PlaysToTheEndOrUntilQuit) {
  const std::string shortSong = writeSong("short.kqx", songOfSeconds(2));
  const PlayRun toEnd = play({shortSong, "--from", "500"}, "");
  EXPECT_EQ(toEnd.status, 0) << toEnd.err;
  EXPECT_NE(toEnd.out.find("playing " + shortSong + " (0:01)"), std::string::npos);
  EXPECT_NE(toEnd.err.find("no sound device; playing on the null device"), std::string::npos);

  const std::string longSong = writeSong("long.kqx", songOfSeconds(600));
  const PlayRun quit = play({longSong, "--volume", "0.5"}, " q");
  EXPECT_EQ(quit.status, 0) << quit.err;

  const PlayRun missing = play({"/nonexistent/song.kqx"}, "");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("/nonexistent/song.kqx"), std::string::npos);
  EXPECT_EQ(play({longSong, "--volume", "2"}, "").status, 2);
  EXPECT_EQ(play({longSong, "--from", "-5"}, "").status, 2);
  EXPECT_EQ(play({longSong, "--mute", "0"}, "").status, 2);
  EXPECT_EQ(play({longSong, "--solo", "1-"}, "").status, 2);
  EXPECT_EQ(play({longSong, "--repeat", "0"}, "").status, 2);
  EXPECT_EQ(play({longSong, "--solo", "2", "--mute", "1", "--repeat", "3"}, "q").status, 0);
}

}  // namespace
}  // namespace kqx
