// Songs on separate threads share nothing: two handles rendered at the same time each give the
// samples they give alone (run under ThreadSanitizer as well).
#include <gtest/gtest.h>
#include <kqx/kqx.h>

#include <thread>

#include "tests/capi/api_song.h"
#include "tests/fixtures/feature_tour_song.h"
#include "tests/fixtures/golden_songs.h"
#include "tests/fixtures/short_song.h"

namespace kqx {
namespace {

std::string renderSpan(const std::string& path, std::int32_t fromMs, int rate) {
  test::ApiSong song = test::loadFile(path);
  if (!song) return "";
  kqx_set_sample_rate(song.get(), rate);
  kqx_seek_ms(song.get(), fromMs);
  std::vector<std::int16_t> samples(2 * 3 * 44100);
  const std::int64_t n = kqx_render_s16(song.get(), samples.data(), 3 * 44100);
  return std::string(reinterpret_cast<const char*>(samples.data()), 4 * std::size_t(n));
}

TEST(ApiSongsThread, TwoSongsAtOnceRenderWhatEachRendersAlone) {
  std::string paths[2];
  const Song songs[2] = {featureTourSong(), shortSong()};
  for (int i = 0; i < 2; ++i) paths[i] = writeSongFile("api_thread" + std::to_string(i), songs[i]);
  const std::int32_t from[2] = {2000, 0};
  const int rates[2] = {44100, 32000};
  std::string alone[2], together[2];
  for (int i = 0; i < 2; ++i) alone[i] = renderSpan(paths[i], from[i], rates[i]);
  std::thread a([&] { together[0] = renderSpan(paths[0], from[0], rates[0]); });
  std::thread b([&] { together[1] = renderSpan(paths[1], from[1], rates[1]); });
  a.join();
  b.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_GT(alone[i].size(), 100000u);
    EXPECT_TRUE(together[i] == alone[i]) << "song " << i;
  }
}

}  // namespace
}  // namespace kqx
