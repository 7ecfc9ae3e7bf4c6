// Plays arbitrary bytes through appsrc ! kqxdec ! capsfilter ! appsink, one new pipeline per
// input, with the plug-in registered inside the process. Input layout:
//   0     bits 0-2: the caps downstream asks for (kCaps; some kqxdec cannot give)
//         bit 3: a flushing seek once prerolled; bit 4: a segment seek, looped once at its end;
//         bit 5: the seek has a stop; bit 6: the module comes in two buffers;
//         bit 7: max-size one byte less than the module
//   1-3   the seek's start in ms
//   4     the stop: (byte % 8 + 1) * 10 ms after the start
//   5     buffers pulled without a stop: byte % 4 + 1
//   then the module file
// Checks: 16-bit samples inside the clamp and float ones finite, no more frames after a seek
// than up to its stop, EOS or SEGMENT_DONE there, a failure posted as an ERROR message (never
// a stall), and the pipeline and the decoder finalized once released.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_check.h"

extern "C" void gst_plugin_kqx_register(void);

namespace {

constexpr std::size_t kControlBytes = 6;
constexpr const char* kTarget = "gst_fuzz";
constexpr GstClockTime kWait = 5 * GST_SECOND;
constexpr int kRate = 44100;
constexpr guint64 kFramesPerBuffer = 1024;  // what kqxdec hands out at a time
constexpr int kSampleClamp = 32600;

constexpr std::array<const char*, 8> kCaps = {
    "audio/x-raw",
    "audio/x-raw, format = (string) F32LE",
    "audio/x-raw, format = (string) S16LE",
    "audio/x-raw, format = (string) S16LE, rate = (int) 48000",  // not offered
    "audio/x-raw, format = (string) F32LE, channels = (int) 1",  // not offered
    "audio/x-raw, format = (string) S32LE",                      // not offered
    "audio/x-raw, format = (string) { S16LE, F32LE }",
    "audio/x-raw, rate = (int) 44100, channels = (int) 2",
};

[[noreturn]] void fail(const char* what, long long a = 0, long long b = 0) {
  kqx::fuzz::fail(kTarget, what, a, b);
}

// The format of a buffer's caps: F32LE (true) or S16LE, at 44100 Hz in stereo.
bool isFloat(GstCaps* caps) {
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  const char* format = gst_structure_get_string(s, "format");
  int rate = 0, channels = 0;
  gst_structure_get_int(s, "rate", &rate);
  gst_structure_get_int(s, "channels", &channels);
  if (format == nullptr || rate != kRate || channels != 2) fail("caps kqxdec does not offer");
  const bool f32 = std::strcmp(format, "F32LE") == 0;
  if (!f32 && std::strcmp(format, "S16LE") != 0) fail("a format kqxdec does not offer");
  return f32;
}

struct Run {
  GstElement* pipeline = nullptr;
  GstElement* source = nullptr;
  GstElement* decoder = nullptr;
  GstElement* sink = nullptr;
  GstBus* bus = nullptr;
  bool errored = false;
  bool eos = false;
  guint64 frames = 0;  // since the last seek

  // The next buffer, checked; false at EOS, or at an ERROR message (then `errored`).
  bool pull() {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), kWait);
    if (sample == nullptr) {
      eos = gst_app_sink_is_eos(GST_APP_SINK(sink));
      if (!eos) expectError("neither a buffer, EOS nor an error");
      return false;
    }
    const bool f32 = isFloat(gst_sample_get_caps(sample));
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) fail("a buffer that cannot be mapped");
    const std::size_t frameBytes = f32 ? 2 * sizeof(float) : 2 * sizeof(std::int16_t);
    if (map.size == 0 || map.size % frameBytes != 0)
      fail("a buffer of no or partial frames", std::int64_t(map.size));
    const std::size_t count = map.size / frameBytes;
    if (count > kFramesPerBuffer) fail("a buffer too large", std::int64_t(count));
    if (f32) {
      const auto* samples = reinterpret_cast<const float*>(map.data);
      kqx::fuzz::requireFinite(kTarget, samples, 2 * count, std::int64_t(frames));
    } else {
      const auto* samples = reinterpret_cast<const std::int16_t*>(map.data);
      for (std::size_t i = 0; i < 2 * count; ++i)
        if (std::abs(int(samples[i])) > kSampleClamp) fail("16-bit sample past the clamp");
    }
    frames += count;
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(sample);
    return true;
  }

  // A stall or a refusal must come with an ERROR message on the bus.
  void expectError(const char* otherwise) {
    GstMessage* message = gst_bus_timed_pop_filtered(bus, kWait, GST_MESSAGE_ERROR);
    if (message == nullptr) fail(otherwise);
    gst_message_unref(message);
    errored = true;
  }

  // Prerolled (false) or failed (true), as the bus tells: gst_element_get_state may report a
  // failure while the state change is still under way.
  bool prerollFailed() {
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, kWait, GstMessageType(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR));
    if (message == nullptr) fail("neither a preroll nor an error");
    errored = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
    gst_message_unref(message);
    return errored;
  }

  // A seek in time from `start`, to `stop` if valid.
  bool seek(GstSeekFlags flags, GstClockTime start, GstClockTime stop) {
    frames = 0;
    const bool stops = GST_CLOCK_TIME_IS_VALID(stop);
    return gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, gint64(start),
                            stops ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE,
                            stops ? gint64(stop) : -1);
  }

  // Pulls to the stop `span` frames after the seek: then EOS, or SEGMENT_DONE for a segment.
  // The song's end cannot come first: after it the tail plays for at least 500 ms.
  void toStop(guint64 span, bool segment) {
    while (frames < span && pull()) {
    }
    if (errored) return;
    if (eos) fail("EOS before the seek's stop", std::int64_t(frames), std::int64_t(span));
    if (frames != span) fail("frames past the seek's stop", std::int64_t(frames));
    if (!segment) {
      if (pull()) fail("a buffer after the seek's stop");
      return;
    }
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, kWait, GstMessageType(GST_MESSAGE_SEGMENT_DONE | GST_MESSAGE_ERROR));
    if (message == nullptr) fail("no SEGMENT_DONE at the seek's stop");
    errored = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
    gst_message_unref(message);
  }
};

GstElement* make(const char* factory) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (element == nullptr) fail("a missing element");
  return element;
}

GstBuffer* bufferOf(const std::uint8_t* data, std::size_t size) {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
  gst_buffer_fill(buffer, 0, data, size);
  return buffer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Only the two system plug-ins the pipeline uses, and a registry of the fuzzer's own.
  setenv("GST_PLUGIN_SYSTEM_PATH", KQX_FUZZ_GST_PLUGINS, 1);
  setenv("GST_PLUGIN_PATH", "", 1);
  setenv("GST_REGISTRY", KQX_FUZZ_GST_REGISTRY, 1);
  gst_init(argc, argv);
  // A critical is GLib's word for a caller's mistake: one of ours, or the element's.
  g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
  gst_plugin_kqx_register();
  return 0;
}

// What the control bytes ask for.
struct Control {
  std::uint8_t flags;
  bool seek, segment, hasStop;
  GstClockTime start, stop;
  int pulls;
};

// Once prerolled: a few buffers, or a seek and what it owes.
void play(Run& run, const Control& c) {
  if (c.seek) {
    const auto flush = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE |
                                    (c.segment ? GST_SEEK_FLAG_SEGMENT : 0));
    if (!run.seek(flush, c.start, c.hasStop ? c.stop : GST_CLOCK_TIME_NONE))
      fail("a seek in time refused once prerolled");
  }
  gst_element_set_state(run.pipeline, GST_STATE_PLAYING);
  if (!c.hasStop) {
    for (int i = 0; i < c.pulls && run.pull(); ++i) {
    }
    return;
  }
  // From the start's frame to the stop's, rounded up.
  const guint64 span = gst_util_uint64_scale_int_ceil(c.stop, kRate, GST_SECOND) -
                       gst_util_uint64_scale_int(c.start, kRate, GST_SECOND);
  run.toStop(span, c.segment);
  if (c.segment && !run.errored) {
    // The loop as an application makes it: a non-flushing segment seek back to the start.
    if (!run.seek(GstSeekFlags(GST_SEEK_FLAG_SEGMENT | GST_SEEK_FLAG_ACCURATE), c.start, c.stop))
      fail("the loop's seek refused");
    run.toStop(span, true);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kControlBytes) return 0;
  Control control;
  control.flags = data[0];
  control.seek = (control.flags & 8) != 0;
  control.segment = control.seek && (control.flags & 16) != 0;
  control.hasStop = control.seek && (control.flags & 32) != 0;
  control.start = GstClockTime(kqx::fuzz::readLe(data + 1, 3)) * GST_MSECOND;
  control.stop = control.start + GstClockTime(data[4] % 8 + 1) * 10 * GST_MSECOND;
  control.pulls = data[5] % 4 + 1;
  const std::uint8_t flags = control.flags;
  const std::uint8_t* module = data + kControlBytes;
  const std::size_t moduleSize = size - kControlBytes;

  Run run;
  run.pipeline = gst_pipeline_new(nullptr);
  run.source = make("appsrc");
  run.decoder = make("kqxdec");
  GstElement* filter = make("capsfilter");
  run.sink = make("appsink");
  GstCaps* moduleCaps = gst_caps_new_empty_simple("audio/x-kqx");
  g_object_set(run.source, "caps", moduleCaps, "format", GST_FORMAT_BYTES, "size",
               gint64(moduleSize), nullptr);
  gst_caps_unref(moduleCaps);
  GstCaps* caps = gst_caps_from_string(kCaps[flags & 7]);
  g_object_set(filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  if ((flags & 128) && moduleSize > 1)
    g_object_set(run.decoder, "max-size", guint64(moduleSize - 1), nullptr);
  // One buffer waiting at most: the decoder renders only a little ahead of the pulls.
  g_object_set(run.sink, "sync", FALSE, "max-buffers", 1u, nullptr);
  gst_bin_add_many(GST_BIN(run.pipeline), run.source, run.decoder, filter, run.sink, nullptr);
  // The links after the decoder are not checked: caps it cannot give fail in the negotiation.
  constexpr GstPadLinkCheck kUnchecked = GST_PAD_LINK_CHECK_NOTHING;
  if (!gst_element_link(run.source, run.decoder) ||
      !gst_element_link_pads_full(run.decoder, "src", filter, "sink", kUnchecked) ||
      !gst_element_link_pads_full(filter, "src", run.sink, "sink", kUnchecked))
    fail("the pipeline does not link");
  run.bus = gst_element_get_bus(run.pipeline);
  gpointer pipelineAlive = run.pipeline, decoderAlive = run.decoder;
  g_object_add_weak_pointer(G_OBJECT(run.pipeline), &pipelineAlive);
  g_object_add_weak_pointer(G_OBJECT(run.decoder), &decoderAlive);

  const std::size_t first = (flags & 64) ? moduleSize / 2 : moduleSize;
  if (first > 0) gst_app_src_push_buffer(GST_APP_SRC(run.source), bufferOf(module, first));
  if (first < moduleSize)
    gst_app_src_push_buffer(GST_APP_SRC(run.source), bufferOf(module + first, moduleSize - first));
  gst_app_src_end_of_stream(GST_APP_SRC(run.source));

  if (gst_element_set_state(run.pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
    run.expectError("a failed state change without an error");
  if (!run.errored && !run.prerollFailed()) play(run, control);

  if (gst_element_set_state(run.pipeline, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE)
    fail("the pipeline does not stop");
  gst_object_unref(run.bus);
  gst_object_unref(run.pipeline);
  // A state change GStreamer finishes on a thread of its own may hold the pipeline a moment.
  for (int i = 0; i < 2000 && (pipelineAlive != nullptr || decoderAlive != nullptr); ++i)
    g_usleep(1000);
  if (pipelineAlive != nullptr || decoderAlive != nullptr)
    fail("the pipeline outlives its release");
  return 0;
}
