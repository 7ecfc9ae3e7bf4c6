// What the C library refuses and how: every kind of bad module with the reason `kqx info` gives
// for it, unreadable files, and the documented handling of null pointers, zero sizes and values
// out of range. And what it never does: print, start threads or touch signal handlers.
#include <dirent.h>
#include <gtest/gtest.h>
#include <kqx/kqx.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

#include "player/module_writer.h"
#include "tests/capi/api_song.h"
#include "tests/fixtures/run_kqx.h"
#include "tests/fixtures/short_song.h"

namespace kqx {
namespace {

using Bytes = std::vector<std::uint8_t>;

void setI32(Bytes& bytes, std::size_t at, std::int32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + std::size_t(i)] = std::uint8_t(std::uint32_t(value) >> 8 * i);
}

std::string writeFile(const std::string& name, const Bytes& bytes) {
  const std::string path = ::testing::TempDir() + "kqx_api_" + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// A module whose channel 3 holds one note: the offsets below follow from that layout.
Bytes oneNoteModule() {
  Song song;
  song.channels[3].notes = {{0, 60, 100}};
  return writeModule(song);
}

struct BadModule {
  const char* name;
  Bytes (*bytes)();
  const char* reason;  // after "not a kqx module: "
};

const BadModule kBadModules[] = {
    {"header_cut",
     [] {
       Bytes b = oneNoteModule();
       b.resize(11);
       return b;
     },
     "file too short for the header"},
    {"time_division",
     [] {
       Bytes b = oneNoteModule();
       setI32(b, 0, 0);
       return b;
     },
     "time division 0 out of range"},
    {"negative_count",
     [] {
       Bytes b = oneNoteModule();
       setI32(b, 24, -1);
       return b;
     },
     "channel 3 note count -1 is negative"},
    {"stream_past_end",
     [] {
       Bytes b = oneNoteModule();
       setI32(b, 24, 0x33333334);  // 5 bytes a record: wraps to 4 in 32 bits
       return b;
     },
     "channel 3 note stream runs past the end of the file"},
    {"truncated",
     [] {
       Bytes b = oneNoteModule();
       b.resize(b.size() / 2);
       return b;
     },
     nullptr},
    {"text",
     [] {
       const std::string text = "this is not a song, only some text that happens to be named kqx\n";
       return Bytes(text.begin(), text.end());
     },
     nullptr},
};

class ApiRefusesBadModules : public ::testing::TestWithParam<BadModule> {};

TEST_P(ApiRefusesBadModules, WithTheReasonInfoGives) {
  const BadModule& c = GetParam();
  const Bytes bytes = c.bytes();
  // An exactly sized heap copy, so that AddressSanitizer sees any read past the end.
  auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  int error = 0;
  EXPECT_EQ(kqx_load_memory(copy.get(), bytes.size(), &error), nullptr);
  EXPECT_EQ(error, KQX_ERROR_FORMAT);
  const std::string message = kqx_error_message();
  if (c.reason != nullptr) {
    EXPECT_EQ(message, std::string("not a kqx module: ") + c.reason);
  }
  const std::string path = writeFile(std::string(c.name) + ".kqx", bytes);
  const KqxRun info = kqx({"info", path});
  EXPECT_EQ(info.status, 1);
  EXPECT_EQ(info.err, "kqx: " + path + ": " + message + "\n");
  error = 0;
  EXPECT_EQ(kqx_load_file(path.c_str(), &error), nullptr);
  EXPECT_EQ(error, KQX_ERROR_FORMAT);
  EXPECT_EQ(kqx_error_message(), message);
}

INSTANTIATE_TEST_SUITE_P(Modules, ApiRefusesBadModules, ::testing::ValuesIn(kBadModules),
                         [](const ::testing::TestParamInfo<BadModule>& param) {
                           return std::string(param.param.name);
                         });

TEST(ApiRefusesFiles, WithTheSystemsReason) {
  const std::string dir = ::testing::TempDir();
  const std::string empty = writeFile("empty.kqx", {});
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {{dir + "kqx_api_missing.kqx", "cannot open: no such file or directory"},
                        {dir, "is a directory"},
                        {empty, "empty file"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int error = 0;
    EXPECT_EQ(kqx_load_file(c.path.c_str(), &error), nullptr);
    EXPECT_EQ(error, KQX_ERROR_READ);
    EXPECT_STREQ(kqx_error_message(), c.reason);
    EXPECT_EQ(kqx({"info", c.path}).err, "kqx: " + c.path + ": " + c.reason + "\n");
  }
  // The same bytes from memory: nothing, and too many.
  int error = 0;
  EXPECT_EQ(kqx_load_memory(nullptr, 0, &error), nullptr);
  EXPECT_EQ(error, KQX_ERROR_READ);
  EXPECT_STREQ(kqx_error_message(), "empty file");
  const std::uint8_t byte = 0;
  EXPECT_EQ(kqx_load_memory(&byte, std::size_t(1) << 40, &error), nullptr);  // never read
  EXPECT_EQ(error, KQX_ERROR_READ);
  EXPECT_STREQ(kqx_error_message(), "file too large");
}

TEST(ApiRefusesFiles, AMidiFileIsNamedAsOne) {
  std::ifstream in(KQX_SOURCE_DIR "/songs/demo.mid", std::ios::binary);
  const Bytes midi{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GT(midi.size(), 100u);
  int error = 0;
  EXPECT_EQ(kqx_load_memory(midi.data(), midi.size(), &error), nullptr);
  EXPECT_EQ(error, KQX_ERROR_FORMAT);
  EXPECT_NE(std::string(kqx_error_message()).find("Standard MIDI File"), std::string::npos);
}

TEST(ApiArguments, NullsZerosAndRangesAsDocumented) {
  EXPECT_EQ(kqx_load_memory(nullptr, 10, nullptr), nullptr);
  EXPECT_EQ(kqx_load_file(nullptr, nullptr), nullptr);
  EXPECT_STREQ(kqx_error_message(), "bad argument: path is NULL");
  kqx_free(nullptr);

  // Every function given no song refuses it.
  float f = 0;
  std::int16_t s = 0;
  std::int32_t programs[4];
  EXPECT_EQ(kqx_length_ms(nullptr), KQX_ERROR_ARGUMENT);
  std::int32_t ticks = 0;
  EXPECT_EQ(kqx_max_time(nullptr, &ticks), KQX_ERROR_ARGUMENT);
  EXPECT_EQ(kqx_tempo_change(nullptr, 0, nullptr, nullptr), KQX_ERROR_ARGUMENT);
  EXPECT_EQ(kqx_channel_programs(nullptr, 0, programs, 4), KQX_ERROR_ARGUMENT);
  EXPECT_EQ(kqx_info_json(nullptr), nullptr);
  EXPECT_EQ(kqx_speech_text(nullptr, 0), nullptr);
  EXPECT_EQ(kqx_render_f32(nullptr, &f, 1), KQX_ERROR_ARGUMENT);
  EXPECT_EQ(kqx_render_s16(nullptr, &s, 1), KQX_ERROR_ARGUMENT);
  EXPECT_EQ(kqx_seek_ms(nullptr, 0), KQX_ERROR_ARGUMENT);
  EXPECT_EQ(kqx_set_volume(nullptr, 1), KQX_ERROR_ARGUMENT);
  EXPECT_EQ(kqx_master_level(nullptr, &f, &f), KQX_ERROR_ARGUMENT);
  EXPECT_EQ(kqx_ended(nullptr), KQX_ERROR_ARGUMENT);

  const Bytes module = writeModule(shortSong());
  test::ApiSong owned(kqx_load_memory(module.data(), module.size(), nullptr));
  kqx_song* song = owned.get();
  ASSERT_NE(song, nullptr);
  // Values out of range are refused and change nothing.
  EXPECT_EQ(kqx_set_sample_rate(song, 7999), KQX_ERROR_ARGUMENT);
  EXPECT_EQ(kqx_set_sample_rate(song, 384001), KQX_ERROR_ARGUMENT);
  EXPECT_EQ(kqx_sample_rate(song), 44100);
  EXPECT_EQ(kqx_set_volume(song, -0.5f), KQX_ERROR_ARGUMENT);
  EXPECT_EQ(kqx_set_volume(song, 1000.5f), KQX_ERROR_ARGUMENT);
  EXPECT_EQ(kqx_set_volume(song, std::numeric_limits<float>::quiet_NaN()), KQX_ERROR_ARGUMENT);
  EXPECT_EQ(kqx_set_muted_channels(song, 0x10000), KQX_ERROR_ARGUMENT);
  EXPECT_EQ(kqx_muted_channels(song), 0);
  EXPECT_EQ(kqx_set_repeat(song, -1), KQX_ERROR_ARGUMENT);
  EXPECT_EQ(kqx_set_repeat(song, 10001), KQX_ERROR_ARGUMENT);
  EXPECT_EQ(kqx_set_tail_ms(song, -2), KQX_ERROR_ARGUMENT);
  EXPECT_EQ(kqx_seek_ms(song, -1), KQX_ERROR_ARGUMENT);
  EXPECT_EQ(kqx_channel_note_count(song, 16), KQX_ERROR_ARGUMENT);
  EXPECT_EQ(kqx_channel_level(song, -1, &f, &f), KQX_ERROR_ARGUMENT);
  EXPECT_EQ(kqx_tempo_change(song, kqx_tempo_change_count(song), nullptr, nullptr),
            KQX_ERROR_ARGUMENT);
  EXPECT_EQ(kqx_render_f32(song, nullptr, 1), KQX_ERROR_ARGUMENT);
  EXPECT_EQ(kqx_render_s16(song, &s, -1), KQX_ERROR_ARGUMENT);
  EXPECT_EQ(kqx_channel_programs(song, 0, nullptr, 1), KQX_ERROR_ARGUMENT);
  EXPECT_EQ(kqx_max_time(song, nullptr), KQX_ERROR_ARGUMENT);
  // What the header allows: no buffer for nothing, no pointers for readings not wanted.
  EXPECT_EQ(kqx_render_f32(song, nullptr, 0), 0);
  EXPECT_EQ(kqx_ended(song), 0);
  EXPECT_GE(kqx_channel_programs(song, 0, nullptr, 0), 0);
  EXPECT_EQ(kqx_master_level(song, nullptr, nullptr), KQX_OK);
  EXPECT_EQ(kqx_tempo_change(song, 0, nullptr, nullptr), KQX_OK);
  EXPECT_EQ(kqx_speech_text(song, -1), nullptr);
  EXPECT_EQ(kqx_speech_text(song, 1 << 20), nullptr);
  EXPECT_STREQ(kqx_error_name(KQX_ERROR_FORMAT), "not a kqx module");
  EXPECT_STREQ(kqx_error_name(12345), "unknown error");
}

int threadCount() {
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n;
}

// Loading, refusing and rendering print nothing on stdout or stderr, leave every signal's
// handler as it was and start no thread.
TEST(ApiManners, PrintsNothingStartsNoThreadTouchesNoSignal) {
  const Bytes module = writeModule(shortSong());
  const Bytes bad(module.begin(), module.begin() + 40);
  struct sigaction before[NSIG] = {};
  bool readable[NSIG] = {};  // the C library keeps a few for itself
  for (int sig = 1; sig < NSIG; ++sig) readable[sig] = sigaction(sig, nullptr, &before[sig]) == 0;
  const int threads = threadCount();
  const std::string captured = ::testing::TempDir() + "kqx_api_output.txt";
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = dup(1), savedErr = dup(2);
  {
    std::FILE* file = std::fopen(captured.c_str(), "w");
    dup2(fileno(file), 1);
    dup2(fileno(file), 2);
    std::fclose(file);
  }
  int threadsDuring = 0;
  {
    EXPECT_EQ(kqx_load_memory(bad.data(), bad.size(), nullptr), nullptr);
    EXPECT_EQ(kqx_load_file("/nonexistent/kqx/song.kqx", nullptr), nullptr);
    test::ApiSong song(kqx_load_memory(module.data(), module.size(), nullptr));
    kqx_set_sample_rate(song.get(), 22050);
    std::vector<float> frames(2 * 20000);
    kqx_render_f32(song.get(), frames.data(), 20000);
    threadsDuring = threadCount();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  std::ifstream in(captured);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "");
  EXPECT_EQ(threadsDuring, threads);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!readable[sig]) continue;
    struct sigaction now = {};
    sigaction(sig, nullptr, &now);
    EXPECT_EQ(now.sa_handler, before[sig].sa_handler) << "signal " << sig;
  }
}

}  // namespace
}  // namespace kqx
