// The golden songs through the C library: their samples, rendered in calls of awkward sizes, hash
// as `kqx render`'s do.
#include <gtest/gtest.h>
#include <kqx/kqx.h>

#include "tests/capi/api_song.h"
#include "tests/fixtures/golden_songs.h"

namespace kqx {
namespace {

class ApiGoldenRender : public ::testing::TestWithParam<GoldenSong> {};

TEST_P(ApiGoldenRender, SamplesHashAsTheToolsDo) {
  const GoldenSong& g = GetParam();
  const std::string path = g.path();
  const std::vector<std::int64_t> chunks = {1, 7, 333, 4096, 44100, 0, 100000};
  {
    test::ApiSong song = test::loadFile(path);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(fnv1a(test::renderToEnd<std::int16_t>(song.get(), chunks)), g.rawS16) << g.name;
  }
  {
    test::ApiSong song = test::loadFile(path);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(fnv1a(test::renderToEnd<float>(song.get(), chunks)), g.rawF32) << g.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Songs, ApiGoldenRender, ::testing::ValuesIn(kGoldenSongs),
                         [](const ::testing::TestParamInfo<GoldenSong>& param) {
                           std::string name = param.param.name;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

}  // namespace
}  // namespace kqx
