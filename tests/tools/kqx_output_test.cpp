// What `kqx render` and `kqx import-midi` write: the container the output's name asks for, RF64
// past 4 GiB, files that appear whole or not at all, warnings for clamped samples and for a
// start past the end, and MIDI files wherever a song is read.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "player/module_writer.h"
#include "song/bank.h"
#include "tests/fixtures/run_kqx.h"
#include "tests/tools/test_files.h"
#include "tools/audio_file_writer.h"
#include "tools/midi_import.h"
#include "tools/song_input.h"

namespace kqx {
namespace {

// Two bars of a held square-ish tone that changes note each beat.
Song toneSong() {
  Song song;
  song.globalParams = neutralGlobalParams();
  song.patches[0].oscillators[0] = {3, 0, 64, 64, 0, 100};
  song.patches[0].envelopes[0].envRelease = 40;
  song.channels[0].programs.push_back({0, 0});
  // Beat n starts at tick n * 96 and its note ends 80 ticks later through an event of the same
  // pitch with 0 as its last value. The pitches run from 57 to 64, and the last end falls at 7 *
  // 96 + 80 = 752, before maxTime at 768.
  for (std::uint32_t beat = 0; beat < 8; ++beat) {
    song.channels[0].notes.push_back({beat * 96, std::uint8_t(57 + beat), 100});
    song.channels[0].notes.push_back({beat * 96 + 80, std::uint8_t(57 + beat), 0});
  }
  song.maxTime = 8 * 96;
  return song;
}

// The names in a folder, hidden and temporary ones included, so a leftover ".part" file shows up
// in a comparison. They are sorted because the iterator promises no order.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code a folder that is missing gives an empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Removes what an earlier run left before making the folder, since the tests compare the complete
// list of files in it.
std::string freshDir(const std::string& name) {
  const std::string dir = tempPath(name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directory(dir);
  return dir;
}

// The samples are interleaved left and right, so there are info.frames * 2 of them.
struct Decoded {
  SF_INFO info{};
  std::vector<std::int16_t> samples;
};

// The file read back with libsndfile; frames 0 when it cannot read it.
Decoded decode(const std::string& path) {
  Decoded d;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &d.info);
  if (f == nullptr) return d;
  // Two samples per frame are reserved, so the file must be stereo; sf_readf_short counts in
  // frames, not in samples.
  d.samples.resize(std::size_t(d.info.frames) * 2);
  // The count really read replaces the one the header announced, and the second resize drops the
  // rest. A short file then cannot pass with zeros at its end.
  d.info.frames = sf_readf_short(f, d.samples.data(), d.info.frames);
  d.samples.resize(std::size_t(d.info.frames) * 2);
  sf_close(f);
  return d;
}

// Root mean square over both channels together, summed in double so that squares of 16-bit values
// cannot overflow. Without samples it is 0, which avoids a division by zero.
double rms(const std::vector<std::int16_t>& s) {
  double sum = 0.0;
  for (std::int16_t v : s) sum += double(v) * v;
  return s.empty() ? 0.0 : std::sqrt(sum / double(s.size()));
}

// sox is optional: the tests add its opinion where it is installed and otherwise rely on
// libsndfile. The status is 0 when the shell found the program and it ran well.
bool haveSox() {
  return std::system("sox --version > /dev/null 2>&1") == 0;
}

// What sox says of a file: "rate frames", or "" when it cannot read it.
std::string soxInfo(const std::string& path) {
  // The path stands in single quotes for the shell, so it must not contain one. The && makes the
  // status nonzero if either question fails.
  const std::string command = "sox --i -r '" + path + "' 2>/dev/null && sox --i -s '" + path + "'";
  std::string text;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char line[128];
    while (std::fgets(line, sizeof line, p)) text += line;
    // A failed command discards whatever was already read, so half an answer is never returned.
    if (pclose(p) != 0) return "";
  }
  // Each line end becomes a space, the last one too: 44100 and 66150 on two lines turn into "44100
  // 66150 ", and the comparisons below include that trailing space.
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// A format may name a sample type, which stays within the path's container, or a container, which
// can replace WAV but not contradict another extension: "a.wav" with "flac" gives FLAC, while
// "a.mp3" with "ogg" is refused.
TEST(OutputFormat, TheExtensionChoosesTheContainerUnlessFormatNamesOne) {
  struct Case {
    const char* path;
    const char* format;  // null: no --format
    bool ok;
    Container container;
    SampleFormat sample;
  };
  using C = Container;
  using S = SampleFormat;
  // In the rows that are refused the last two columns are fillers and are not compared. The
  // extension is matched in either case ("a.WAV"), the format name is not ("S16" fails).
  const Case cases[] = {
      {"a.wav", nullptr, true, C::Wav, S::S16},    {"a.WAV", "f32", true, C::Wav, S::F32},
      {"a.flac", nullptr, true, C::Flac, S::S16},  {"a.flac", "s24", true, C::Flac, S::S24},
      {"a.flac", "flac", true, C::Flac, S::S16},   {"a.flac", "f32", false, C::Wav, S::S16},
      {"a.ogg", nullptr, true, C::Vorbis, S::S16}, {"a.ogg", "s24", false, C::Wav, S::S16},
      {"a.opus", "opus", true, C::Opus, S::S16},   {"a.mp3", nullptr, true, C::Mp3, S::S16},
      {"a.raw", "f32", true, C::Raw, S::F32},      {"a.wav", "flac", true, C::Flac, S::S16},
      {"a.mp3", "ogg", false, C::Wav, S::S16},     {"-", nullptr, true, C::Wav, S::S16},
      {"-", "flac", true, C::Flac, S::S16},        {"-", "s24", true, C::Wav, S::S24},
      {"-", "vorbis", true, C::Vorbis, S::S16},    {"a.bin", "raw", true, C::Raw, S::S16},
      {"dir.wav/a", "mp3", true, C::Mp3, S::S16},  {"a.wav", "S16", false, C::Wav, S::S16},
  };
  for (const Case& c : cases) {
    const std::string path = c.path;
    // Standard output has no extension, so no container is passed for it; without a format the
    // choice then falls to 16-bit WAV.
    const auto container = path == "-" ? std::nullopt : containerForPath(path);
    const std::string name = c.format ? c.format : "";
    std::string error;
    // A null pointer means that no format was given, which differs from an empty name.
    const auto chosen = chooseOutputFormat(container, c.format ? &name : nullptr, error);
    // This has to stop the test on a mismatch, because chosen is dereferenced below.
    ASSERT_EQ(chosen.has_value(), c.ok) << c.path << " " << name << ": " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(chosen->container, c.container) << c.path << " " << name;
    EXPECT_EQ(chosen->sample, c.sample) << c.path << " " << name;
  }
  // What counts is the last extension of the last path component: "a.wav.part" ends in an unknown
  // one, and the dot in "dir.wav/a" belongs to the folder.
  for (const char* unknown : {"a.xyz", "a", "a.wav.part", "dir.wav/a", "a.og"})
    EXPECT_FALSE(containerForPath(unknown).has_value()) << unknown;
}

// Opus accepts neither 44100 Hz nor 96000 Hz, so its default has to differ from the 44100 Hz of
// WAV; otherwise a render to .opus without a rate would be refused.
TEST(OutputFormat, RatesEachEncoderTakes) {
  EXPECT_TRUE(rateSupported(Container::Opus, defaultRate(Container::Opus)));
  EXPECT_EQ(defaultRate(Container::Opus), 48000);
  EXPECT_EQ(defaultRate(Container::Wav), 44100);
  for (int rate : {44100, 96000, 22050}) EXPECT_FALSE(rateSupported(Container::Opus, rate));
  for (int rate : {8000, 24000, 48000}) EXPECT_TRUE(rateSupported(Container::Opus, rate));
  EXPECT_TRUE(rateSupported(Container::Mp3, 44100));
  EXPECT_FALSE(rateSupported(Container::Mp3, 96000));
  EXPECT_TRUE(rateSupported(Container::Vorbis, 192000));
  EXPECT_FALSE(rateSupported(Container::Vorbis, 384000));
  EXPECT_TRUE(rateSupported(Container::Wav, 384000));
}

// The boundary is tested from both sides for each frame size, since one frame too many would
// overflow the 32-bit size fields.
TEST(WavHeader, Rf64ExactlyWhenTheDataCannotFitTheRiffSizes) {
  struct Case {
    SampleFormat sample;
    std::uint64_t bytesPerFrame;
  };
  for (const Case& c :
       {Case{SampleFormat::S16, 4}, Case{SampleFormat::S24, 6}, Case{SampleFormat::F32, 8}}) {
    // The largest data chunk that leaves room for the header within the 32-bit RIFF size.
    const std::uint64_t last = (kRiffLimit - kWavHeaderRoom) / c.bytesPerFrame;
    // The flag tells whether the frame count is final. A final count picks RIFF or RF64 outright;
    // an open one that looks too large gives Rf64IfLarge, which leaves the decision to the end of
    // the writing.
    EXPECT_EQ(wavHeaderFor(last, true, c.sample), WavHeader::Riff);
    EXPECT_EQ(wavHeaderFor(last + 1, true, c.sample), WavHeader::Rf64);
    EXPECT_EQ(wavHeaderFor(last + 1, false, c.sample), WavHeader::Rf64IfLarge);
    EXPECT_EQ(wavHeaderFor(0, false, c.sample), WavHeader::Riff);
  }
  // The case: 30 passes of a minute at 384000 Hz as floats is about 44 GiB.
  const std::uint64_t frames = std::uint64_t(30) * 60 * 384000;
  // The product is 691,200,000 frames. At 8 bytes each they need 5,529,600,000 bytes, past what 32
  // bits can count; at 4 bytes they need 2,764,800,000, which still fits.
  EXPECT_EQ(wavHeaderFor(frames, true, SampleFormat::F32), WavHeader::Rf64);
  EXPECT_EQ(wavHeaderFor(frames, true, SampleFormat::S16), WavHeader::Riff);
}

// A thousand frames fit easily into a plain WAV. Rf64 must keep its magic all the same, while
// Rf64IfLarge must end up as RIFF once the writer is closed.
TEST(WavHeader, Rf64FilesReadBackAndAnUnneededOneBecomesAPlainWav) {
  std::vector<std::int16_t> samples(2 * 1000);
  // A ramp in steps of 37 that wraps at 20000: -10000, -9963, -9926 and so on. It stays within 16
  // bits, and neighbours differ, so a shifted or swapped sample shows in the comparison.
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = std::int16_t(int(i * 37 % 20000) - 10000);
  struct Case {
    WavHeader header;
    const char* magic;
  };
  for (const Case& c : {Case{WavHeader::Rf64, "RF64"}, Case{WavHeader::Rf64IfLarge, "RIFF"}}) {
    const std::string path = tempPath(std::string("header_") + c.magic + ".wav");
    std::FILE* file = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    AudioFileWriter writer;
    ASSERT_TRUE(writer.open(file, nullptr, {Container::Wav, SampleFormat::S16}, 44100, c.header))
        << writer.reason();
    ASSERT_TRUE(writer.writeS16(samples.data(), 1000));
    // The writer works on a file it was handed, so it is closed first, while that file is still
    // open. The test then closes the file itself, which also flushes it before it is read back.
    ASSERT_TRUE(writer.close());
    std::fclose(file);
    const std::vector<std::uint8_t> bytes = readFile(path);
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 4, c.magic));
    if (std::string(c.magic) == "RIFF") {
      // A plain WAV: its RIFF size is the file's.
      const std::uint32_t size =
          std::uint32_t(bytes[4] | bytes[5] << 8 | bytes[6] << 16) | std::uint32_t(bytes[7]) << 24;
      // The RIFF size is little-endian and counts what follows the magic and the size field
      // itself, hence the 8 bytes less.
      EXPECT_EQ(size, bytes.size() - 8);
    }
    const Decoded d = decode(path);
    EXPECT_EQ(d.info.samplerate, 44100);
    EXPECT_EQ(d.samples, samples) << c.magic;
    if (haveSox()) {
      EXPECT_EQ(soxInfo(path), "44100 1000 ") << c.magic;
    }
  }
}

// One song goes through each encoder, and the WAV render is the reference: lossless output must
// match it sample for sample, lossy output in length and loudness.
TEST(KqxOutput, EveryContainerReadsBackWithTheRenderedSound) {
  const std::string song = writeFile("containers.kqx", writeModule(toneSong()));
  const std::string wav = tempPath("containers.wav");
  ASSERT_EQ(kqx({"render", "--force", song, "-o", wav, "--duration", "1500"}).status, 0);
  const Decoded reference = decode(wav);
  // 1500 ms at 44100 Hz are 66150 frames.
  ASSERT_EQ(reference.info.frames, 66150);
  const double level = rms(reference.samples);
  // Makes sure the reference is audible. The lossy checks divide by this level, and a silent
  // render would prove nothing.
  ASSERT_GT(level, 1000.0);
  struct Case {
    const char* extension;
    int major, subtype, rate;
    bool lossless;
  };
  const Case cases[] = {
      {".flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_16, 44100, true},
      {".ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS, 44100, false},
      {".opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, 48000, false},
      {".mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, 44100, false},
  };
  const bool sox = haveSox();
  for (const Case& c : cases) {
    const std::string path = tempPath(std::string("containers") + c.extension);
    const KqxRun run = kqx({"render", "--force", song, "-o", path, "--duration", "1500"});
    ASSERT_EQ(run.status, 0) << c.extension << ": " << run.err;
    const Decoded d = decode(path);
    // On a file that cannot be read decode leaves frames at 0, and sf_strerror(nullptr) gives the
    // reason for the last failed open.
    ASSERT_GT(d.info.frames, 0) << c.extension << ": " << sf_strerror(nullptr);
    EXPECT_EQ(d.info.format & SF_FORMAT_TYPEMASK, c.major) << c.extension;
    EXPECT_EQ(d.info.format & SF_FORMAT_SUBMASK, c.subtype) << c.extension;
    EXPECT_EQ(d.info.channels, 2);
    EXPECT_EQ(d.info.samplerate, c.rate) << c.extension;
    // The length follows the rate of the container: 66150 frames at 44100 Hz, but 72000 for Opus
    // at 48000 Hz.
    const auto expectedFrames = std::int64_t(1.5 * c.rate);
    if (c.lossless) {
      EXPECT_EQ(d.samples, reference.samples) << c.extension;
    } else {
      // Encoders pad to their frames; the sound is the render's, at about its level.
      EXPECT_GE(d.info.frames, expectedFrames - 2048) << c.extension;
      EXPECT_LE(d.info.frames, expectedFrames + 4096) << c.extension;
      // Lossy samples cannot be compared one by one, so the loudness may differ by up to a fifth.
      // That still catches silence or a wrong gain.
      EXPECT_NEAR(rms(d.samples) / level, 1.0, 0.2) << c.extension;
    }
    if (sox && c.major != SF_FORMAT_OGG) {
      // sox reads these through its own decoders; Opus it does not read here.
      const std::string info = soxInfo(path);
      // The text must begin with the rate and a space; the frame count after it is left open
      // because of the encoders' padding.
      EXPECT_EQ(info.rfind(std::to_string(c.rate) + " ", 0), 0u) << c.extension << ": " << info;
    }
  }
  if (sox) {
    EXPECT_EQ(soxInfo(wav), "44100 66150 ");
    // Vorbis shares the Ogg type with Opus and was skipped in the loop for that reason, so its
    // rate is checked here.
    EXPECT_EQ(soxInfo(tempPath("containers.ogg")).rfind("44100 ", 0), 0u);
  }
}

std::string textOf(const std::string& path) {
  const std::vector<std::uint8_t> bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Runs the built `kqx` with the file size limited; returns its exit status, its stderr in `err`.
int kqxWithFileLimit(std::vector<std::string> args, rlim_t maxBytes, std::string& err) {
  // The process runs separately because a file size limit would otherwise also bind the test
  // program. Its stderr goes to a file, which is read after the process has ended and is then
  // complete.
  const std::string errPath = tempPath("limited_stderr.txt");
  const int status = waitForKqxProcess(startKqxProcess(std::move(args), errPath, maxBytes));
  err = textOf(errPath);
  return status;
}

// The limit makes writes fail in the middle of a render, as a full disk would. The folder is
// listed afterwards to show that neither partial files nor a folder made for the stems remain.
TEST(KqxOutput, AFailedWriteLeavesNothingAndASuccessOnlyTheOutput) {
  const std::string song = writeFile("limited.kqx", writeModule(toneSong()));
  const std::string dir = freshDir("limited");
  std::string err;
  // 64 KiB holds a fraction of a second: the render and every stem fail part way.
  EXPECT_EQ(kqxWithFileLimit({"render", song, "-o", dir + "/out.wav"}, 65536, err), 1);
  EXPECT_EQ(err, "kqx: " + dir + "/out.wav: cannot write: file too large\n");
  // FLAC packs the same sound into fewer bytes, hence the smaller limit for a failure part way.
  EXPECT_EQ(kqxWithFileLimit({"render", song, "-o", dir + "/out.flac"}, 16384, err), 1);
  EXPECT_NE(err.find("cannot write: file too large\n"), std::string::npos) << err;
  EXPECT_EQ(kqxWithFileLimit({"render", song, "--stems", dir + "/stems"}, 65536, err), 1);
  EXPECT_NE(err.find("cannot write: file too large\n"), std::string::npos) << err;
  // Both the outputs and the "stems" folder must be gone: a folder that the failed render created
  // is removed again.
  EXPECT_EQ(filesIn(dir), std::vector<std::string>{});

  // Stems into a folder that exists: it stays, empty.
  mkdir((dir + "/stems").c_str(), 0777);
  EXPECT_EQ(kqxWithFileLimit({"render", song, "--stems", dir + "/stems"}, 65536, err), 1);
  EXPECT_EQ(filesIn(dir + "/stems"), std::vector<std::string>{});
  // Clears the folder away so that the listing after the next render holds out.wav alone and the
  // last render has to create "stems" anew. rmdir works here because the folder is empty.
  rmdir((dir + "/stems").c_str());

  // Without the limit: the output and nothing beside it.
  EXPECT_EQ(kqxWithFileLimit({"render", song, "-o", dir + "/out.wav"}, RLIM_INFINITY, err), 0)
      << err;
  EXPECT_EQ(filesIn(dir), std::vector<std::string>{"out.wav"});
  EXPECT_GT(decode(dir + "/out.wav").info.frames, 0);
  EXPECT_EQ(kqxWithFileLimit({"render", song, "--stems", dir + "/stems"}, RLIM_INFINITY, err), 0)
      << err;
  // The song has notes on one channel, so there is one stem beside the mix.
  EXPECT_EQ(filesIn(dir + "/stems"), (std::vector<std::string>{"01-channel.wav", "mix.wav"}));
}

TEST(KqxOutput, AnInterruptedRenderLeavesNothing) {
  const std::string song = writeFile("interrupted.kqx", writeModule(toneSong()));
  const std::string dir = freshDir("interrupted");
  const std::string errPath = tempPath("interrupted_stderr.txt");
  // An hour of output: it is still rendering when the signal comes.
  const pid_t child =
      startKqxProcess({"render", song, "-o", dir + "/out.wav", "--duration", "3600000"}, errPath);
  // The handler is in place before the temporary file is created.
  std::vector<std::string> files;
  // Waits up to 20000 * 0.5 ms, about 10 seconds plus the listing time, for the temporary file. A
  // signal sent before it appears could hit a process that does not handle it yet, and the exit
  // status would differ.
  for (int i = 0; i < 20000 && (files = filesIn(dir)).empty(); ++i) usleep(500);
  ASSERT_EQ(files.size(), 1u);
  // Until it is complete the output lives under a hidden name in the same folder, built from the
  // final name with a leading dot and ".part" at the end.
  EXPECT_EQ(files[0].rfind(".out.wav.", 0), 0u) << files[0];
  EXPECT_TRUE(files[0].ends_with(".part")) << files[0];
  kill(child, SIGINT);
  // 130 is 128 plus the number of SIGINT, 2, as shells report an interrupted command.
  EXPECT_EQ(waitForKqxProcess(child), 130);
  EXPECT_EQ(textOf(errPath), "kqx: interrupted; nothing written\n");
  EXPECT_EQ(filesIn(dir), std::vector<std::string>{});
}

TEST(KqxOutput, ClampedSamplesAndAStartPastTheEndAreWarnedAbout) {
  const std::string song = writeFile("loud.kqx", writeModule(toneSong()));
  const std::string wav = tempPath("loud.wav");
  // The control case: at the default volume nothing reaches the clamp, so stderr must stay empty.
  const KqxRun quiet = kqx({"render", "--force", song, "-o", wav, "--duration", "1000"});
  ASSERT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");

  const KqxRun loud =
      kqx({"render", "--force", song, "-o", wav, "--duration", "1000", "--volume", "40"});
  ASSERT_EQ(loud.status, 0) << loud.err;
  // The count is the samples the conversion held at its clamp.
  const Decoded d = decode(wav);
  // The 16-bit conversion holds samples at 32600 and -32600, not at the limits of the type, so
  // these two values are counted in the file itself and compared with the number in the warning.
  const auto atClamp = std::count_if(d.samples.begin(), d.samples.end(),
                                     [](std::int16_t v) { return v == 32600 || v == -32600; });
  ASSERT_GT(atClamp, 0);
  // 88200 is one second of 44100 frames with two samples each. The share is printed with two
  // significant digits: 4410 clamped samples would read "5 %".
  EXPECT_EQ(
      loud.err, "kqx: " + wav + ": " + std::to_string(atClamp) + " of 88200 samples (" + [&] {
        char p[16];
        std::snprintf(p, sizeof p, "%.2g", 100.0 * double(atClamp) / 88200);
        return std::string(p);
      }() + " %) clamped at full scale; a lower --volume avoids it\n");
  // Resampled and 24-bit output count their own clamps.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--rate", "48000"}, {"--format", "s24"}}) {
    std::vector<std::string> args = {"render",     "--force", song,       "-o", wav,
                                     "--duration", "1000",    "--volume", "40"};
    args.insert(args.end(), extra.begin(), extra.end());
    const KqxRun run = kqx(args);
    EXPECT_EQ(run.status, 0);
    // No number is compared here, because another rate or sample width changes how many samples
    // reach the clamp.
    EXPECT_NE(run.err.find("clamped at full scale"), std::string::npos) << extra[0] << run.err;
  }

  struct Case {
    std::vector<std::string> extra;
    std::string says;  // "" for no warning
  };
  // 1000 ms still lies within the song. A start at 999999 ms lies past its end, and with a repeat
  // the wording changes, since the later pass still plays.
  const Case cases[] = {
      {{"--from", "1000"}, ""},
      {{"--from", "999999"}, "nothing plays\n"},
      {{"--from", "999999", "--repeat", "2"}, "the first pass plays nothing\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", "--force", song, "-o", wav, "--tail", "100"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const KqxRun run = kqx(args);
    EXPECT_EQ(run.status, 0);
    if (c.says.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find("--from 999999 is past the song's end ("), std::string::npos)
          << run.err;
      EXPECT_TRUE(run.err.ends_with(c.says)) << run.err;
    }
  }
}

// A MIDI file of two notes on channel 1 and one on channel 16 (the speech voice without texts,
// so the importer moves it and warns).
std::vector<std::uint8_t> smallMidi() {
  // Each event is a delta time, a status, a note and a velocity. Notes 60 and 64 start at tick 0
  // and end at 96 (0x60); note 67 on channel 1 runs from 96 to 192; FF 2F 00 ends the track.
  const std::vector<std::uint8_t> track = {
      0x00, 0x90, 60,   100,  0x00, 0x9F, 64,   100,  0x60, 0x80, 60,   0,    0x00, 0x8F,
      64,   0,    0x00, 0x90, 67,   100,  0x60, 0x80, 67,   0,    0x00, 0xFF, 0x2F, 0};
  // The header says format 0, one track and 96 ticks per quarter. The track length is written into
  // the last of its four bytes alone, so the track must stay below 256 bytes; it has 28.
  std::vector<std::uint8_t> smf = {
      'M', 'T', 'h', 'd', 0,   0,   0,   6, 0, 0, 0,
      1,   0,   96,  'M', 'T', 'r', 'k', 0, 0, 0, std::uint8_t(track.size())};
  smf.insert(smf.end(), track.begin(), track.end());
  return smf;
}

// Importing first and rendering the result must equal rendering the MIDI file directly, down to
// the bytes of the WAV and the text of the warnings.
TEST(KqxMidiSongs, AMidiFileIsImportedWhereverASongIsRead) {
  const std::string mid = writeFile("song.mid", smallMidi());
  const std::string kqxPath = tempPath("song_imported.kqx");
  const KqxRun imported = kqx({"import-midi", mid, "-o", kqxPath, "--force"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  ASSERT_FALSE(imported.err.empty());  // channel 16 moved

  const std::string fromKqx = tempPath("song_kqx.wav"), fromMid = tempPath("song_mid.wav");
  ASSERT_EQ(kqx({"render", "--force", kqxPath, "-o", fromKqx}).status, 0);
  const KqxRun direct = kqx({"render", "--force", mid, "-o", fromMid});
  ASSERT_EQ(direct.status, 0) << direct.err;
  EXPECT_EQ(direct.err, imported.err);
  EXPECT_EQ(readFile(fromMid), readFile(fromKqx));
  const KqxRun piped = kqx({"render", "-", "-o", "-", "--format", "raw"}, smallMidi());
  ASSERT_EQ(piped.status, 0) << piped.err;
  // Raw output is the samples alone, so it is shorter than the WAV file by its 44-byte header.
  EXPECT_EQ(piped.out.size() + 44, readFile(fromKqx).size());
  const KqxRun info = kqx({"info", mid, "--json"});
  ASSERT_EQ(info.status, 0) << info.err;
  // Channel 1 plays two notes, and each is stored as a start and an end: 4 events, 2 of them
  // starts.
  EXPECT_NE(info.out.find("{\"notes\":4,\"noteOns\":2,"), std::string::npos) << info.out;

  // --bank: the bank's own global effects, here a neutral set instead of the default's.
  Bank bank = defaultBank();
  bank.globalParams = neutralGlobalParams();
  // If the default bank were neutral already, both banks would sound alike and the inequality
  // further down could not hold.
  ASSERT_NE(bank.globalParams, defaultBank().globalParams);
  // The MIDI file has no program change, so its notes play program 0; renaming that entry's
  // instrument makes it visible in the stem names.
  bank.instruments.at(std::size_t(bank.generalMidi[0])).name = "My Own Piano";
  const std::string bankPath = tempPath("neutral_bank.json");
  {
    const std::string json = bankToJson(bank);
    writeFile("neutral_bank.json", std::vector<std::uint8_t>(json.begin(), json.end()));
  }
  const std::string withBank = tempPath("song_bank.kqx"), bankWav = tempPath("song_bank.wav");
  ASSERT_EQ(kqx({"import-midi", mid, "-o", withBank, "--force", "--bank", bankPath}).status, 0);
  // This overwrites the earlier render in fromKqx, while fromMid still holds the one with the
  // default bank for the comparison below.
  ASSERT_EQ(kqx({"render", "--force", withBank, "-o", fromKqx}).status, 0);
  ASSERT_EQ(kqx({"render", "--force", mid, "-o", bankWav, "--bank", bankPath}).status, 0);
  EXPECT_EQ(readFile(bankWav), readFile(fromKqx));
  EXPECT_NE(readFile(bankWav), readFile(fromMid));
  EXPECT_EQ(kqx({"render", "--force", mid, "-o", bankWav, "--bank", "/nonexistent.json"}).status,
            1);
  // The stems are named from that bank too.
  const std::string stems = freshDir("bank_stems");
  ASSERT_EQ(kqx({"render", mid, "--stems", stems, "--bank", bankPath, "--tail", "0"}).status, 0);
  const std::vector<std::string> names = filesIn(stems);
  // The stem's name is the channel number and the instrument name with its spaces turned into
  // hyphens.
  EXPECT_NE(std::find(names.begin(), names.end(), "01-My-Own-Piano.wav"), names.end())
      << testing::PrintToString(names);
}

TEST(KqxMidiSongs, ImportWarningsComeOncePerFile) {
  const std::string mid = writeFile("twice.mid", smallMidi());
  std::ostringstream err;
  std::vector<std::uint8_t> first, second;
  std::string reason;
  // readSong takes no bank argument; the bank is set beforehand through this call, and null
  // selects none of the test's own.
  setSongBank(nullptr);
  ASSERT_TRUE(readSong(mid, first, reason, err));
  const std::string once = err.str();
  // Without a first warning the comparison after the second read would pass for no reason.
  ASSERT_NE(once.find("kqx: " + mid + ": "), std::string::npos);
  ASSERT_TRUE(readSong(mid, second, reason, err));
  EXPECT_EQ(err.str(), once);
  EXPECT_EQ(first, second);
}

// Several songs at once on several threads: each file what a render of that song alone writes,
// a bad song failing alone, and names that would collide refused before anything renders.
TEST(KqxBatch, SongsRenderOnSeveralThreadsEachAsAlone) {
  Song other = toneSong();
  // The start and the end of the first beat both move to 45, because an end at the old pitch would
  // not match the note that is sounding.
  other.channels[0].notes[0].note = 45;
  other.channels[0].notes[1].note = 45;
  const std::string a = writeFile("batch_a.kqx", writeModule(toneSong()));
  const std::string b = writeFile("batch_b.kqx", writeModule(other));
  const std::string mid = writeFile("batch_c.mid", smallMidi());
  const std::string bad = writeFile("batch_bad.kqx", {1, 2, 3});
  const std::string dir = freshDir("batch") + "/out";  // created by the batch
  // Where the batch writes a song: the song's name with the format's extension.
  const auto outputOf = [&](const std::string& song, const char* extension) {
    // For example, kqx_batch_a.kqx becomes kqx_batch_a.wav in the output folder.
    return dir + "/" + std::filesystem::path(song).stem().string() + extension;
  };

  // The bad song stands second, so the songs behind it show that a failure does not stop the
  // batch. The exit status is still 1.
  const KqxRun run = kqx({"render", a, bad, b, mid, "--out-dir", dir, "-j", "2", "--tail", "500"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("kqx: " + bad + ": not a kqx module: "), std::string::npos) << run.err;
  EXPECT_TRUE(run.err.ends_with("kqx: 1 of 4 songs failed: " + bad + "\n")) << run.err;
  EXPECT_EQ(filesIn(dir),
            (std::vector<std::string>{"kqx_batch_a.wav", "kqx_batch_b.wav", "kqx_batch_c.wav"}));
  for (const std::string& song : {a, b, mid}) {
    const std::string alone = tempPath("batch_alone.wav");
    // The tail must match the batch's 500 ms, or the files would differ in length.
    ASSERT_EQ(kqx({"render", "--force", song, "-o", alone, "--tail", "500"}).status, 0);
    EXPECT_EQ(readFile(outputOf(song, ".wav")), readFile(alone)) << song;
  }
  // Guards against two threads writing the same song under two names.
  EXPECT_NE(readFile(outputOf(a, ".wav")), readFile(outputOf(b, ".wav")));

  // Existing outputs need --force; another format is another extension; -v names the files.
  const KqxRun again = kqx({"render", a, b, "--out-dir", dir});
  EXPECT_EQ(again.status, 1);
  // Both existing files are reported in the order of the songs, so the first refusal does not hide
  // the second.
  EXPECT_EQ(again.err, "kqx: " + outputOf(a, ".wav") + ": exists (--force overwrites it)\nkqx: " +
                           outputOf(b, ".wav") + ": exists (--force overwrites it)\n");
  // No --force is needed: the .flac names do not exist yet, although the .wav files do.
  const KqxRun flac =
      kqx({"render", a, b, "--out-dir", dir, "--format", "flac", "-v", "--tail", "0"});
  EXPECT_EQ(flac.status, 0) << flac.err;
  EXPECT_NE(flac.err.find("kqx: " + outputOf(b, ".flac") + "\n"), std::string::npos) << flac.err;
  EXPECT_GT(decode(outputOf(a, ".flac")).info.frames, 0);

  // One base name twice: refused before anything is written, the folder not even made.
  const std::string otherDir = tempPath("batch_collide");
  std::filesystem::remove_all(otherDir);
  std::filesystem::create_directory(tempPath("batch_sub"));
  // It differs from the first song in folder and extension, but the output name keeps just the
  // stem, so both lead to kqx_batch_a.wav.
  const std::string twin = tempPath("batch_sub/kqx_batch_a.mid");
  std::filesystem::copy_file(mid, twin, std::filesystem::copy_options::overwrite_existing);
  const KqxRun collide = kqx({"render", a, twin, "--out-dir", otherDir});
  EXPECT_EQ(collide.status, 1);
  EXPECT_EQ(collide.err, "kqx: " + a + " and " + twin + " would both be written to " + otherDir +
                             "/kqx_batch_a.wav; nothing rendered\n");
  EXPECT_FALSE(std::filesystem::exists(otherDir));
}

TEST(KqxBatch, AnInterruptedBatchLeavesOnlyWhatFinished) {
  const std::string song = writeFile("batch_long.kqx", writeModule(toneSong()));
  const std::string dir = freshDir("batch_interrupted");
  const std::string errPath = tempPath("batch_interrupted_stderr.txt");
  const pid_t child = startKqxProcess(
      {"render", song, "--out-dir", dir, "-j", "2", "--duration", "3600000"}, errPath);
  std::vector<std::string> files;
  // As with a single render, the temporary file is the sign that the signal can be sent; one song
  // makes one such file, even with two jobs.
  for (int i = 0; i < 20000 && (files = filesIn(dir)).empty(); ++i) usleep(500);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].ends_with(".part")) << files[0];
  kill(child, SIGINT);
  EXPECT_EQ(waitForKqxProcess(child), 130);
  EXPECT_EQ(textOf(errPath), "kqx: interrupted; the songs not finished were not written\n");
  // The only song was still rendering, so nothing may remain.
  EXPECT_EQ(filesIn(dir), std::vector<std::string>{});
}

TEST(KqxImport, StdinStdoutAndAnExistingOutputNeedsForce) {
  const std::string mid = writeFile("pipe.mid", smallMidi());
  const std::string out = tempPath("pipe.kqx");
  // An output left by an earlier run would make the first import, which has no --force, fail.
  unlink(out.c_str());
  ASSERT_EQ(kqx({"import-midi", mid, "-o", out}).status, 0);
  const std::vector<std::uint8_t> module = readFile(out);
  ASSERT_FALSE(module.empty());

  const KqxRun piped = kqx({"import-midi", "-", "-o", "-"}, smallMidi());
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(std::vector<std::uint8_t>(piped.out.begin(), piped.out.end()), module);
  // A "-" must mean the standard streams and must not create a file of that name in the working
  // directory.
  EXPECT_FALSE(std::ifstream("-").good());

  writeFile("pipe.kqx", {1, 2, 3});
  const KqxRun refused = kqx({"import-midi", mid, "-o", out});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "kqx: " + out + ": exists (--force overwrites it)\n");
  // A refusal has to leave the old content as it was, which the three bytes show; with --force the
  // complete module replaces them.
  EXPECT_EQ(readFile(out), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(kqx({"import-midi", mid, "-o", out, "--force"}).status, 0);
  EXPECT_EQ(readFile(out), module);
}

}  // namespace
}  // namespace kqx
