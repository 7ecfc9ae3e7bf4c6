// Loudness: the meter against the level cases of EBU Tech 3341 and 3342 and a known true peak,
// `kqx info --loudness`, `kqx render --normalize` measured again in the file it wrote, and the
// ReplayGain tags read back with TagLib.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <taglib/flacfile.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "player/module_writer.h"
#include "tests/fixtures/run_kqx.h"
#include "tests/fixtures/short_song.h"
#include "tests/tools/test_files.h"
#include "tools/loudness_meter.h"
#include "tools/render_job.h"
#include "tools/track_gain_tags.h"

namespace kqx {
namespace {

// Checks the loudness meter on generated tones, then uses that same meter to judge what the
// commands report and write. A written file is decoded with libsndfile to float frames and
// measured again, so a JSON value, a normalization target or a tag is held against what the file
// contains. The command tests share a fixture with a song file and an emptied directory for each
// test. Most targets are derived from what the info command reports for the song, so they follow
// the fixture if its level changes.
struct Tone {
  double dbfs;  // peak level of the 1 kHz sine on both channels
  double seconds;
};

// Joins the tones into interleaved stereo with the same value on both sides. Every tone starts at
// phase 0, and the lengths used here hold whole cycles of 1 kHz, so the joins have no jump that
// would add energy of its own.
std::vector<float> tones(const std::vector<Tone>& parts, int rate) {
  std::vector<float> frames;
  for (const Tone& t : parts) {
    // From decibels to linear amplitude: 0 dBFS is 1.0 and -20 dBFS is 0.1.
    const double amplitude = std::pow(10.0, t.dbfs / 20.0);
    const auto n = std::size_t(std::lround(t.seconds * rate));
    for (std::size_t i = 0; i < n; ++i) {
      const auto v =
          float(amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * double(i) / rate));
      frames.push_back(v);
      frames.push_back(v);
    }
  }
  return frames;
}

// Expects interleaved stereo: the meter is given the number of frames, half the number of values.
// A caller that passes fewer extras must not rely on the fields those extras fill.
Loudness measure(const std::vector<float>& frames, int rate,
                 unsigned extras = kMeterRange | kMeterTruePeak) {
  LoudnessMeter meter(rate, extras);
  EXPECT_TRUE(meter.ok());
  meter.addFloat(frames.data(), frames.size() / 2);
  return meter.result();
}

TEST(LoudnessMeter, ReadsTheToneCasesOfTheStandardTests) {
  struct Case {
    std::vector<Tone> tones;
    std::optional<double> lufs, rangeLu;  // nullopt: not stated
  };
  // Quiet outer tones must fall to the gates and leave -23. The fifth case averages power instead:
  // 40 s at 0.00251 and 20.1 s at 0.01 over 60.1 s make about 0.00502, which is -23 dB. The last
  // three state the range, the distance between their two levels.
  const Case cases[] = {
      {{{-23, 20}}, -23.0, {}},
      {{{-33, 20}}, -33.0, {}},
      {{{-36, 10}, {-23, 60}, {-36, 10}}, -23.0, {}},
      {{{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, -23.0, {}},
      {{{-26, 20}, {-20, 20.1}, {-26, 20}}, -23.0, {}},
      {{{-20, 20}, {-30, 20}}, {}, 10.0},
      {{{-20, 20}, {-15, 20}}, {}, 5.0},
      {{{-40, 20}, {-20, 20}}, {}, 20.0},
  };
  // The meter's weighting filter depends on the sample rate, so the cases run at both.
  for (const int rate : {44100, 48000}) {
    for (const Case& c : cases) {
      const Loudness l = measure(tones(c.tones, rate), rate, kMeterRange);
      const std::string what = std::to_string(rate) + " Hz, " + std::to_string(c.tones.size()) +
                               " tones from " + std::to_string(c.tones[0].dbfs) + " dBFS";
      if (c.lufs) {
        EXPECT_NEAR(l.integratedLufs, *c.lufs, 0.1) << what;
      }
      if (c.rangeLu) {
        EXPECT_NEAR(l.rangeLu, *c.rangeLu, 1.0) << what;
      }
    }
  }
  // Nothing above the absolute gate: no integrated loudness at all.
  EXPECT_EQ(measure(tones({{-80, 5}}, 48000), 48000, 0).integratedLufs, -HUGE_VAL);
}

TEST(LoudnessMeter, FindsThePeakBetweenSamples) {
  // A sine at a quarter of the rate, its peaks midway between samples: the samples reach only
  // cos(45 degrees) of its amplitude. At 1 kHz the samples catch the peak.
  struct Case {
    double frequency;
    // The true peak is in decibels, the sample peak a linear amplitude.
    double truePeakDbtp, samplePeak;
  };
  const double amplitude = 0.5;
  // An amplitude of 0.5 is 20 * log10(0.5) = -6.02 dB. At 11025 Hz the samples get no higher than
  // 0.5 * 0.7071 = 0.354, so a meter that looked at samples alone would read about -9 dB.
  const Case cases[] = {{11025.0, -6.02, amplitude * std::sqrt(0.5)}, {1000.0, -6.02, amplitude}};
  for (const Case& c : cases) {
    const int rate = 44100;
    std::vector<float> frames;
    for (int i = 0; i < rate; ++i) {
      // The offset of 45 degrees puts the samples of the 11025 Hz sine at 45, 135, 225 and 315
      // degrees, as far from its peaks as they can be.
      const double phase = 2.0 * std::numbers::pi * c.frequency * i / rate + std::numbers::pi / 4;
      frames.push_back(float(amplitude * std::sin(phase)));
      frames.push_back(float(-amplitude * std::sin(phase)));
    }
    const Loudness l = measure(frames, rate);
    // Tech 3341's tolerance for true peak: +0.2 / -0.4 dB.
    EXPECT_GT(l.truePeakDbtp, c.truePeakDbtp - 0.4) << c.frequency;
    EXPECT_LT(l.truePeakDbtp, c.truePeakDbtp + 0.2) << c.frequency;
    EXPECT_NEAR(l.samplePeak, c.samplePeak, 1e-3) << c.frequency;
  }
}

// A file read back with libsndfile as float frames.
struct Decoded {
  // Rate 0 with no frames stands for a file that could not be opened.
  int rate = 0;
  std::vector<float> frames;
};

Decoded decode(const std::string& path) {
  Decoded d;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  // Fails quietly, so callers have to notice the empty result themselves.
  if (f == nullptr) return d;
  d.rate = info.samplerate;
  d.frames.resize(std::size_t(info.frames) * 2);
  // Cut to the frames really read; after a short read the rest would otherwise count as silence.
  d.frames.resize(std::size_t(sf_readf_float(f, d.frames.data(), info.frames)) * 2);
  sf_close(f);
  return d;
}

Loudness measureFile(const std::string& path) {
  const Decoded d = decode(path);
  EXPECT_FALSE(d.frames.empty()) << path;
  return measure(d.frames, d.rate);
}

class LoudnessKqx : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    songPath = writeFile("loud_" + test + ".kqx", writeModule(shortSong()));
    dir = tempPath("loud_" + test);
    // Leftovers of an earlier run must go: the renders here do not pass --force and would refuse
    // to overwrite them.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
  }
  // The song's loudness as `kqx info --loudness --json` gives it.
  nlohmann::json infoLoudness(const std::string& path) {
    // Without --loudness the JSON has no such key, and the lookup below would give null.
    const KqxRun run = kqx({"info", path, "--json", "--loudness"});
    EXPECT_EQ(run.status, 0) << run.err;
    return nlohmann::json::parse(run.out)["loudness"];
  }
  std::string songPath, dir;
};

TEST_F(LoudnessKqx, InfoMeasuresWhatRenderWrites) {
  const std::string wav = dir + "/plain.wav";
  // Float output keeps 16-bit rounding out of the comparison.
  ASSERT_EQ(kqx({"render", songPath, "-o", wav, "--format", "f32"}).status, 0);
  const Loudness written = measureFile(wav);
  const nlohmann::json l = infoLoudness(songPath);
  ASSERT_TRUE(l["integratedLufs"].is_number()) << l;
  EXPECT_NEAR(l["integratedLufs"].get<double>(), written.integratedLufs, 0.01);
  EXPECT_NEAR(l["rangeLu"].get<double>(), written.rangeLu, 0.01);
  EXPECT_NEAR(l["truePeakDbtp"].get<double>(), written.truePeakDbtp, 0.01);

  const KqxRun text = kqx({"info", songPath, "--loudness"});
  // The "-" is the minus sign of the number, so this also checks that a negative value is printed.
  EXPECT_NE(text.out.find("loudness:       -"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" LUFS integrated, "), std::string::npos) << text.out;
  const KqxRun plain = kqx({"info", songPath, "--json"});
  EXPECT_FALSE(nlohmann::json::parse(plain.out).contains("loudness"));
  EXPECT_EQ(kqx({"info", songPath}).out.find("loudness"), std::string::npos);

  // A song with no notes has no integrated loudness to give.
  Song empty = shortSong();
  for (ChannelSong& c : empty.channels) c.notes.clear();
  const nlohmann::json silent = infoLoudness(writeFile("loud_silent.kqx", writeModule(empty)));
  // JSON has no way to write minus infinity, so silence is reported as null.
  EXPECT_TRUE(silent["integratedLufs"].is_null()) << silent;
  const KqxRun silentText = kqx({"info", tempPath("loud_silent.kqx"), "--loudness"});
  EXPECT_NE(silentText.out.find("loudness:       silent\n"), std::string::npos) << silentText.out;
}

TEST_F(LoudnessKqx, NormalizeReachesTheTargetInTheWrittenFile) {
  // At half the volume the song has room under -1 dBTP to be made louder. The gain scales the
  // peak exactly, the loudness nearly (the gate at -70 LUFS stays where it is).
  const nlohmann::json l = infoLoudness(songPath);
  const double halfDb = 20.0 * std::log10(0.5);
  const double lufs = l["integratedLufs"].get<double>() + halfDb;
  // How far the half-volume render can be raised before its true peak meets the limit. With a
  // limit of -1 and a full-volume peak of -3 dBTP, the peak is at -9.02 and the headroom 8.02 dB.
  const double headroom = kMaxNormalizedPeak - (l["truePeakDbtp"].get<double>() + halfDb);
  ASSERT_GT(headroom, 1.0) << "the fixture is too loud to be raised";
  struct Case {
    const char* name;
    const char* format;
    double target;
  };
  // Both directions are covered: the quiet targets turn the render down, the loud ones bring its
  // peak to half a decibel under the limit.
  const Case cases[] = {{"quiet.wav", "s16", lufs - 8.0},
                        {"loud.wav", "s16", lufs + headroom - 0.5},
                        {"quiet.flac", "s16", lufs - 8.0},
                        {"loud.flac", "s24", lufs + headroom - 0.5},
                        {"f32.wav", "f32", lufs - 3.0}};
  for (const Case& c : cases) {
    const std::string out = dir + "/" + c.name;
    const KqxRun run = kqx({"render", songPath, "-o", out, "--format", c.format, "--volume", "0.5",
                            "--normalize", std::to_string(c.target)});
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_NEAR(measureFile(out).integratedLufs, c.target, 0.1) << c.name;
  }
}

// `scaled` holds the frames of `plain` times `gain`, and as many.
void expectScaled(const std::string& plain, const std::string& scaled, double gain) {
  // If neither file can be decoded the sizes agree at 0, and the count of sounding samples at the
  // end is what fails.
  const Decoded a = decode(plain), b = decode(scaled);
  ASSERT_EQ(a.frames.size(), b.frames.size()) << scaled;
  std::size_t sounding = 0;
  for (std::size_t i = 0; i < a.frames.size(); ++i) {
    const double expected = double(a.frames[i]) * gain;
    // The fixed part of the tolerance serves samples near 0, the relative part the louder ones:
    // 0.5 may be off by 6e-6.
    ASSERT_NEAR(double(b.frames[i]), expected, 1e-6 + 1e-5 * std::fabs(expected)) << scaled << i;
    sounding += a.frames[i] != 0.0f;
  }
  // More than a quarter of the samples must be non-zero, or two silent files would pass as scaled
  // copies.
  EXPECT_GT(sounding, a.frames.size() / 4) << plain;
}

// The same length too: the tail is the plain render's, not the longer one a louder render takes.
TEST_F(LoudnessKqx, NormalizeIsThePlainRenderTimesOneGain) {
  const std::string plain = dir + "/plain.wav", scaled = dir + "/scaled.wav";
  ASSERT_EQ(kqx({"render", songPath, "-o", plain, "--format", "f32", "--volume", "0.5"}).status, 0);
  // The target is 10 LU below the song at full volume, while the plain render is already 6.02 dB
  // down, which leaves a gain of about -3.98 dB, or 0.63.
  const double target = infoLoudness(songPath)["integratedLufs"].get<double>() - 10.0;
  ASSERT_EQ(kqx({"render", songPath, "-o", scaled, "--format", "f32", "--volume", "0.5",
                 "--normalize", std::to_string(target)})
                .status,
            0);
  // The gain is worked out from the plain file as measured, not taken from the tool.
  const double gain = std::pow(10.0, (target - measureFile(plain).integratedLufs) / 20.0);
  expectScaled(plain, scaled, gain);
}

TEST_F(LoudnessKqx, NormalizeRefusesAPeakAboveMinusOneUnlessAllowed) {
  const nlohmann::json l = infoLoudness(songPath);
  const double lufs = l["integratedLufs"], peak = l["truePeakDbtp"];
  // 1 dB more than -1 dBTP allows.
  const std::string target = std::to_string(lufs + (kMaxNormalizedPeak - peak) + 1.0);
  const std::string out = dir + "/loud.wav";
  const KqxRun refused = kqx({"render", songPath, "-o", out, "--normalize", target});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
  EXPECT_NE(refused.err.find("--allow-clip"), std::string::npos) << refused.err;
  // A refusal must leave no partial or temporary file in the output directory.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  // The stems are refused for the mix's peak, and their directory goes with them.
  const std::string stems = dir + "/stems";
  EXPECT_EQ(kqx({"render", songPath, "--stems", stems, "--normalize", target}).status, 1);
  EXPECT_FALSE(std::filesystem::exists(stems));

  // Float samples have room above full scale, so clamping cannot pull the result away from the
  // target.
  const KqxRun allowed = kqx(
      {"render", songPath, "-o", out, "--format", "f32", "--normalize", target, "--allow-clip"});
  ASSERT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_NEAR(measureFile(out).integratedLufs, std::stod(target), 0.1);
}

TEST_F(LoudnessKqx, EachFileOfABatchIsNormalizedOnItsOwn) {
  // Two songs of different loudness both reach the target.
  Song quiet = shortSong();
  // Halving leaves velocity 0 at 0, so note offs stay note offs, while 100 becomes 50. A velocity
  // of 1 would turn into a note off.
  for (ChannelSong& c : quiet.channels)
    for (NoteRecord& note : c.notes) note.velocity = std::uint8_t(note.velocity / 2);
  const std::string quietPath = writeFile("batch_a.kqx", writeModule(quiet));
  const std::string loudPath = writeFile("batch_b.kqx", writeModule(shortSong()));
  // Below the quieter song, so that reaching it means a cut and not a boost that the peak limit
  // could refuse.
  const double target = infoLoudness(quietPath)["integratedLufs"].get<double>() - 6.0;
  const std::string out = dir + "/batch";
  const KqxRun run =
      kqx({"render", quietPath, loudPath, "--out-dir", out, "--normalize", std::to_string(target)});
  ASSERT_EQ(run.status, 0) << run.err;
  // A batch names its files after the inputs; the kqx_ prefix comes from the temp file helper.
  for (const char* name : {"/kqx_batch_a.wav", "/kqx_batch_b.wav"})
    EXPECT_NEAR(measureFile(out + name).integratedLufs, target, 0.1) << name;
}

TEST_F(LoudnessKqx, StemsTakeTheMixGain) {
  const std::string plain = dir + "/plain", scaled = dir + "/scaled";
  ASSERT_EQ(kqx({"render", songPath, "--stems", plain, "--format", "f32"}).status, 0);
  const double target = infoLoudness(songPath)["integratedLufs"].get<double>() - 5.0;
  ASSERT_EQ(kqx({"render", songPath, "--stems", scaled, "--format", "f32", "--normalize",
                 std::to_string(target)})
                .status,
            0);
  // The target applies to the mix. The stems are not brought to it one by one, which would upset
  // their balance.
  EXPECT_NEAR(measureFile(scaled + "/mix.wav").integratedLufs, target, 0.1);
  // Every file is the plain one times the gain the mix took.
  const double gain =
      std::pow(10.0, (target - measureFile(plain + "/mix.wav").integratedLufs) / 20.0);
  std::size_t files = 0;
  // The order of a directory walk is unspecified, so files are paired by name.
  for (const auto& entry : std::filesystem::directory_iterator(plain)) {
    expectScaled(entry.path(), scaled + "/" + entry.path().filename().string(), gain);
    ++files;
  }
  // The mix and at least two stems, so an almost empty directory does not pass.
  EXPECT_GT(files, 2u);
}

// The Xiph comment's value of `key`, "" when absent.
std::string field(const TagLib::Ogg::XiphComment* comment, const char* key) {
  // TagLib returns null for a file that has no Xiph comment.
  if (comment == nullptr) return "";
  const auto& map = comment->fieldListMap();
  const auto it = map.find(key);
  return it == map.end() || it->second.isEmpty() ? "" : it->second.front().to8Bit();
}

struct Tags {
  // An absent tag is an empty string.
  std::string gain, peak, r128;
};

// A container that is neither Flac nor Vorbis is opened as Opus. The comment belongs to the open
// TagLib file, so its values are copied into Tags before that file goes out of scope.
Tags readTags(const std::string& path, Container container) {
  auto read = [](const TagLib::Ogg::XiphComment* c) {
    return Tags{field(c, "REPLAYGAIN_TRACK_GAIN"), field(c, "REPLAYGAIN_TRACK_PEAK"),
                field(c, "R128_TRACK_GAIN")};
  };
  if (container == Container::Flac) {
    TagLib::FLAC::File file(path.c_str());
    return read(file.xiphComment());
  }
  if (container == Container::Vorbis) {
    TagLib::Ogg::Vorbis::File file(path.c_str());
    return read(file.tag());
  }
  TagLib::Ogg::Opus::File file(path.c_str());
  return read(file.tag());
}

TEST_F(LoudnessKqx, TagsDescribeTheFileAsWritten) {
  struct Case {
    const char* name;
    Container container;
    std::vector<std::string> options;
    double tolerance;  // LU between the tag and the decoded file: the lossy codecs move it
  };
  // Volume and normalization change what is written, and the tags must follow the result and not
  // the song.
  const Case cases[] = {
      {"a.flac", Container::Flac, {}, 0.05},
      {"b.flac", Container::Flac, {"--volume", "0.25"}, 0.05},
      {"c.ogg", Container::Vorbis, {}, 0.3},
      {"d.opus", Container::Opus, {}, 0.3},
      {"e.flac", Container::Flac, {"--normalize", "-20"}, 0.05},
  };
  // A batch tags file after file in one process: no descriptor may stay open.
  auto openDescriptors = [] {
    // The walk itself holds a descriptor open, but it does so in both counts and cancels out.
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
  };
  const auto descriptors = openDescriptors();
  for (const Case& c : cases) {
    const std::string out = dir + "/" + c.name;
    std::vector<std::string> args = {"render", songPath, "-o", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const KqxRun run = kqx(args);
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    const Tags tags = readTags(out, c.container);
    const Loudness decoded = measureFile(out);
    if (c.container == Container::Opus) {
      // Q7.8 against -23 LUFS, and no ReplayGain tags beside it.
      ASSERT_FALSE(tags.r128.empty()) << c.name;
      // The tag counts in steps of 1/256 dB: for a file at -18 LUFS it is -1280, which is -5 dB
      // and so -23 + 18.
      EXPECT_NEAR(std::stod(tags.r128) / 256.0, -23.0 - decoded.integratedLufs, c.tolerance)
          << tags.r128;
      EXPECT_EQ(tags.gain, "") << c.name;
      EXPECT_EQ(tags.peak, "") << c.name;
      continue;
    }
    ASSERT_TRUE(tags.gain.ends_with(" dB")) << c.name << ": " << tags.gain;
    // ReplayGain refers to -18 LUFS, so a file at -14.79 gets -3.21; stod stops before the " dB".
    EXPECT_NEAR(std::stod(tags.gain), -18.0 - decoded.integratedLufs, c.tolerance) << c.name;
    // The peak is a linear amplitude, so the tolerance is a tenth of the one in LU: 0.005 for
    // FLAC, 0.03 for Vorbis.
    EXPECT_NEAR(std::stod(tags.peak), decoded.samplePeak, c.tolerance / 10.0) << c.name;
    EXPECT_EQ(tags.r128, "") << c.name;
  }
  EXPECT_EQ(openDescriptors(), descriptors);
  // The same tags on a FLAC stream to stdout.
  const KqxRun piped = kqx({"render", songPath, "-o", "-", "--format", "flac"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  const std::string copy =
      writeFile("loud_piped.flac", std::vector<std::uint8_t>(piped.out.begin(), piped.out.end()));
  // The gain strings are compared as text, so the stream must carry the same rounded value as the
  // file.
  EXPECT_EQ(readTags(copy, Container::Flac).gain, readTags(dir + "/a.flac", Container::Flac).gain);
  // WAV files carry none.
  ASSERT_EQ(kqx({"render", songPath, "-o", dir + "/f.wav"}).status, 0);
  const std::vector<std::uint8_t> wav = readFile(dir + "/f.wav");
  EXPECT_EQ(
      std::search(wav.begin(), wav.end(), std::begin("REPLAYGAIN"), std::end("REPLAYGAIN") - 1),
      wav.end());
}

TEST(TrackGainTags, TextAndQ78Gain) {
  struct Case {
    double lufs;
    const char* replayGain;
    int r128;
  };
  // For -14.79 LUFS the text is -18 + 14.79 = -3.21, and the Opus value (-23 + 14.79) * 256 =
  // -2101.76, rounded to -2102. At -200 that value would be 45312, beyond a signed 16-bit number,
  // and stops at 32767, while the text goes on to 182.00.
  const Case cases[] = {{-14.79, "-3.21 dB", -2102},
                        {-18.0, "0.00 dB", -1280},
                        {-23.0, "5.00 dB", 0},
                        {-30.5, "12.50 dB", 1920},
                        {-200.0, "182.00 dB", 32767}};
  for (const Case& c : cases) {
    EXPECT_EQ(replayGainText(c.lufs), c.replayGain) << c.lufs;
    EXPECT_EQ(opusR128Gain(c.lufs), c.r128) << c.lufs;
  }
}

}  // namespace
}  // namespace kqx
