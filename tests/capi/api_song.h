// Helpers of the C library's tests: a song handle that frees itself, and whole renders as bytes.
#pragma once

#include <gtest/gtest.h>
#include <kqx/kqx.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kqx::test {

struct SongFree {
  void operator()(kqx_song* song) const { kqx_free(song); }
};
using ApiSong = std::unique_ptr<kqx_song, SongFree>;

inline ApiSong loadFile(const std::string& path) {
  int error = 1;
  ApiSong song(kqx_load_file(path.c_str(), &error));
  EXPECT_NE(song, nullptr) << path << ": " << kqx_error_message();
  EXPECT_EQ(error, KQX_OK);
  return song;
}

// Renders to the end in calls of the given frame counts, taken in turn; the samples' bytes.
template <typename Sample>
std::string renderToEnd(kqx_song* song, const std::vector<std::int64_t>& chunks = {4096}) {
  std::string out;
  std::vector<Sample> buffer;
  for (std::size_t call = 0;; ++call) {
    const std::int64_t want = chunks[call % chunks.size()];
    buffer.assign(2 * std::size_t(want), Sample{});
    std::int64_t got;
    if constexpr (sizeof(Sample) == 4)
      got = kqx_render_f32(song, buffer.data(), want);
    else
      got = kqx_render_s16(song, buffer.data(), want);
    EXPECT_GE(got, 0) << kqx_error_message();
    if (got < 0) break;
    EXPECT_EQ(kqx_ended(song), got < want ? 1 : 0);
    out.append(reinterpret_cast<const char*>(buffer.data()), 2 * std::size_t(got) * sizeof(Sample));
    if (got < want) break;
  }
  return out;
}

}  // namespace kqx::test
