// The `kqx` contract: exit codes, one-line errors, exact frame counts, JSON keys, and renders
// that are exactly what the player's render callback produces.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "player/module_writer.h"
#include "player/player.h"
#include "song/bank.h"
#include "song/convert_block.h"
#include "song/offline_output.h"
#include "tests/fixtures/run_kqx.h"
#include "tests/fixtures/short_song.h"
#include "tests/tools/test_files.h"
#include "tools/cli_args.h"
#include "tools/commands.h"

namespace kqx {
namespace {

// Runs the command line tool inside the test process and checks its exit status, its captured
// stdout and stderr, and the bytes of the files it writes. Songs are built in memory, serialised
// with writeModule and saved under the temp directory, then rendered to WAV files whose header
// fields and samples are read at byte offsets. Expected audio comes from a Player pulled directly
// through an OfflineOutput, or from another render of related songs, so samples are compared for
// equality and not for closeness. Output paths are fixed names in one shared directory, so two
// tests that may run side by side must not use the same name.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

class KqxTest : public ::testing::Test {
 protected:
  // One file per test: CTest runs the tests as parallel processes.
  void SetUp() override {
    // The test info is null unless a test is running, so the name is taken here and not in a
    // constructor of static data. Only the test's name goes into the path, not its suite's.
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    songPath = writeFile("demo_" + test + ".kqx", writeModule(shortSong()));
  }
  std::string songPath;
};

// The offset of the data chunk's samples (0 when there is none).
std::size_t dataOffset(const std::vector<std::uint8_t>& b) {
  // Starts at 12, behind the RIFF tag, the size and the WAVE tag, and steps over an 8-byte chunk
  // header plus the payload. A payload of odd size is followed by a pad byte that its size field
  // leaves out: a 16-byte chunk at 12 leads to 36, a 17-byte one to 38.
  for (std::size_t at = 12; at + 8 <= b.size(); at += 8 + le32(b, at + 4) + (le32(b, at + 4) & 1))
    if (std::equal(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + 4), "data"))
      return at + 8;
  // 0 cannot be mistaken for a real result, as the earliest possible one is 12 + 8 = 20.
  return 0;
}

TEST_F(KqxTest, RenderWritesExactlyTheRequestedFrames) {
  struct Case {
    const char* format;
    // The WAV format code (1 is integer PCM, 3 is IEEE float) and the bits of one sample of one
    // channel.
    std::uint16_t tag, bits;
  };
  for (const Case& c : {Case{"s16", 1, 16}, Case{"s24", 1, 24}, Case{"f32", 3, 32}}) {
    const std::string wav = tempPath(std::string("one_second_") + c.format + ".wav");
    const KqxRun run =
        kqx({"render", "--force", songPath, "-o", wav, "--duration", "1000", "--format", c.format});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::uint8_t> bytes = readFile(wav);
    // One second of stereo: 176400 bytes for s16, 264600 for s24 and 352800 for f32.
    const std::size_t dataBytes = 44100u * 2u * (c.bits / 8u);
    // The samples are located by walking the chunks instead of assuming a 44-byte header, so a
    // format whose header carries further chunks still passes.
    const std::size_t data = dataOffset(bytes);
    ASSERT_NE(data, 0u) << c.format;
    // Equality also rules out bytes after the samples.
    ASSERT_EQ(bytes.size(), data + dataBytes);
    // The RIFF size counts what follows the tag and the size field itself, hence 8 less than the
    // file.
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    // The fixed offsets 20, 24 and 34 hold only while the fmt chunk comes first, at byte 12.
    EXPECT_EQ(bytes[20] | bytes[21] << 8, c.tag);
    EXPECT_EQ(le32(bytes, 24), 44100u);
    EXPECT_EQ(bytes[34] | bytes[35] << 8, c.bits);
    // The four bytes just before the samples are the data chunk's size field.
    EXPECT_EQ(le32(bytes, data - 4), dataBytes);
  }
}

// Produces the same passage twice, by the command and by a Player set up by hand, and compares
// sample by sample. Seed, start, length and volume must stay the same on both sides; changing one
// of them here means changing its twin.
TEST_F(KqxTest, RenderIsThePlayersOutputThroughTheOutputConversion) {
  const std::string wav = tempPath("from.wav");
  ASSERT_EQ(kqx({"render", "--force", songPath, "-o", wav, "--from", "1500", "--duration", "700",
                 "--volume", "0.5", "--seed", "9"})
                .status,
            0);
  const std::vector<std::uint8_t> bytes = readFile(wav);
  const int frames = 30870;  // 700 ms
  // Stereo s16 takes 4 bytes a frame, so 44 + 4 * 30870 = 123524 bytes.
  ASSERT_EQ(bytes.size(), 44u + 4u * frames);

  OfflineOutput output;
  Player player(output);
  player.setSeed(9);
  ASSERT_TRUE(player.open(writeModule(shortSong())));
  player.playFrom(1500);
  std::vector<float> block(2 * std::size_t(frames));
  // The whole passage comes from a single pull, so however the command divides its render into
  // blocks, the result has to be the same.
  output.pull(block.data(), frames);
  std::vector<std::int16_t> expected(block.size());
  // The count is of values and not of frames: two for a frame, 61740 here.
  convertBlock(block.data(), expected.data(), 2 * frames, volumeScaleFor(0.5f));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Low byte first. The combined value lies between 0 and 65535, and the cast turns the upper
    // half negative: bytes FF FF give 65535 and so -1.
    const auto got = std::int16_t(bytes[44 + 2 * i] | bytes[45 + 2 * i] << 8);
    ASSERT_EQ(got, expected[i]) << "sample " << i;
  }
}

TEST_F(KqxTest, DefaultRenderLengthIsTheSongPlusTheTail) {
  const KqxRun info = kqx({"info", songPath, "--json"});
  const std::size_t at = info.out.find("\"lengthMs\":");
  ASSERT_NE(at, std::string::npos);
  // The searched key with its quotes and colon is 11 characters long, and stol stops at the first
  // character after the number.
  const long lengthMs = std::stol(info.out.substr(at + 11));
  const std::string wav = tempPath("tail.wav");
  ASSERT_EQ(kqx({"render", "--force", songPath, "-o", wav, "--tail", "250"}).status, 0);
  // At 44.1 frames per millisecond the sum is rounded once. A song of 1000 ms would give 1250 *
  // 44.1 = 55125 frames. Rounding song and tail apart could be one frame off.
  const long frames = std::lround(double(lengthMs + 250) * 44.1);
  EXPECT_EQ(readFile(wav).size(), 44u + 4u * std::size_t(frames));
}

TEST_F(KqxTest, InfoJsonReportsWhatOpenMeasured) {
  OfflineOutput output;
  Player player(output);
  ASSERT_TRUE(player.open(writeModule(shortSong())));
  const KqxRun run = kqx({"info", songPath, "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The comma ends the number, so that a reported 12345 does not pass for an expected 1234.
  EXPECT_NE(run.out.find("\"lengthMs\":" + std::to_string(player.lengthMs()) + ","),
            std::string::npos);
  // These are pieces of the JSON text, not parsed values: spacing, and the order of keys inside a
  // piece, are part of what is checked.
  for (const char* key :
       {"\"timeDivision\":96", "\"maxTime\":", "\"tempoChanges\":[{\"tick\":0,",
        "\"microsecondsPerBeat\":460000", "\"channels\":[{\"notes\":", "\"programChanges\":1",
        "\"pitchBends\":0", "\"controllers\":[", "\"programs\":[2]", "\"globalParamsSize\":22",
        "\"patchMapSize\":", "\"speechTexts\":["})
    EXPECT_NE(run.out.find(key), std::string::npos) << key;
  // The document is one line, which lets a script read it as a record.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);

  const KqxRun text = kqx({"info", songPath});
  ASSERT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("time division:  96"), std::string::npos);
}

TEST_F(KqxTest, FailuresSayWhatIsWrongAndGiveTheirExitStatus) {
  const std::string garbage = writeFile("garbage.kqx", {1, 2, 3});
  const std::string empty = writeFile("empty.kqx", {});
  const std::string out = tempPath("x.wav");
  struct Case {
    std::vector<std::string> args;
    // The rows with 1 are about an input or output file, those with 2 about the arguments and how
    // they combine.
    int status;
    std::string message;  // must appear on stderr; with status 1 it is the whole line's end
  };
  // Messages that start with "kqx: " and end in "usage:" pin the whole error line and that the
  // usage follows at once. The shorter ones leave out what varies, such as the temp directory in a
  // path.
  const Case cases[] = {
      {{"info", "/nonexistent/x.kqx"},
       1,
       "kqx: /nonexistent/x.kqx: cannot open: no such file or directory\n"},
      {{"info", ::testing::TempDir()}, 1, ": is a directory\n"},
      {{"info", garbage}, 1, ": not a kqx module: "},
      {{"render", "--force", empty, "-o", out}, 1, ": empty file\n"},
      {{"render", "--force", songPath, "-o", "/nonexistent/dir/out.wav"},
       1,
       "kqx: /nonexistent/dir/out.wav: cannot write: no such file or directory\n"},
      {{"render", "--force", songPath, "-o", tempPath("x.xyz")}, 1, "x.xyz: unknown file type"},
      {{"render", "--force", songPath},
       2,
       "kqx: render needs -o OUT, --stems DIR or --out-dir DIR\nusage:"},
      {{"render", "--force", songPath, "-o", out, "--stems", "d"},
       2,
       "kqx: -o, --stems and --out-dir cannot go together\nusage:"},
      {{"render", "--force", songPath, "-o", out, "--out-dir", "d"},
       2,
       "kqx: -o, --stems and --out-dir cannot go together\nusage:"},
      {{"render", "--force", songPath, "-o", out, "-j", "2"},
       2,
       "kqx: -j goes with --out-dir\nusage:"},
      {{"render", songPath, "--out-dir", "d", "-j", "0"},
       2,
       "kqx: -j needs a number of jobs from 1 to 256\nusage:"},
      {{"render", "-", "--out-dir", "d"},
       2,
       "kqx: --out-dir renders files; stdin (-) has no name to give\nusage:"},
      {{"render", "--out-dir", "d"}, 2, "kqx: render needs a FILE\nusage:"},
      {{"render", songPath, "-o", out, "extra.kqx"},
       2,
       "kqx: unexpected argument extra.kqx\nusage:"},
      {{"render", "-o", out}, 2, "kqx: render needs a FILE\nusage:"},
      {{"info", songPath, songPath}, 2, "unexpected argument"},
      {{"import-midi", "in.mid"}, 2, "kqx: import-midi needs -o OUT.kqx\nusage:"},
      {{"render", "--force", songPath, "-o", tempPath("x.mp3"), "--format", "s24"},
       2,
       "an MP3 file cannot hold s24\n"},
      {{"render", "--force", songPath, "-o", tempPath("x.flac"), "--format", "f32"},
       2,
       "a FLAC file cannot hold f32\n"},
      {{"render", "--force", songPath, "-o", tempPath("x.opus"), "--rate", "44100"},
       2,
       "Opus is written at 8000, 12000, 16000, 24000 or 48000 Hz\n"},
      {{"render", "--force", songPath, "-o", out, "--from", "-5"}, 2, "usage:"},
      {{"render", "--force", songPath, "-o", out, "--normalize", "3"},
       2,
       "kqx: --normalize needs a loudness from -70 to 0 LUFS\nusage:"},
      {{"render", "--force", songPath, "-o", out, "--allow-clip"},
       2,
       "kqx: --allow-clip goes with --normalize\nusage:"},
      {{"info", songPath, "--bogus"}, 2, "unknown option --bogus"},
      {{"help", "frobnicate"}, 2, "no command frobnicate"},
      {{"frobnicate"}, 2, "usage:"},
      {{}, 2, "usage:"},
  };
  for (const Case& c : cases) {
    const KqxRun run = kqx(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // A status of 1 promises a single line on stderr. Usage errors are not held to that, since the
    // usage text follows them.
    if (c.status == 1) {
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      // A message ending in a newline has to be the very end of the output, as ": empty file\n"
      // is. One without it, like ": not a kqx module: ", may go on with a detail, so there only
      // the final newline is required.
      EXPECT_TRUE(run.err.ends_with(c.message.back() == '\n' ? c.message : "\n")) << run.err;
    }
  }
  // The refused extension must not leave a file behind.
  EXPECT_FALSE(std::ifstream(tempPath("x.xyz")).good());
}

TEST_F(KqxTest, VersionAndHelpGoToStdout) {
  const KqxRun version = kqx({"--version"});
  EXPECT_EQ(version.status, 0);
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix.
  EXPECT_EQ(version.out.rfind("kqx ", 0), 0u) << version.out;
  EXPECT_NE(version.out.find_first_of("0123456789"), std::string::npos) << version.out;
  // Three ways to ask for the same help. The last also gives a FILE, and -h has to win over
  // rendering it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"help", "render"}, {"render", "--help"}, {"render", "x", "-h"}}) {
    const KqxRun help = kqx(args);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.err.empty()) << help.err;
    // The render usage and its options, and no other command's usage.
    EXPECT_NE(help.out.find("kqx render FILE"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--stems DIR"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("kqx info"), std::string::npos) << help.out;
  }
  const KqxRun all = kqx({"help"});
  EXPECT_EQ(all.status, 0);
  for (const char* command : {"kqx info", "kqx render", "kqx play", "kqx import-midi"})
    EXPECT_NE(all.out.find(command), std::string::npos) << command;
}

TEST(ChannelList, GoodListsGiveTheirMaskAndBadOnesNone) {
  struct Case {
    const char* text;
    // Bit n - 1 stands for channel n: "1,3-5" sets bits 0, 2, 3 and 4, which is 0b11101. nullopt
    // means the text is refused.
    std::optional<std::uint16_t> mask;
  };
  // Repeats merge and order is free, so "2,2" is one bit and "10,9" sets bits 8 and 9. Refused are
  // channels outside 1 to 16, a range that runs down, an empty item, and a sign, space or leading
  // zero.
  const Case cases[] = {
      {"1", 0x0001},         {"16", 0x8000},         {"1,3-5", 0b11101},      {"1-16", 0xFFFF},
      {"4-4", 0b1000},       {"2,2", 0b10},          {"10,9", 0b1100000000},  {"", std::nullopt},
      {"0", std::nullopt},   {"17", std::nullopt},   {"3-1", std::nullopt},   {"1,", std::nullopt},
      {",1", std::nullopt},  {"1,,2", std::nullopt}, {"1-", std::nullopt},    {"-3", std::nullopt},
      {"a", std::nullopt},   {" 1", std::nullopt},   {"1-2-3", std::nullopt}, {"+1", std::nullopt},
      {"001", std::nullopt},
  };
  // An empty optional equals no mask, not even 0, so a refused list that came back as "no
  // channels" would fail.
  for (const Case& c : cases) EXPECT_EQ(parseChannelList(c.text), c.mask) << c.text;
}

// Takes for granted a 44-byte header and s16 samples, without looking at the header; f32 or s24
// files must not come here. The result is interleaved, left at even and right at odd indices.
// Input no longer than the header gives an empty vector.
std::vector<std::int16_t> wavSamples(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> samples;
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2)
    samples.push_back(std::int16_t(bytes[i] | bytes[i + 1] << 8));
  return samples;
}

// A square-ish tone on program `program`, with `release` as its envelope's release.
Patch tonePatch(std::uint8_t release) {
  Patch p;
  p.oscillators[0] = {3, 0, 64, 64, 0, 100};
  p.envelopes[0].envRelease = release;
  return p;
}

// Channel 1 plays program 0 and channel 2 program 1 at the same ticks (so that both modules
// below step at the same times), channel 2 with a controller and a pitch bend of its own.
Song duet(bool withChannel2) {
  Song song;
  song.globalParams = neutralGlobalParams();
  song.patches[0] = tonePatch(40);
  song.patches[1] = tonePatch(40);
  // Sets the second program's sound apart from the first, whose patch is otherwise the same.
  song.patches[1].oscillators[0].oscTranspose = 71;
  song.channels[0].programs.push_back({0, 0});
  // A beat is 96 ticks. Notes 57 to 60 start at ticks 0, 96, 192 and 288, and the record with
  // velocity 0 ends each of them 60 ticks later, the last at 348.
  for (std::uint32_t beat = 0; beat < 4; ++beat) {
    song.channels[0].notes.push_back({beat * 96, std::uint8_t(57 + beat), 100});
    song.channels[0].notes.push_back({beat * 96 + 60, std::uint8_t(57 + beat), 0});
  }
  if (withChannel2) {
    ChannelSong& two = song.channels[1];
    two.programs.push_back({0, 1});
    // Index 0 is what the info command lists as cc1, which the test of the controller labels
    // relies on.
    two.controllers[0].push_back({96, 30});
    two.pitchBends.push_back({192, 0, 0x50});
    // Copies the finished list, so this has to stay behind the loop that fills channel 1.
    two.notes = song.channels[0].notes;
  }
  // 384 ticks, 36 past the last note off, whether or not channel 2 is there: both modules have the
  // same length.
  song.maxTime = 4 * 96;
  return song;
}

TEST(KqxRender, SoloEqualsTheChannelAloneAndMuteDropsTheNotes) {
  // Every s16 sample of the whole render (song and tail) is compared. They can only be equal if
  // channel 2's note ons never reach the synthesizer: its voices would take the shared voice
  // pool, the shared reverb and delay, and the master compressor. Its program, controller and
  // pitch bend still arrive and change only channel 2, which has no voice to sound.
  const std::string both = writeFile("duet.kqx", writeModule(duet(true)));
  const std::string alone = writeFile("duet_alone.kqx", writeModule(duet(false)));
  auto render = [&](const std::string& song, std::vector<std::string> options) {
    // Successive renders share this path, which is why --force is passed and the bytes are read
    // back before the next call.
    const std::string wav = tempPath("duet_out.wav");
    // A fixed tail keeps the lengths equal. The default tail depends on when the sound dies away,
    // and a render with no sound would end sooner.
    std::vector<std::string> args = {"render", "--force", song, "-o", wav, "--tail", "400"};
    args.insert(args.end(), options.begin(), options.end());
    const KqxRun run = kqx(args);
    // EXPECT and not ASSERT: gtest's fatal assertions return without a value and so do not compile
    // in a lambda that returns one.
    EXPECT_EQ(run.status, 0) << run.err;
    return readFile(wav);
  };
  const std::vector<std::uint8_t> expected = render(alone, {});
  // A header alone would make the comparisons below pass with nothing compared.
  ASSERT_GT(expected.size(), 44u);
  EXPECT_EQ(render(both, {"--solo", "1"}), expected);
  EXPECT_EQ(render(both, {"--mute", "2-16"}), expected);
  // Channel 2 is both soloed and muted here; the mute wins.
  EXPECT_EQ(render(both, {"--mute", "2", "--solo", "1-2"}), expected);
  // The control: channel 2 is audible when nothing holds it back, so the equalities above do prove
  // something.
  EXPECT_NE(render(both, {}), expected);

  const std::vector<std::int16_t> muted = wavSamples(render(both, {"--mute", "1,2"}));
  // Muting everything silences the song without shortening it.
  EXPECT_EQ(muted.size(), wavSamples(expected).size());
  EXPECT_TRUE(std::all_of(muted.begin(), muted.end(), [](std::int16_t v) { return v == 0; }));
  for (const char* bad : {"0", "1-", "x", "2-1"}) {
    EXPECT_EQ(kqx({"render", "--force", both, "-o", tempPath("bad.wav"), "--solo", bad}).status, 2)
        << bad;
    EXPECT_EQ(kqx({"render", "--force", both, "-o", tempPath("bad.wav"), "--mute", bad}).status, 2)
        << bad;
  }
}

TEST(KqxInfo, CountsNotesApartFromNoteRecordsAndLabelsTheControllers) {
  const std::string path = writeFile("info_duet.kqx", writeModule(duet(true)));
  const KqxRun json = kqx({"info", path, "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // Four notes, each a note on and a note off record; `notes` stays the record count.
  EXPECT_NE(json.out.find("\"channels\":[{\"notes\":8,\"noteOns\":4,"), std::string::npos)
      << json.out;
  // The leading "},{" ties these counts to the second channel, the one with its own controller
  // record and pitch bend.
  EXPECT_NE(json.out.find("},{\"notes\":8,\"noteOns\":4,\"programChanges\":1,\"pitchBends\":1,"
                          "\"controllers\":[1,0,0,0,0,0,0]"),
            std::string::npos)
      << json.out;
  const KqxRun text = kqx({"info", path});
  ASSERT_EQ(text.status, 0) << text.err;
  // The text counts channels from 1, and a count of one takes the singular.
  EXPECT_NE(text.out.find("  2: 4 notes (8 note records), 1 program change, 1 pitch bend\n"
                          "      controller records: cc1 1, cc2 0, cc3 0, cc4 0, cc5 0, cc6 0, "
                          "cc7 0\n"),
            std::string::npos)
      << text.out;
}

// The song's length in frames at 44100 Hz, without a tail, from the length the player measures on
// opening: 1000 ms would be 44100.
std::int64_t songFrames(const Song& song) {
  OfflineOutput output;
  Player player(output);
  EXPECT_TRUE(player.open(writeModule(song)));
  return std::lround(player.lengthMs() * 44.1);
}

TEST(KqxRender, RepeatPlaysTheSongAgainFromItsStartThenTheTail) {
  const std::string song = writeFile("repeat.kqx", writeModule(duet(false)));
  const std::size_t f = std::size_t(songFrames(duet(false)));
  ASSERT_GT(f, 0u);
  const std::string once = tempPath("once.wav"), twice = tempPath("twice.wav");
  ASSERT_EQ(kqx({"render", "--force", song, "-o", once, "--tail", "250"}).status, 0);
  ASSERT_EQ(kqx({"render", "--force", song, "-o", twice, "--tail", "250", "--repeat", "2"}).status,
            0);
  const std::vector<std::int16_t> one = wavSamples(readFile(once));
  const std::vector<std::int16_t> two = wavSamples(readFile(twice));
  // 250 ms of tail are 11025 frames, and a frame is two samples. Two passes give 2 * f frames of
  // song but still one tail.
  ASSERT_EQ(one.size(), 2 * (f + 11025));
  ASSERT_EQ(two.size(), 2 * (2 * f + 11025));
  // The second pass starts as the first did: its notes, then the tail, sample for sample.
  std::vector<std::int16_t> expected(one.begin(), one.begin() + std::ptrdiff_t(2 * f));
  // The first f frames are followed by the complete single render, so the tail comes once, at the
  // end. Equality also demands that nothing left over from the first pass sounds into the second.
  expected.insert(expected.end(), one.begin(), one.end());
  EXPECT_EQ(two, expected);
  EXPECT_EQ(kqx({"render", "--force", song, "-o", twice, "--repeat", "0"}).status, 2);
}

TEST(KqxRender, DefaultTailEndsAfterHalfASecondOfSilenceOrAtThirtySeconds) {
  struct Case {
    const char* name;
    Song song;
    // What the -v output on stderr must say about how the tail ended.
    const char* says;
  };
  Song held = duet(false);
  held.channels[0].notes = {{0, 60, 100}};  // never released: it sounds on and on
  held.maxTime = 96;
  const Case cases[] = {{"release", duet(false), "until 500 ms of silence"},
                        {"held", held, "capped at 30 s"}};
  for (const Case& c : cases) {
    const std::string song = writeFile(std::string(c.name) + ".kqx", writeModule(c.song));
    const std::string wav = tempPath(std::string(c.name) + ".wav");
    const KqxRun run = kqx({"render", "--force", song, "-o", wav, "-v"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << ": " << run.err;
    const std::vector<std::uint8_t> bytes = readFile(wav);
    // With the default tail the length follows from the sound, and the header's two size fields
    // must still agree with the finished file.
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(le32(bytes, 40), bytes.size() - 44);
    const std::vector<std::int16_t> samples = wavSamples(bytes);
    const std::size_t frames = samples.size() / 2, songEnd = std::size_t(songFrames(c.song));
    // Silent means exactly 0 in both channels after conversion to s16; sound too faint for one
    // step counts as silence.
    auto silent = [&](std::size_t frame) {
      return samples[2 * frame] == 0 && samples[2 * frame + 1] == 0;
    };
    if (std::string(c.name) == "held") {
      // 30 s are 1323000 frames, counted from the end of the song and not from the start of the
      // file.
      EXPECT_EQ(frames, songEnd + 30 * 44100);
      // Still sounding at the cut, so it was the cap and not silence that ended the render.
      EXPECT_FALSE(silent(frames - 1));
      continue;
    }
    // The release outlasts the song; the output ends 22050 silent frames after its last sound.
    ASSERT_GT(frames, songEnd + 22050);
    // The last audible frame comes right before the final 22050, so the silence is not longer than
    // half a second either. The check above also keeps this unsigned index from wrapping below
    // zero.
    EXPECT_FALSE(silent(frames - 22051));
    for (std::size_t i = frames - 22050; i < frames; ++i) ASSERT_TRUE(silent(i)) << i;
  }
}

TEST(KqxOutput, StdoutRawAndFlacCarryTheSameSamplesAsTheWavFile) {
  const std::string song = writeFile("formats.kqx", writeModule(duet(true)));
  auto render = [&](const std::string& out, std::vector<std::string> options) {
    std::vector<std::string> args = {"render", "--force", song, "-o", out};
    args.insert(args.end(), options.begin(), options.end());
    const KqxRun run = kqx(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  };
  const std::string wav = tempPath("formats.wav");
  render(wav, {});  // the adaptive tail: its length is known only once rendered
  const std::vector<std::uint8_t> file = readFile(wav);
  ASSERT_GT(file.size(), 44u);
  const std::vector<std::int16_t> expected = wavSamples(file);

  const std::string piped = render("-", {});
  // Byte for byte, header included: the sizes must be right on stdout too.
  EXPECT_EQ(std::vector<std::uint8_t>(piped.begin(), piped.end()), file);
  const std::string raw = render("-", {"--format", "raw"});
  EXPECT_EQ(std::vector<std::uint8_t>(raw.begin(), raw.end()),
            std::vector<std::uint8_t>(file.begin() + 44, file.end()));
  const std::string rawFile = tempPath("formats.raw");
  render(rawFile, {});  // chosen by the extension
  EXPECT_EQ(readFile(rawFile).size(), file.size() - 44);

  // FLAC by the extension, and by --format, which wins over the extension.
  const std::string byExtension = tempPath("formats.flac"), byFormat = tempPath("named.wav");
  render(byExtension, {});
  render(byFormat, {"--format", "flac"});
  for (const std::string& flac : {byExtension, byFormat}) {
    // libsndfile wants the format field to be 0 when it opens a file for reading, hence the zeroed
    // struct.
    SF_INFO info{};
    SNDFILE* decoded = sf_open(flac.c_str(), SFM_READ, &info);
    // A failed open leaves no handle to ask, and sf_strerror(nullptr) reports the error of that
    // last open.
    ASSERT_NE(decoded, nullptr) << sf_strerror(nullptr);
    // The mask drops the sample encoding and keeps the container. For named.wav it shows that the
    // content is FLAC in spite of the name.
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC) << flac;
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 44100);
    std::vector<std::int16_t> samples(std::size_t(info.frames) * 2);
    EXPECT_EQ(sf_readf_short(decoded, samples.data(), info.frames), info.frames);
    sf_close(decoded);
    // FLAC is lossless and both sides are 16-bit, so the decoded samples have to be equal, not
    // just near.
    EXPECT_EQ(samples, expected) << flac;
  }
}

TEST(KqxOutput, OverwritingNeedsForceAndStdinServesAsTheSong) {
  const std::vector<std::uint8_t> module = writeModule(duet(false));
  const std::string song = writeFile("stdin.kqx", module);
  const std::string wav = tempPath("exists.wav");
  writeFile("exists.wav", {1, 2, 3});
  const KqxRun refused = kqx({"render", song, "-o", wav});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "kqx: " + wav + ": exists (--force overwrites it)\n");
  // The refusal must come before the existing file is opened for writing, which would have emptied
  // it.
  EXPECT_EQ(readFile(wav), (std::vector<std::uint8_t>{1, 2, 3}));

  ASSERT_EQ(kqx({"render", song, "-o", wav, "--force", "--tail", "100"}).status, 0);
  const std::vector<std::uint8_t> fromFile = readFile(wav);

  // The module on stdin through a pipe.
  const KqxRun piped = kqx({"render", "-", "-o", "-", "--tail", "100"}, module);
  ASSERT_EQ(piped.status, 0) << piped.err;
  // With "-" there is no extension to choose by, and the output is the same WAV as the file's.
  EXPECT_EQ(std::vector<std::uint8_t>(piped.out.begin(), piped.out.end()), fromFile);
}

TEST(KqxOutput, RateKeepsTheLengthInTimeAndThePitch) {
  // A sine held for the whole second of the song: at every rate its pitch is the one of the
  // 44100 Hz render (note 69 sounds at 220 Hz in this synthesizer).
  Song song;
  song.globalParams = neutralGlobalParams();
  song.patches[0] = Patch{};
  song.patches[0].oscillators[0] = {3, 0, 64, 64, 0, 100};
  song.channels[0].notes = {{0, 69, 100}, {192, 69, 0}};
  const std::string path = writeFile("sine.kqx", writeModule(song));
  // Positive-going zero crossings per second of the left channel, the first 0.1 s left out.
  auto frequency = [](const std::vector<std::int16_t>& s, int rate) {
    int crossings = 0;
    // The last 0.1 s is left out as well. At 44100 Hz each cut is 4410 frames.
    const std::size_t from = std::size_t(rate / 10), to = s.size() / 2 - std::size_t(rate / 10);
    std::size_t first = 0, last = 0;
    for (std::size_t i = from; i + 1 < to; ++i)
      if (s[2 * i] < 0 && s[2 * i + 2] >= 0) {
        if (crossings++ == 0) first = i;
        last = i;
      }
    // n crossings enclose n - 1 periods, measured between the outermost crossings and not over the
    // whole window, which may cut a period at either end. 177 crossings spanning 35280 frames at
    // 44100 Hz give 176 * 44100 / 35280 = 220 Hz. At least two crossings are needed.
    return double(crossings - 1) * rate / double(last - first);
  };
  const std::size_t frames44 = std::size_t(songFrames(song));
  double reference = 0.0;
  // 44100 has to stay first: its pass sets the reference that the later rates are compared with.
  for (int rate : {44100, 48000, 22050, 96000}) {
    const std::string wav = tempPath("sine_" + std::to_string(rate) + ".wav");
    const KqxRun run =
        kqx({"render", "--force", path, "-o", wav, "--tail", "0", "--rate", std::to_string(rate)});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::uint8_t> bytes = readFile(wav);
    EXPECT_EQ(le32(bytes, 24), std::uint32_t(rate));
    const std::vector<std::int16_t> samples = wavSamples(bytes);
    // With no tail, 44100 frames at 44100 Hz must become 48000 at 48000 Hz.
    EXPECT_EQ(samples.size() / 2, std::size_t(std::llround(double(frames44) * rate / 44100)))
        << rate;
    if (rate == 44100) reference = frequency(samples, rate);
    EXPECT_NEAR(reference, 220.0, 0.5);
    EXPECT_NEAR(frequency(samples, rate), reference, 0.05) << rate;
  }
  // One below 8000, one above 384000, no number, and a negative one.
  for (const char* bad : {"7999", "384001", "x", "-44100"})
    EXPECT_EQ(kqx({"render", "--force", path, "-o", tempPath("r.wav"), "--rate", bad}).status, 2);
}

TEST(KqxStems, OneFilePerChannelAsItsSoloPlusTheMixAllOfOneLength) {
  Song song = duet(true);
  const BankInstrument& instrument = defaultBank().instruments.at(0);
  song.patches[1] = instrument.patch;            // channel 2 plays a bank instrument
  song.channels[1].controllers[2] = {{0, 64}};   // its pan
  song.channels[1].controllers[5] = {{0, 127}};  // and expression
  const std::string path = writeFile("stems.kqx", writeModule(song));
  const std::string dir = tempPath("stems");
  const KqxRun run = kqx({"render", "--force", path, "--stems", dir});
  ASSERT_EQ(run.status, 0) << run.err;

  const std::string mixWav = tempPath("stems_mix.wav"), soloWav = tempPath("stems_solo.wav");
  ASSERT_EQ(kqx({"render", "--force", path, "-o", mixWav}).status, 0);
  const std::vector<std::uint8_t> mix = readFile(mixWav);
  EXPECT_EQ(readFile(dir + "/mix.wav"), mix);
  // Rounded down: 100000 frames give 2267 ms, which is 99975 frames. The solo render cut to this
  // length is therefore never longer than the stem, and less than about a millisecond shorter.
  const std::string ms = std::to_string((mix.size() - 44) / 4 * 10 / 441);  // whole ms
  // "Grand Piano" is written 02-Grand-Piano.wav: no spaces in file names.
  std::string dashed = instrument.name;
  std::replace(dashed.begin(), dashed.end(), ' ', '-');
  // The bank name must contain a space, or the replacement would go untested.
  ASSERT_NE(dashed, instrument.name);
  struct Stem {
    std::string file, solo;
  };
  // Channel 1 has a patch made by hand and gets the plain name; channel 2 plays the bank's and is
  // named after it.
  for (const Stem& stem : {Stem{"01-channel.wav", "1"}, Stem{"02-" + dashed + ".wav", "2"}}) {
    const std::vector<std::uint8_t> bytes = readFile(dir + "/" + stem.file);
    ASSERT_EQ(bytes.size(), mix.size()) << stem.file;
    // The stem is the solo render cut to the mix's length.
    ASSERT_EQ(kqx({"render", "--force", path, "-o", soloWav, "--solo", stem.solo, "--duration", ms})
                  .status,
              0);
    const std::vector<std::uint8_t> solo = readFile(soloWav);
    ASSERT_LE(solo.size(), bytes.size());
    // Only the samples the solo has are compared. The headers are skipped because their sizes
    // differ when the solo is a little shorter.
    EXPECT_TRUE(std::equal(solo.begin() + 44, solo.end(), bytes.begin() + 44)) << stem.file;
  }
  EXPECT_EQ(kqx({"render", path, "--stems", dir}).status, 1);  // the files exist
  // The files exist here too, yet the status is 2: clashing options are reported ahead of the
  // refusal to overwrite.
  EXPECT_EQ(kqx({"render", path, "--stems", dir, "-o", mixWav}).status, 2);
}

}  // namespace
}  // namespace kqx
