// kqxdec driven through GStreamer's API as an application drives it: seeks checked against
// `kqx render --from`, segment looping, seeking while paused, positions during playback, bad
// files, refused seeks, a hammer of state changes and seeks from other threads, and the
// streaming threads in an audio host's floating-point modes.
// The plug-in comes from GST_PLUGIN_PATH (a build without sanitizers, or one built with the
// same sanitizer as this program, with GST_REGISTRY_FORK=no).
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <kqx/kqx.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/host_fp_modes.h"

namespace {

std::string envOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

const std::string kSong = envOr("KQX_GST_SONG", KQX_BINARY_DIR "/songs/demo.kqx");
const std::string kTool = envOr("KQX_GST_KQX", KQX_BINARY_DIR "/kqx");
constexpr int kRate = 44100;

std::string tempPath(const std::string& name) {
  return ::testing::TempDir() + "kqxdec_" + name;
}

std::vector<char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// `kqx render SONG --from MS --format FORMAT` (s16 or f32), its raw bytes, run once each.
const std::vector<char>& toolBytes(int fromMs, const std::string& format) {
  static std::map<std::pair<int, std::string>, std::vector<char>> cache;
  auto found = cache.find({fromMs, format});
  if (found != cache.end()) return found->second;
  const std::string out = tempPath("tool.raw");
  const std::string command = "'" + kTool + "' render '" + kSong + "' -o '" + out +
                              "' --force --format " + format + " --from " + std::to_string(fromMs) +
                              " 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return cache.emplace(std::make_pair(fromMs, format), readFile(out)).first->second;
}

// The same as 16-bit samples.
const std::vector<gint16>& toolRender(int fromMs) {
  static std::map<int, std::vector<gint16>> cache;
  auto found = cache.find(fromMs);
  if (found != cache.end()) return found->second;
  const std::vector<char>& bytes = toolBytes(fromMs, "s16");
  std::vector<gint16> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return cache.emplace(fromMs, std::move(samples)).first->second;
}

// A pipeline of filesrc ! kqxdec ! S16LE (or `format`) ! appsink, and what the application
// sees of it.
class Pipeline {
 public:
  explicit Pipeline(const std::string& path, const std::string& sinkOptions = "sync=false",
                    const std::string& decoderOptions = "", const std::string& format = "S16LE") {
    GError* error = nullptr;
    const std::string description = "filesrc name=src ! kqxdec name=dec " + decoderOptions +
                                    " ! audio/x-raw,format=" + format + " ! appsink name=sink " +
                                    sinkOptions;
    pipeline_ = gst_parse_launch(description.c_str(), &error);
    if (error != nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline_), "src");
    g_object_set(src, "location", path.c_str(), nullptr);
    gst_object_unref(src);
    sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
    decoder_ = gst_bin_get_by_name(GST_BIN(pipeline_), "dec");
    bus_ = gst_element_get_bus(pipeline_);
  }
  ~Pipeline() {
    EXPECT_NE(gst_element_set_state(pipeline_, GST_STATE_NULL), GST_STATE_CHANGE_FAILURE);
    gst_object_unref(bus_);
    gst_object_unref(decoder_);
    gst_object_unref(sink_);
    gst_object_unref(pipeline_);
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  GstElement* element() const { return pipeline_; }
  GstElement* decoder() const { return decoder_; }
  GstElement* sink() const { return sink_; }
  GstBus* bus() const { return bus_; }

  // Sets the state and waits for it (prerolled, for PAUSED and PLAYING).
  bool to(GstState state) {
    if (gst_element_set_state(pipeline_, state) == GST_STATE_CHANGE_FAILURE) return false;
    return gst_element_get_state(pipeline_, nullptr, nullptr, 10 * GST_SECOND) ==
           GST_STATE_CHANGE_SUCCESS;
  }

  bool seek(GstSeekFlags flags, gint64 start, gint64 stop = -1, double rate = 1.0) {
    return gst_element_seek(pipeline_, rate, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, start,
                            stop < 0 ? GST_SEEK_TYPE_NONE : GST_SEEK_TYPE_SET, stop);
  }

  // The next buffer's sample; null at the end or after 10 s.
  GstSample* pull() { return gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 10 * GST_SECOND); }

  // Up to `frames` frames (fewer at the end), and the first buffer's timestamp.
  std::vector<gint16> frames(std::size_t frames, GstClockTime* firstPts = nullptr,
                             GstClockTime* firstRunningTime = nullptr) {
    std::vector<gint16> samples;
    while (samples.size() < 2 * frames) {
      GstSample* sample = pull();
      if (sample == nullptr) break;
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      if (samples.empty()) {
        if (firstPts != nullptr) *firstPts = GST_BUFFER_PTS(buffer);
        if (firstRunningTime != nullptr) {
          *firstRunningTime = gst_segment_to_running_time(gst_sample_get_segment(sample),
                                                          GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
        }
      }
      // Copied by GStreamer, which handed the buffer over under its own (GLib) locks.
      const std::size_t at = samples.size();
      samples.resize(at + gst_buffer_get_size(buffer) / 2);
      gst_buffer_extract(buffer, 0, samples.data() + at, 2 * (samples.size() - at));
      gst_sample_unref(sample);
    }
    if (samples.size() > 2 * frames) samples.resize(2 * frames);
    return samples;
  }

  // Every byte up to the end of the stream.
  std::vector<char> bytes() {
    std::vector<char> out;
    while (GstSample* sample = pull()) {
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      const std::size_t at = out.size();
      out.resize(at + gst_buffer_get_size(buffer));
      gst_buffer_extract(buffer, 0, out.data() + at, out.size() - at);
      gst_sample_unref(sample);
    }
    return out;
  }

  // The next message of one of `types` on the bus, or null after `timeout`.
  GstMessage* wait(GstMessageType types, GstClockTime timeout = 10 * GST_SECOND) {
    return gst_bus_timed_pop_filtered(bus_, timeout, types);
  }

 private:
  GstElement* pipeline_ = nullptr;
  GstElement* sink_ = nullptr;
  GstElement* decoder_ = nullptr;
  GstBus* bus_ = nullptr;
};

const auto kFlushAccurate = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);

TEST(KqxDec, AccurateSeeksStartAtTheTargetWithTheToolsSamples) {
  Pipeline pipeline(kSong);
  ASSERT_TRUE(pipeline.to(GST_STATE_PLAYING));
  // Inside the song, at a note's chase, near its end and in the tail after it (56721 ms).
  for (int ms : {12340, 0, 30000, 56000, 60000, 1000}) {
    SCOPED_TRACE(ms);
    ASSERT_TRUE(pipeline.seek(kFlushAccurate, gint64(ms) * GST_MSECOND));
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    const std::vector<gint16> got = pipeline.frames(kRate, &pts);
    EXPECT_EQ(pts, GstClockTime(ms) * GST_MSECOND);
    const std::vector<gint16>& tool = toolRender(ms);
    const std::size_t n = std::min(got.size(), tool.size());
    ASSERT_GT(n, 0u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + std::ptrdiff_t(n), tool.begin()));
    if (tool.size() < 2 * std::size_t(kRate)) {
      EXPECT_EQ(got.size(), tool.size());
    }
  }
}

TEST(KqxDec, SegmentSeekLoopsWithSegmentDoneAndNoGap) {
  Pipeline pipeline(kSong);
  ASSERT_TRUE(pipeline.to(GST_STATE_PLAYING));
  const gint64 start = 2 * GST_SECOND, stop = 3 * GST_SECOND;
  const auto segment = GstSeekFlags(kFlushAccurate | GST_SEEK_FLAG_SEGMENT);
  ASSERT_TRUE(pipeline.seek(segment, start, stop));
  GstClockTime firstRunning = GST_CLOCK_TIME_NONE;
  const std::vector<gint16> first = pipeline.frames(kRate, nullptr, &firstRunning);
  EXPECT_EQ(first.size(), 2u * kRate);
  for (int loop = 0; loop < 2; ++loop) {
    SCOPED_TRACE(loop);
    GstMessage* done = pipeline.wait(GstMessageType(GST_MESSAGE_SEGMENT_DONE | GST_MESSAGE_ERROR));
    ASSERT_NE(done, nullptr);
    ASSERT_EQ(GST_MESSAGE_TYPE(done), GST_MESSAGE_SEGMENT_DONE);
    GstFormat format;
    gint64 position = 0;
    gst_message_parse_segment_done(done, &format, &position);
    gst_message_unref(done);
    EXPECT_EQ(position, stop);
    // The loop as an application makes it: a non-flushing segment seek back to the start.
    ASSERT_TRUE(
        pipeline.seek(GstSeekFlags(GST_SEEK_FLAG_SEGMENT | GST_SEEK_FLAG_ACCURATE), start, stop));
    GstClockTime running = GST_CLOCK_TIME_NONE;
    const std::vector<gint16> again = pipeline.frames(kRate, nullptr, &running);
    EXPECT_EQ(again, first);
    // Each pass follows the one before on the running time, without a gap.
    EXPECT_EQ(running, firstRunning + GstClockTime(loop + 1) * GST_SECOND);
  }
}

TEST(KqxDec, SeeksWhilePaused) {
  Pipeline pipeline(kSong);
  ASSERT_TRUE(pipeline.to(GST_STATE_PAUSED));
  for (int ms : {20000, 5000}) {
    SCOPED_TRACE(ms);
    ASSERT_TRUE(pipeline.seek(kFlushAccurate, gint64(ms) * GST_MSECOND));
    ASSERT_EQ(gst_element_get_state(pipeline.element(), nullptr, nullptr, 10 * GST_SECOND),
              GST_STATE_CHANGE_SUCCESS);
    GstSample* preroll =
        gst_app_sink_try_pull_preroll(GST_APP_SINK(pipeline.sink()), 10 * GST_SECOND);
    ASSERT_NE(preroll, nullptr);
    EXPECT_EQ(GST_BUFFER_PTS(gst_sample_get_buffer(preroll)), GstClockTime(ms) * GST_MSECOND);
    gst_sample_unref(preroll);
    gint64 position = -1;
    ASSERT_TRUE(gst_element_query_position(pipeline.element(), GST_FORMAT_TIME, &position));
    EXPECT_EQ(position, gint64(ms) * gint64(GST_MSECOND));
  }
  // Playing on from the last seek gives the tool's samples from there.
  ASSERT_TRUE(pipeline.to(GST_STATE_PLAYING));
  const std::vector<gint16> got = pipeline.frames(kRate / 2);
  const std::vector<gint16>& tool = toolRender(5000);
  ASSERT_EQ(got.size(), std::size_t(kRate));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), tool.begin()));
}

// READY unloads the module: PAUSED again loads it anew and plays from its start, whatever was
// played or seeked before.
TEST(KqxDec, PlaysAgainFromReady) {
  Pipeline pipeline(kSong);
  const std::vector<gint16>& tool = toolRender(0);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(pipeline.to(GST_STATE_PLAYING));
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    const std::vector<gint16> got = pipeline.frames(kRate / 4, &pts);
    EXPECT_EQ(pts, 0u);
    ASSERT_EQ(got.size(), std::size_t(kRate / 2));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), tool.begin()));
    ASSERT_TRUE(pipeline.seek(kFlushAccurate, 40 * GST_SECOND));
    ASSERT_TRUE(pipeline.to(GST_STATE_READY));
  }
}

TEST(KqxDec, ReportsDurationAndMonotonicPositionsWhilePlaying) {
  Pipeline pipeline(kSong, "sync=true max-buffers=4 drop=true");
  ASSERT_TRUE(pipeline.to(GST_STATE_PLAYING));
  gint64 duration = -1;
  ASSERT_TRUE(gst_element_query_duration(pipeline.element(), GST_FORMAT_TIME, &duration));
  kqx_song* song = kqx_load_file(kSong.c_str(), nullptr);
  ASSERT_NE(song, nullptr);
  EXPECT_EQ(duration, gint64(kqx_length_ms(song)) * gint64(GST_MSECOND));
  kqx_free(song);

  std::vector<gint64> positions;
  for (int i = 0; i < 30; ++i) {
    gint64 position = -1;
    if (gst_element_query_position(pipeline.element(), GST_FORMAT_TIME, &position))
      positions.push_back(position);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  ASSERT_GE(positions.size(), 25u);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_GT(positions.back() - positions.front(), 500 * GST_MSECOND);
  EXPECT_LT(positions.back(), 5 * GST_SECOND);  // the clock's pace, not the decoder's
}

TEST(KqxDec, RefusesRatesOtherThanOne) {
  Pipeline pipeline(kSong);
  ASSERT_TRUE(pipeline.to(GST_STATE_PAUSED));
  EXPECT_FALSE(pipeline.seek(GST_SEEK_FLAG_FLUSH, GST_SECOND, -1, 2.0));
  EXPECT_FALSE(pipeline.seek(GST_SEEK_FLAG_FLUSH, GST_SECOND, -1, 0.5));
  EXPECT_TRUE(pipeline.seek(GST_SEEK_FLAG_FLUSH, GST_SECOND, -1, 1.0));
}

// A bad file ends in an ERROR naming the library's reason; the pipeline still goes to NULL.
TEST(KqxDec, BadFilesPostTheLibrarysReason) {
  const std::vector<char> song = readFile(kSong);
  std::vector<char> negativeCount(song.begin(), song.begin() + 64);
  negativeCount[8] = negativeCount[9] = negativeCount[10] = negativeCount[11] = '\xff';
  const std::string text = "This is a text file with a .kqx name, not a module.\n";
  struct Case {
    const char* name;
    std::vector<char> bytes;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"text", {text.begin(), text.end()}},
      {"truncated", {song.begin(), song.begin() + std::ptrdiff_t(song.size() / 2)}},
      {"header only", {song.begin(), song.begin() + 12}},
      {"negative tempo count", negativeCount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kqx_load_memory(c.bytes.data(), c.bytes.size(), nullptr);
    const std::string reason = kqx_error_message();
    ASSERT_FALSE(reason.empty());
    const std::string path = tempPath("bad.kqx");
    writeFile(path, c.bytes);
    Pipeline pipeline(path);
    gst_element_set_state(pipeline.element(), GST_STATE_PLAYING);
    GstMessage* message = pipeline.wait(GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(GST_MESSAGE_TYPE(message), GST_MESSAGE_ERROR);
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    EXPECT_EQ(std::string(error->message), reason);
    EXPECT_EQ(GST_MESSAGE_SRC(message), GST_OBJECT(pipeline.decoder()));
    g_error_free(error);
    gst_message_unref(message);
  }
}

TEST(KqxDec, RefusesAModuleOverTheSizeCap) {
  Pipeline pipeline(kSong, "sync=false", "max-size=100");
  gst_element_set_state(pipeline.element(), GST_STATE_PLAYING);
  GstMessage* message = pipeline.wait(GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
  ASSERT_NE(message, nullptr);
  ASSERT_EQ(GST_MESSAGE_TYPE(message), GST_MESSAGE_ERROR);
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  EXPECT_NE(std::string(error->message).find("larger than 100 bytes"), std::string::npos)
      << error->message;
  g_error_free(error);
  gst_message_unref(message);
}

// Random state changes on one thread, seeks and property changes on two others, while it
// plays; then it must still play to the end. Run under ThreadSanitizer too.
TEST(KqxDec, ThreadHammerOfStatesSeeksAndProperties) {
  Pipeline pipeline(kSong, "sync=true max-buffers=2 drop=true");
  ASSERT_TRUE(pipeline.to(GST_STATE_PLAYING));
  std::atomic<bool> stop{false};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  std::thread states([&] {
    std::mt19937 random(1);
    const GstState choices[] = {GST_STATE_PLAYING, GST_STATE_PAUSED, GST_STATE_READY,
                                GST_STATE_NULL};
    while (std::chrono::steady_clock::now() < deadline) {
      gst_element_set_state(pipeline.element(), choices[random() % 4]);
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
    }
    stop = true;
  });
  // Flushing seeks only: a non-flushing one waits for the streaming thread, which a paused sink
  // holds until PLAYING, and the seek holds the pipeline's state lock meanwhile (in GStreamer
  // a paused pipeline is seeked with FLUSH).
  std::thread seeks([&] {
    std::mt19937 random(2);
    while (!stop) {
      const auto flags = (random() % 2) != 0 ? kFlushAccurate : GstSeekFlags(GST_SEEK_FLAG_FLUSH);
      pipeline.seek(flags, gint64(random() % 70000) * gint64(GST_MSECOND));
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
    }
  });
  std::thread properties([&] {
    std::mt19937 random(3);
    while (!stop) {
      g_object_set(pipeline.decoder(), "mute-mask", guint(random() % 0x10000), "volume",
                   double(random() % 200) / 100.0, "seed", guint64(random()), nullptr);
      gint64 position = 0;
      gst_element_query_position(pipeline.element(), GST_FORMAT_TIME, &position);
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 10));
    }
  });
  states.join();
  seeks.join();
  properties.join();

  // Still a working element: from READY (where it unloads the module), the tool's samples.
  ASSERT_TRUE(pipeline.to(GST_STATE_READY));
  g_object_set(pipeline.sink(), "sync", FALSE, "drop", FALSE, "max-buffers", 0u, nullptr);
  g_object_set(pipeline.decoder(), "mute-mask", 0u, "volume", 1.0, "seed", guint64(0x5EED),
               nullptr);
  gst_bus_set_flushing(pipeline.bus(), TRUE);
  gst_bus_set_flushing(pipeline.bus(), FALSE);
  ASSERT_TRUE(pipeline.to(GST_STATE_PLAYING));
  const std::vector<gint16>& tool = toolRender(0);
  const std::vector<gint16> got = pipeline.frames(2 * kRate);
  ASSERT_EQ(got.size(), 4u * kRate);
  const auto mismatch = std::mismatch(got.begin(), got.end(), tool.begin());
  EXPECT_TRUE(mismatch.first == got.end())
      << "first difference at sample " << (mismatch.first - got.begin());
}

// The floating-point mode an audio host leaves on its threads, set on each streaming thread of
// the pipeline as it starts (a sync handler of STREAM_STATUS ENTER runs on the new thread before
// its task does), so the module loads and renders under it. A probe on kqxdec's src pad reads
// the mode back on the thread that rendered each buffer, after the render.
struct ModeWatch {
  void (*enter)() = nullptr;
  GstElement* decoder = nullptr;
  std::mutex mutex;
  std::map<std::thread::id, kqx::test::FpRegisters> entered;  // each thread's mode as set
  std::set<std::thread::id> decoderThreads;                   // those of kqxdec's tasks
  int buffers = 0;
  int elsewhere = 0;  // buffers rendered on a thread other than kqxdec's entered ones
  int changed = 0;    // buffers after whose render the thread's mode was not the one set
};

GstBusSyncReply onStreamStatus(GstBus*, GstMessage* message, gpointer data) {
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_STREAM_STATUS) return GST_BUS_PASS;
  ModeWatch& watch = *static_cast<ModeWatch*>(data);
  GstStreamStatusType type;
  GstElement* owner = nullptr;
  gst_message_parse_stream_status(message, &type, &owner);
  if (type == GST_STREAM_STATUS_TYPE_ENTER) {
    watch.enter();
    const kqx::test::FpRegisters now = kqx::test::fpRegisters();
    std::lock_guard<std::mutex> lock(watch.mutex);
    watch.entered[std::this_thread::get_id()] = now;
    if (owner == watch.decoder) watch.decoderThreads.insert(std::this_thread::get_id());
  } else if (type == GST_STREAM_STATUS_TYPE_LEAVE) {
    std::fesetenv(FE_DFL_ENV);  // the pool's threads serve later pipelines
  }
  return GST_BUS_PASS;
}

GstPadProbeReturn onDecodedBuffer(GstPad*, GstPadProbeInfo*, gpointer data) {
  ModeWatch& watch = *static_cast<ModeWatch*>(data);
  const kqx::test::FpRegisters now = kqx::test::fpRegisters();
  const std::thread::id thread = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(watch.mutex);
  ++watch.buffers;
  const auto found = watch.entered.find(thread);
  if (found == watch.entered.end() || watch.decoderThreads.count(thread) == 0)
    ++watch.elsewhere;
  else if (!(found->second == now))
    ++watch.changed;
  return GST_PAD_PROBE_OK;
}

class KqxDecHostFpMode : public ::testing::TestWithParam<kqx::test::HostFpMode> {};

// The whole demo as floats, the format in which a flushed subnormal or another rounding would
// show: the tool's bytes, no SIGFPE, and the streaming thread's mode as the host set it.
TEST_P(KqxDecHostFpMode, StreamingThreadsRenderTheToolsBitsAndKeepTheirMode) {
  const kqx::test::FpRegisters normal = kqx::test::fpRegisters();
  ModeWatch watch;
  watch.enter = GetParam().enter;
  Pipeline pipeline(kSong, "sync=false", "", "F32LE");
  watch.decoder = pipeline.decoder();
  gst_bus_set_sync_handler(pipeline.bus(), onStreamStatus, &watch, nullptr);
  GstPad* src = gst_element_get_static_pad(pipeline.decoder(), "src");
  gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, onDecodedBuffer, &watch, nullptr);
  gst_object_unref(src);

  ASSERT_TRUE(pipeline.to(GST_STATE_PLAYING));
  const std::vector<char> got = pipeline.bytes();
  const std::vector<char>& tool = toolBytes(0, "f32");
  ASSERT_GT(tool.size(), 0u);
  EXPECT_EQ(got.size(), tool.size());
  EXPECT_TRUE(got == tool) << "the samples differ from the tool's";

  std::lock_guard<std::mutex> lock(watch.mutex);
  ASSERT_FALSE(watch.decoderThreads.empty()) << "kqxdec's task never entered";
  for (const std::thread::id thread : watch.decoderThreads)
    EXPECT_NE(watch.entered[thread], normal) << "the mode was not set on kqxdec's thread";
  EXPECT_GT(watch.buffers, 1000);
  EXPECT_EQ(watch.elsewhere, 0);
  EXPECT_EQ(watch.changed, 0);
  EXPECT_EQ(kqx::test::fpRegisters(), normal);  // this thread's own mode was never touched
}

INSTANTIATE_TEST_SUITE_P(HostModes, KqxDecHostFpMode, ::testing::ValuesIn(kqx::test::kHostFpModes),
                         [](const auto& mode) { return std::string(mode.param.name); });

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  gst_deinit();
  return result;
}
