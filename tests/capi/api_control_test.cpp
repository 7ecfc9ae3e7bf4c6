// The C library's controls against their `kqx render` counterparts: a seek against --from, the
// passes against --repeat, the mute mask against --mute and --solo, and the seed, volume, tail
// and rate against theirs; each rendered both ways and compared byte for byte.
#include <gtest/gtest.h>
#include <kqx/kqx.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>

#include "player/module_writer.h"
#include "song/render_stream.h"
#include "tests/capi/api_song.h"
#include "tests/fixtures/feature_tour_song.h"
#include "tests/fixtures/golden_songs.h"
#include "tests/fixtures/run_kqx.h"
#include "tests/fixtures/short_song.h"

namespace kqx {
namespace {

const std::string& shortPath() {
  static const std::string path = writeSongFile("api_short", shortSong());
  return path;
}

const std::string& featurePath() {
  static const std::string path = writeSongFile("api_feature", featureTourSong());
  return path;
}

// `kqx render PATH ARGS` as raw samples (s16, or f32).
std::string cliRender(const std::string& path, std::vector<std::string> args, bool f32) {
  const std::string out = ::testing::TempDir() + "kqx_api_cli.raw";
  std::vector<std::string> all = {"render",           path, "-o", out, "--force", "--format",
                                  f32 ? "f32" : "s16"};
  all.insert(all.end(), args.begin(), args.end());
  const KqxRun run = kqx(all);
  EXPECT_EQ(run.status, 0) << run.err;
  std::ifstream in(out, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The API's render: to the end, or exactly `frames` frames.
std::string apiRender(kqx_song* song, bool f32, std::optional<std::int64_t> frames) {
  if (!frames)
    return f32 ? test::renderToEnd<float>(song, {777, 4096})
               : test::renderToEnd<std::int16_t>(song, {777, 4096});
  const std::size_t size = f32 ? 4 : 2;
  std::string out(2 * std::size_t(*frames) * size, '\0');
  const std::int64_t got =
      f32 ? kqx_render_f32(song, reinterpret_cast<float*>(out.data()), *frames)
          : kqx_render_s16(song, reinterpret_cast<std::int16_t*>(out.data()), *frames);
  EXPECT_EQ(got, *frames);
  return out;
}

struct ControlCase {
  const char* name;
  const std::string& (*path)();
  std::vector<std::string> cli;
  std::function<void(kqx_song*)> set;
  std::optional<std::int32_t> durationMs = std::nullopt;  // both renders stop there
  bool f32 = false;
};

class ApiControl : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ApiControl, RendersAsTheToolDoes) {
  const ControlCase& c = GetParam();
  test::ApiSong song = test::loadFile(c.path());
  ASSERT_NE(song, nullptr);
  c.set(song.get());
  std::vector<std::string> cli = c.cli;
  std::optional<std::int64_t> frames;
  if (c.durationMs) {
    cli.insert(cli.end(), {"--duration", std::to_string(*c.durationMs)});
    frames = framesForMs(*c.durationMs);
  }
  const std::string expected = cliRender(c.path(), cli, c.f32);
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(apiRender(song.get(), c.f32, frames) == expected)
      << c.name << ": " << expected.size() << " bytes expected";
}

const ControlCase kCases[] = {
    {"plain", shortPath, {}, [](kqx_song*) {}},
    {"seek", shortPath, {"--from", "1500"}, [](kqx_song* s) { kqx_seek_ms(s, 1500); }},
    {"seek_twice",
     shortPath,
     {"--from", "700"},
     [](kqx_song* s) {
       std::int16_t scratch[2 * 5000];
       kqx_render_s16(s, scratch, 5000);  // a seek after rendering starts over just the same
       kqx_seek_ms(s, 700);
     }},
    {"seek_past_end", shortPath, {"--from", "600000"}, [](kqx_song* s) { kqx_seek_ms(s, 600000); }},
    {"repeat", shortPath, {"--repeat", "3"}, [](kqx_song* s) { kqx_set_repeat(s, 3); }},
    {"seek_and_repeat",
     shortPath,
     {"--from", "800", "--repeat", "2"},
     [](kqx_song* s) {
       kqx_seek_ms(s, 800);
       kqx_set_repeat(s, 2);
     }},
    {"mute",
     shortPath,
     {"--mute", "1,3-5"},
     [](kqx_song* s) { kqx_set_muted_channels(s, 0b11101); }},
    {"solo",
     shortPath,
     {"--solo", "2"},
     [](kqx_song* s) { kqx_set_muted_channels(s, 0xFFFF & ~0b10u); }},
    {"seed",
     featurePath,
     {"--seed", "777"},
     [](kqx_song* s) {
       kqx_set_seed(s, 777);
       kqx_seek_ms(s, 0);
     },
     4000},
    {"volume_s16", shortPath, {"--volume", "0.3"}, [](kqx_song* s) { kqx_set_volume(s, 0.3f); }},
    {"volume_f32",
     shortPath,
     {"--volume", "0.3"},
     [](kqx_song* s) { kqx_set_volume(s, 0.3f); },
     std::nullopt,
     true},
    {"fixed_tail", shortPath, {"--tail", "250"}, [](kqx_song* s) { kqx_set_tail_ms(s, 250); }},
    {"rate_48000",
     shortPath,
     {"--rate", "48000"},
     [](kqx_song* s) { kqx_set_sample_rate(s, 48000); }},
    {"rate_11025_seek_f32",
     shortPath,
     {"--rate", "11025", "--from", "900"},
     [](kqx_song* s) {
       kqx_set_sample_rate(s, 11025);
       kqx_seek_ms(s, 900);
     },
     std::nullopt,
     true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ApiControl, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ControlCase>& param) {
                           return std::string(param.param.name);
                         });

// The seed case above would pass on a song that draws nothing: make sure this one does.
TEST(ApiControl, TheSeedChangesTheFeatureSong) {
  test::ApiSong a = test::loadFile(featurePath());
  test::ApiSong b = test::loadFile(featurePath());
  ASSERT_TRUE(a && b);
  kqx_set_seed(b.get(), 777);
  kqx_seek_ms(b.get(), 0);
  EXPECT_NE(apiRender(a.get(), false, 176400), apiRender(b.get(), false, 176400));
}

// Endless passes go on past where counted ones end; a count below the passes played ends the
// song with the current pass.
TEST(ApiControl, EndlessAndShortenedRepeats) {
  test::ApiSong song = test::loadFile(shortPath());
  ASSERT_NE(song, nullptr);
  const std::int64_t pass = framesForMs(kqx_length_ms(song.get()));
  kqx_set_repeat(song.get(), 0);
  std::vector<std::int16_t> buffer(2 * std::size_t(pass));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(kqx_render_s16(song.get(), buffer.data(), pass), pass);
  ASSERT_EQ(kqx_render_s16(song.get(), buffer.data(), pass / 2), pass / 2);
  EXPECT_EQ(kqx_ended(song.get()), 0);
  kqx_set_repeat(song.get(), 2);  // the fifth pass, half played, is the last
  std::int64_t rest = 0, got;
  while ((got = kqx_render_s16(song.get(), buffer.data(), pass)) > 0) rest += got;
  EXPECT_EQ(kqx_ended(song.get()), 1);
  EXPECT_GE(rest, pass - pass / 2 + 22050);  // the rest of it and at least the silent tail
  EXPECT_LE(rest, pass - pass / 2 + 30 * 44100);
}

TEST(ApiControl, PositionFollowsTheFramesReturned) {
  test::ApiSong song = test::loadFile(shortPath());
  ASSERT_NE(song, nullptr);
  for (const int rate : {44100, 48000}) {
    SCOPED_TRACE(rate);
    kqx_set_sample_rate(song.get(), rate);
    kqx_seek_ms(song.get(), 250);
    EXPECT_EQ(kqx_position_ms(song.get()), 250);
    std::vector<float> buffer(2 * std::size_t(rate));
    ASSERT_EQ(kqx_render_f32(song.get(), buffer.data(), rate / 2), rate / 2);
    EXPECT_NEAR(kqx_position_ms(song.get()), 750, rate == 44100 ? 0 : 2);
  }
}

// A seek to the largest time plays the tail from there; the position stays at that time instead
// of wrapping to a negative one.
TEST(ApiControl, PositionStopsAtTheLargestTime) {
  test::ApiSong song = test::loadFile(shortPath());
  ASSERT_NE(song, nullptr);
  ASSERT_EQ(kqx_seek_ms(song.get(), INT32_MAX), KQX_OK);
  std::vector<float> buffer(2 * 4410);
  ASSERT_EQ(kqx_render_f32(song.get(), buffer.data(), 4410), 4410);
  EXPECT_EQ(kqx_position_ms(song.get()), INT32_MAX);
}

}  // namespace
}  // namespace kqx
