// What the C library reports of a song, against `kqx info --json`: the JSON text itself, and each
// single reading against its field.
#include <gtest/gtest.h>
#include <kqx/kqx.h>

#include <nlohmann/json.hpp>

#include "tests/capi/api_song.h"
#include "tests/fixtures/feature_tour_song.h"
#include "tests/fixtures/golden_songs.h"
#include "tests/fixtures/run_kqx.h"

namespace kqx {
namespace {

TEST(ApiInfo, ReadingsAreWhatInfoPrints) {
  const std::string path = writeSongFile("api_info", featureTourSong());
  const KqxRun info = kqx({"info", path, "--json"});
  ASSERT_EQ(info.status, 0) << info.err;
  test::ApiSong owned = test::loadFile(path);
  kqx_song* song = owned.get();
  ASSERT_NE(song, nullptr);
  EXPECT_EQ(std::string(kqx_info_json(song)) + "\n", info.out);

  const nlohmann::json json = nlohmann::json::parse(info.out);
  EXPECT_EQ(kqx_length_ms(song), json["lengthMs"]);
  EXPECT_EQ(kqx_time_division(song), json["timeDivision"]);
  std::int32_t maxTime = 0;
  EXPECT_EQ(kqx_max_time(song, &maxTime), KQX_OK);
  EXPECT_EQ(maxTime, json["maxTime"]);
  EXPECT_EQ(kqx_global_params_size(song), json["globalParamsSize"]);
  EXPECT_EQ(kqx_patch_map_size(song), json["patchMapSize"]);

  ASSERT_EQ(kqx_tempo_change_count(song), std::int32_t(json["tempoChanges"].size()));
  ASSERT_GE(kqx_tempo_change_count(song), 3);
  for (std::int32_t k = 0; k < kqx_tempo_change_count(song); ++k) {
    std::uint64_t tick = 0;
    std::int32_t tempo = 0;
    EXPECT_EQ(kqx_tempo_change(song, k, &tick, &tempo), KQX_OK);
    EXPECT_EQ(tick, json["tempoChanges"][std::size_t(k)]["tick"]);
    EXPECT_EQ(tempo, json["tempoChanges"][std::size_t(k)]["microsecondsPerBeat"]);
  }
  for (int c = 0; c < 16; ++c) {
    SCOPED_TRACE(c);
    const nlohmann::json& channel = json["channels"][std::size_t(c)];
    EXPECT_EQ(kqx_channel_note_count(song, c), channel["noteOns"]);
    const std::int32_t count = kqx_channel_programs(song, c, nullptr, 0);
    ASSERT_EQ(count, std::int32_t(channel["programs"].size()));
    std::vector<std::int32_t> programs(std::size_t(count) + 1, -7);
    // One slot short: the rest is left alone.
    if (count > 0) {
      EXPECT_EQ(kqx_channel_programs(song, c, programs.data(), count - 1), count);
      EXPECT_EQ(programs[std::size_t(count - 1)], -7);
    }
    EXPECT_EQ(kqx_channel_programs(song, c, programs.data(), count + 1), count);
    for (std::int32_t i = 0; i < count; ++i)
      EXPECT_EQ(programs[std::size_t(i)], channel["programs"][std::size_t(i)]);
  }
  const nlohmann::json& texts = json["speechTexts"];
  ASSERT_EQ(kqx_speech_text_count(song), std::int32_t(texts.size()));
  ASSERT_GE(texts.size(), 3u);
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const char* text = kqx_speech_text(song, std::int32_t(k));
    if (texts[k].is_null())
      EXPECT_EQ(text, nullptr);
    else
      EXPECT_EQ(std::string(text), texts[k].get<std::string>());  // ASCII texts: the same bytes
  }
}

}  // namespace
}  // namespace kqx
