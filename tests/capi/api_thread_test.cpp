// Songs on separate threads share nothing: handles rendered at the same time each give the
// samples they give alone, and so do four handles driven by random calls (run under
// ThreadSanitizer as well).
#include <gtest/gtest.h>
#include <kqx/kqx.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

// A random run of calls on one handle of `module`, drawn from `seed`: renders of both formats and
// any size, seeks anywhere (past the end too), volume, mute mask, seed, passes, tail, rate,
// refused calls and reloads. Everything the calls returned and rendered, as bytes, and the last
// refusal's message, which is the calling thread's own.
std::string randomCalls(const std::vector<char>& module, std::int32_t rate, std::uint32_t seed,
                        int calls) {
  std::mt19937 random(seed);
  const auto pick = [&](std::uint32_t n) { return random() % n; };
  std::string log;
  const auto note = [&log](auto value) {
    log.append(reinterpret_cast<const char*>(&value), sizeof value);
  };
  const auto load = [&] { return kqx_load_memory(module.data(), module.size(), nullptr); };
  kqx_seek_ms(nullptr, 0);  // the thread's last error is this one's from here on
  kqx_song* song = load();
  if (song == nullptr) return "cannot load";
  const std::int32_t rates[] = {rate, 44100, 48000};
  note(kqx_set_sample_rate(song, rate));
  const std::uint32_t length = std::uint32_t(kqx_length_ms(song));
  std::vector<float> floats;
  std::vector<std::int16_t> samples;
  for (int call = 0; call < calls; ++call) {
    switch (pick(12)) {
      case 0:
      case 1:
      case 2: {
        floats.assign(2 * (1 + pick(2000)), 0.0f);
        const std::int64_t n = kqx_render_f32(song, floats.data(), std::int64_t(floats.size() / 2));
        note(n);
        log.append(reinterpret_cast<const char*>(floats.data()), 8 * std::size_t(n));
        break;
      }
      case 3:
      case 4: {
        samples.assign(2 * pick(2000), 0);
        const std::int64_t n =
            kqx_render_s16(song, samples.data(), std::int64_t(samples.size() / 2));
        note(n);
        log.append(reinterpret_cast<const char*>(samples.data()), 4 * std::size_t(n));
        break;
      }
      case 5:
        note(kqx_seek_ms(song, std::int32_t(pick(length + 3000))));
        break;
      case 6:
        note(kqx_set_volume(song, float(pick(300)) / 100.0f));
        break;
      case 7:
        note(kqx_set_muted_channels(song, pick(4) == 0 ? 0u : pick(0x10000)));
        break;
      case 8:
        note(kqx_set_seed(song, random()));  // heard from the next seek
        break;
      case 9:
        note(kqx_set_repeat(song, std::int32_t(pick(4))));
        note(kqx_set_tail_ms(song, pick(3) == 0 ? -1 : std::int32_t(pick(1500))));
        break;
      case 10:
        note(kqx_set_sample_rate(song, rates[pick(3)]));
        break;
      default: {
        note(kqx_position_ms(song));
        note(kqx_ended(song));
        float left = 0.0f, right = 0.0f;
        note(kqx_master_level(song, &left, &right));
        note(left);
        note(right);
        note(kqx_channel_level(song, int(pick(16)), &left, &right));
        note(left);
        note(right);
        // This thread's last refusal, however many calls (and other threads' refusals) ago.
        log += kqx_error_message();
        if (pick(5) == 0) {
          kqx_free(song);
          song = load();
          if (song == nullptr) return log + "cannot load again";
          note(kqx_set_sample_rate(song, rate));
          break;
        }
        switch (pick(4)) {
          case 0:
            note(kqx_set_volume(song, -1.0f));
            break;
          case 1:
            note(kqx_seek_ms(song, -1));
            break;
          case 2:
            note(kqx_set_sample_rate(song, 7999));
            break;
          default:
            note(kqx_set_muted_channels(song, 0x10000));
            break;
        }
        break;
      }
    }
  }
  kqx_free(song);
  return log;
}

struct HammerCase {
  std::int32_t rate;
  std::uint32_t seed;
};

// Four handles, each on its own thread with its own song, rate and calls, started together: each
// thread's calls give the bytes they give when the same calls run alone.
TEST(ApiSongsThread, FourHandlesOfRandomCallsEachGiveWhatTheyGiveAlone) {
  constexpr int kCalls = 200;
  const HammerCase cases[4] = {{44100, 1}, {48000, 2}, {22050, 3}, {96000, 4}};
  std::vector<char> modules[4];
  for (int i = 0; i < 4; ++i) {
    std::ifstream in(kGoldenSongs[i].path(), std::ios::binary);
    modules[i].assign(std::istreambuf_iterator<char>(in), {});
    ASSERT_FALSE(modules[i].empty()) << kGoldenSongs[i].name;
  }
  std::string alone[4], together[4];
  for (int i = 0; i < 4; ++i)
    alone[i] = randomCalls(modules[i], cases[i].rate, cases[i].seed, kCalls);
  std::latch start(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      together[i] = randomCalls(modules[i], cases[i].rate, cases[i].seed, kCalls);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(kGoldenSongs[i].name);
    // Sound, not only silence and readings.
    EXPECT_GT(alone[i].size(), 300000u);
    EXPECT_LT(std::count(alone[i].begin(), alone[i].end(), '\0'),
              std::ptrdiff_t(alone[i].size() / 2));
    EXPECT_TRUE(together[i] == alone[i])
        << together[i].size() << " bytes against " << alone[i].size();
  }
}

}  // namespace
}  // namespace kqx
