// `kqx play`: the keys a terminal sends, what they do to the Player, the status line at several
// terminal widths, the end of a song, and whole runs on the null device with keys from a pipe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/null_device.h"
#include "player/module_writer.h"
#include "song/offline_output.h"
#include "song/render_stream.h"
#include "tests/fixtures/run_kqx.h"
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
      {"nNpP", {PlayKey::Next, PlayKey::Next, PlayKey::Previous, PlayKey::Previous}, ""},
      {"+=-", {PlayKey::VolumeUp, PlayKey::VolumeUp, PlayKey::VolumeDown}, ""},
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

TEST(PlayKeys, VolumeKeysStepFivePercentUpToTheLimit) {
  OfflineOutput output;
  Player player(output);
  ASSERT_TRUE(player.open(writeModule(songOfSeconds(3))));
  TerminalPlayer keys(player);
  keys.playFrom(0);
  struct Step {
    float set;  // < 0: no --volume, a key
    PlayKey key;
    float volume;
  };
  const Step steps[] = {
      {0.52f, PlayKey::None, 0.52f},    {-1, PlayKey::VolumeDown, 0.50f},
      {-1, PlayKey::VolumeDown, 0.45f}, {-1, PlayKey::VolumeUp, 0.50f},
      {0.97f, PlayKey::None, 0.97f},    {-1, PlayKey::VolumeUp, 1.0f},
      {-1, PlayKey::VolumeUp, 1.0f},    {0.03f, PlayKey::None, 0.03f},
      {-1, PlayKey::VolumeDown, 0.0f},  {-1, PlayKey::VolumeDown, 0.0f},
      {2.0f, PlayKey::None, 2.0f},      {-1, PlayKey::VolumeUp, 2.0f},  // a louder --volume
      {-1, PlayKey::VolumeDown, 1.95f}, {-1, PlayKey::VolumeUp, 2.0f},  // is the limit
  };
  for (const Step& s : steps) {
    if (s.set >= 0) keys.setVolume(s.set);
    if (s.key != PlayKey::None) keys.press(s.key);
    EXPECT_NEAR(keys.volume(), s.volume, 1e-6f);
    EXPECT_EQ(output.volume(), keys.volume());
    char shown[16];  // the percentage takes three places, so that the line keeps its layout
    std::snprintf(shown, sizeof shown, "vol %3ld%%", std::lround(s.volume * 100.0f));
    EXPECT_NE(keys.statusLine().find(shown), std::string::npos) << keys.statusLine();
  }
}

TEST(PlayStatusLine, MetersReadDecibelsFromMinus48To0) {
  struct Case {
    float peak;
    int cells;  // of 12, 4 dB each
  };
  const Case cases[] = {{1.0f, 12},   {4.0f, 12},   {0.5f, 10},  // -6 dBFS: most of it
                        {0.0631f, 6}, {0.0158f, 3}, {0.00398f, 0},
                        {0.0f, 0},    {-1.0f, 0},   {std::nanf(""), 0}};
  for (const Case& c : cases) EXPECT_EQ(meterCells(c.peak, 12), c.cells) << c.peak;
  EXPECT_EQ(meterCells(0.5f, 6), 5);
}

// The line never reaches the terminal's last column; where it is short the bar and the meters
// shrink, then fields go: the channels, the levels, the volume, the bar.
TEST(PlayStatusLine, FitsTheTerminalWidth) {
  OfflineOutput output;
  Player player(output);
  ASSERT_TRUE(player.open(writeModule(songOfSeconds(20))));
  TerminalPlayer keys(player);
  keys.playFrom(0);
  std::vector<float> block(2 * 44100);
  output.pull(block.data(), 44100);
  struct Case {
    int columns;
    bool paused;
    int barCells, meterCells;  // 0: not shown
    bool channels, volume;
  };
  const Case cases[] = {
      {200, false, 26, 12, true, true}, {80, false, 9, 10, true, true},
      {80, true, 9, 6, true, true},     {60, false, 9, 9, false, true},
      {60, true, 26, 0, false, true},   {40, false, 14, 0, false, true},
      {40, true, 16, 0, false, false},  {20, false, 0, 0, false, false},
      {20, true, 0, 0, false, false},   {10, false, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    if (keys.paused() != c.paused) {
      keys.press(PlayKey::PauseResume);
      if (!c.paused) output.pull(block.data(), 4410);  // the meters start again from 0
    }
    const std::string line = keys.statusLine(c.columns);
    SCOPED_TRACE(std::to_string(c.columns) + " columns: \"" + line + "\"");
    EXPECT_LE(line.size(), std::size_t(c.columns - 1));
    EXPECT_EQ(line.rfind(c.columns > 12 ? "0:01 / 0:19" : "0:01 / 0:", 0), 0u);
    const std::size_t open = line.find('['), close = line.find(']');
    EXPECT_EQ(open == std::string::npos ? 0 : int(close - open - 1), c.barCells);
    const std::size_t l = line.find("  L "), r = line.find(" R ");
    EXPECT_EQ(l == std::string::npos ? 0 : int(r - l - 4), c.meterCells);
    if (c.meterCells > 0 && !c.paused) {
      EXPECT_NE(line.find("  L |"), std::string::npos);  // it sounds
    }
    EXPECT_EQ(line.find("  ----------------") != std::string::npos, c.channels);
    EXPECT_EQ(line.find("vol 100%") != std::string::npos, c.volume);
    EXPECT_EQ(line.find("paused") != std::string::npos, c.paused && c.columns > 12);
  }
}

TEST(PlayStatusLine, TheTailIsTheLastCellOfTheBar) {
  OfflineOutput output;
  Player player(output);
  ASSERT_TRUE(player.open(writeModule(songOfSeconds(2))));  // ends at 1.5 s
  TerminalPlayer keys(player);
  keys.playFrom(0);
  std::vector<float> block(2 * 44100);
  output.pull(block.data(), 30000);
  EXPECT_FALSE(keys.inTail());
  EXPECT_NE(keys.statusLine(200).find("--]"), std::string::npos) << keys.statusLine(200);
  output.pull(block.data(), 44100);
  EXPECT_TRUE(keys.inTail());
  EXPECT_NE(keys.statusLine(200).find("[#########################~]"), std::string::npos)
      << keys.statusLine(200);
  keys.press(PlayKey::PauseResume);
  EXPECT_FALSE(keys.inTail());
  EXPECT_NE(keys.statusLine(200).find("#-]"), std::string::npos) << keys.statusLine(200);
}

// handed and heard are byte positions of the output (4 bytes a frame).
TEST(PlaySongEnd, OverOnceHalfASecondOfSilenceOrThirtySecondsOfTailHaveBeenHeard) {
  struct Step {
    std::int32_t handed, heard;
    std::int64_t silentFrames;
    bool over;
  };
  constexpr std::int32_t kCap = 30 * 44100 * 4;
  auto past = [](std::int64_t p) { return std::int32_t(std::uint32_t(p)); };  // wraps
  const std::int64_t top = 0x7FFFFFFF - 1000;
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"the tail sounds, then falls silent",
       {{1000, 0, 0, false},
        {100000, 50000, 100, false},
        {200000, 150000, 22050 + 100, false},  // silence long enough since 199600
        {200000, 199596, 22050 + 100, false},
        {210000, 199600, 22050 + 2600, true}}},
      {"silent since before the end", {{1000, 0, 50000, false}, {1100, 1000, 50000, true}}},
      {"never silent: 30 s at most",
       {{0, 0, 0, false},
        {kCap - 4, kCap - 100, 0, false},
        {kCap + 4000, kCap - 4, 0, false},
        {kCap + 8000, kCap, 0, true}}},
      {"positions wrap past the int32 range",
       {{past(top), past(top - 5000), 0, false},
        {past(top + 2000), past(top + 100), 22050, false},
        {past(top + 3000), past(top + 2000), 22050, true}}},
  };
  for (const Case& c : cases) {
    SongEnd end;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(end.over(s.handed, s.heard, s.silentFrames), s.over) << c.what << ", step " << i;
    }
  }
  // After a reset (a seek from the tail) the next tail starts afresh.
  SongEnd end;
  EXPECT_FALSE(end.over(0, 0, 0));
  end.reset();
  EXPECT_FALSE(end.over(kCap, 0, 0));
  EXPECT_FALSE(end.over(kCap + 8, kCap, 0));
}

struct PlayRun {
  int status;
  std::string out, err;
  double seconds;
};

// The devices a test offers. The default one cannot start, so the null device plays; "Test Card:
// Analog" and "Loopback" play on the null device, "Test Card: Digital" cannot start.
std::vector<OutputDeviceName> testDevices() {
  return {{"Test Card: Analog", true}, {"Test Card: Digital", false}, {"Loopback", false}};
}
DeviceFactory testDevice(const std::string& name) {
  if (name == "Test Card: Analog" || name == "Loopback") return &makeNullDevice;
  return [] { return std::unique_ptr<SoundDevice>(); };
}

// Runs `kqx play` with `keys` on a pipe that then closes (as if from a terminal when
// `keysFromTerminal`), and a status line for a terminal of `columns` (0: no terminal).
PlayRun play(const std::vector<std::string>& args, const std::string& keys, int columns = 0,
             bool keysFromTerminal = false) {
  std::vector<const char*> argv = {"kqx", "play"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::string error;
  auto parsed = parseCli(int(argv.size()), argv.data(), 2, kPlayValueOptions, kPlaySwitches, error);
  EXPECT_TRUE(parsed) << error;
  int pipeFds[2];
  EXPECT_EQ(pipe(pipeFds), 0);
  EXPECT_EQ(write(pipeFds[1], keys.data(), keys.size()), ssize_t(keys.size()));
  close(pipeFds[1]);
  std::ostringstream out, err;
  const PlaySetup setup{&testDevices,
                        &testDevice,
                        pipeFds[0],
                        keysFromTerminal,
                        columns > 0 ? std::function<int()>([columns] { return columns; }) : nullptr,
                        out,
                        err};
  const auto began = std::chrono::steady_clock::now();
  const int status = playCommand(*parsed, setup);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
  close(pipeFds[0]);
  return {status, out.str(), err.str(), took.count()};
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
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
  EXPECT_EQ(play({longSong, "--volume", "1001"}, "").status, 2);
  EXPECT_EQ(play({longSong, "--from", "-5"}, "").status, 2);
  EXPECT_EQ(play({longSong, "--mute", "0"}, "").status, 2);
  EXPECT_EQ(play({longSong, "--solo", "1-"}, "").status, 2);
  EXPECT_EQ(play({longSong, "--repeat", "0"}, "").status, 2);
  EXPECT_EQ(play({longSong, "--solo", "2", "--mute", "1", "--repeat", "3"}, "q").status, 0);
}

TEST(PlayCommandThread, PlaysFilesInTurnSkippingThoseThatDoNotOpen) {
  const std::string a = writeSong("a.kqx", songOfSeconds(600));
  const std::string b = writeSong("b.kqx", songOfSeconds(600));
  const std::string missing = ::testing::TempDir() + "kqx_play_missing.kqx";
  // n skips the missing file to b; p goes back past it to a; q ends it all.
  const PlayRun run = play({a, missing, b}, "npq", 0, true);
  EXPECT_EQ(run.status, 1);                                   // a file did not open
  EXPECT_EQ(count(run.out, "space pause, "), 1u) << run.out;  // the keys, once
  EXPECT_EQ(count(run.out, "playing " + a + " (9:59)  [1/3]"), 2u) << run.out;
  EXPECT_EQ(count(run.out, "playing " + b + " (9:59)  [3/3]"), 1u) << run.out;
  EXPECT_EQ(count(run.err, missing), 1u) << run.err;  // reported once, in one line
  EXPECT_EQ(count(run.err, "\n"), 2u) << run.err;     // and the null device's line

  // p on the first file plays it again; n on the last one ends the run.
  const PlayRun again = play({a}, "pn");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(count(again.out, "playing " + a), 2u) << again.out;
  const std::string shortSong = writeSong("short.kqx", songOfSeconds(2));
  const PlayRun both = play({shortSong, shortSong}, "");
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(count(both.out, "playing "), 2u) << both.out;
  EXPECT_EQ(count(both.err, "null device"), 1u) << both.err;
}

// A note whose release rings on well past the song's end.
Song songWithARingingEnd() {
  Song song = songOfSeconds(1);
  song.patches[0].envelopes[0].envRelease = 66;
  return song;
}

TEST(PlayCommandThread, PlaysTheTailAsRenderDoesAndShowsItAtTheEndOfTheBar) {
  const Song song = songWithARingingEnd();
  RenderStream render;
  ASSERT_TRUE(render.open(writeModule(song), RenderPlan{}, nullptr));
  std::vector<float> block(2 * 4096);
  std::vector<std::int16_t> samples(2 * 4096);
  while (render.next(block.data(), samples.data(), 4096) > 0) {
  }
  ASSERT_EQ(render.tailEnd(), TailEnd::Silence);
  const double songSeconds = double(render.songFrames()) / 44100.0;
  const double tailSeconds = double(render.tailFramesRendered()) / 44100.0;
  ASSERT_GT(tailSeconds, 1.0);  // far longer than the ring's 0.37 s

  const PlayRun run = play({writeSong("ringing.kqx", song)}, "", 80);
  EXPECT_EQ(run.status, 0) << run.err;
  // The null device keeps real time: the run cannot end before the tail has been heard.
  EXPECT_GE(run.seconds, songSeconds + tailSeconds);
  EXPECT_LT(run.seconds, songSeconds + tailSeconds + 5.0);
  EXPECT_NE(run.out.find("~]"), std::string::npos);
}

// Without a terminal no status line at all; on one, every redraw fits its width.
TEST(PlayCommandThread, StatusLineOnlyOnATerminalAndWithinItsWidth) {
  const std::string shortSong = writeSong("short.kqx", songOfSeconds(2));
  EXPECT_EQ(play({shortSong}, "").out.find('\r'), std::string::npos);
  for (int columns : {80, 40, 20}) {
    const PlayRun run = play({shortSong, "--from", "1000"}, "", columns);
    std::size_t redraws = 0;
    for (std::size_t at = run.out.find('\r'); at != std::string::npos;
         at = run.out.find('\r', at + 1)) {
      const std::size_t end = run.out.find("\x1b[K", at);
      ASSERT_NE(end, std::string::npos);
      EXPECT_LT(end - at - 1, std::size_t(columns));
      ++redraws;
    }
    EXPECT_GT(redraws, 0u) << columns;
  }
}

TEST(PlayCommandThread, WarnsOfClampedSamplesAndOfAStartPastTheEnd) {
  const std::string shortSong = writeSong("short.kqx", songOfSeconds(2));
  const PlayRun loud = play({shortSong, "--volume", "50"}, "");
  EXPECT_EQ(loud.status, 0);
  EXPECT_NE(loud.err.find(" samples ("), std::string::npos) << loud.err;
  EXPECT_NE(loud.err.find("clamped"), std::string::npos) << loud.err;
  EXPECT_EQ(play({shortSong}, "").err.find("clamped"), std::string::npos);

  const PlayRun late = play({shortSong, "--from", "60000"}, "");
  EXPECT_EQ(late.status, 0);
  EXPECT_NE(late.err.find("--from 60000 is past the song's end (0:01): nothing plays"),
            std::string::npos)
      << late.err;
}

TEST(PlayCommandThread, ListsAndChoosesOutputDevices) {
  const PlayRun list = play({"--list-devices"}, "");
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "* Test Card: Analog\n  Test Card: Digital\n  Loopback\n");

  const std::string shortSong = writeSong("short.kqx", songOfSeconds(2));
  struct Case {
    std::string device;
    int status;
    std::string err;  // a part of it; empty: nothing at all
  };
  const Case cases[] = {
      {"Loopback", 0, ""},
      {"loop", 0, ""},  // a part of one name, in any case
      {"Test Card: Analog", 0, ""},
      {"test card", 1,
       "test card matches 2 output devices: \"Test Card: Analog\" \"Test Card: Digital\""},
      {"Nope", 1, "no output device named Nope (--list-devices lists them)"},
      {"Test Card: Digital", 1, "Test Card: Digital: cannot start the sound output"},
  };
  for (const Case& c : cases) {
    const PlayRun run = play({shortSong, "--from", "1000", "--device", c.device}, "");
    EXPECT_EQ(run.status, c.status) << c.device;
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "") << c.device;  // no fallback to the null device either
    } else {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << c.device << ": " << run.err;
    }
  }

  // What the command line accepts around them.
  const KqxRun listWithFile = kqx({"play", "--list-devices", "x.kqx"});
  EXPECT_EQ(listWithFile.status, 2);
  EXPECT_NE(listWithFile.err.find("--list-devices takes no file"), std::string::npos);
  EXPECT_EQ(kqx({"play", "--volume", "0.5"}).status, 2);
}

}  // namespace
}  // namespace kqx
