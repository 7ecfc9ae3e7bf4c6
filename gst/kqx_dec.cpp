#include "gst/kqx_dec.h"

#include <gst/audio/audio.h>
#include <gst/audio/gstnonstreamaudiodecoder.h>
#include <kqx/kqx.h>

#include <algorithm>
#include <mutex>
#include <string>

GST_DEBUG_CATEGORY_STATIC(kqx_dec_debug);
#define GST_CAT_DEFAULT kqx_dec_debug

namespace {

constexpr gint kRate = 44100;
constexpr gint kChannels = 2;
// Frames per buffer: about 23 ms, small enough for a quick seek and a fine position.
constexpr guint64 kFramesPerBuffer = 1024;

enum { PROP_0, PROP_MUTE_MASK, PROP_SEED, PROP_VOLUME, PROP_MAX_SIZE };

// What the element's own code shares between the streaming thread, the application's thread
// (properties) and the seek's thread. Behind a std::mutex, not the base class's GMutex, so that
// ThreadSanitizer sees it.
struct DecoderState {
  std::mutex mutex;
  kqx_song* song = nullptr;
  bool s16 = false;
  guint32 muteMask = 0;
  guint64 seed = 0x5EED;
  float volume = 1.0f;
  guint64 maxSize = kKqxDecDefaultMaxSize;
  guint64 received = 0;  // bytes of the module collected so far
  bool refused = false;  // the module was refused (too large, or not loaded)
};

}  // namespace

struct GstKqxDec {
  GstNonstreamAudioDecoder parent;
  DecoderState* state;
  // The base class's pad functions, wrapped to check what it lets through.
  GstPadEventFunction baseSrcEvent;
  GstPadEventFunction baseSinkEvent;
  GstPadChainFunction baseChain;
};

struct GstKqxDecClass {
  GstNonstreamAudioDecoderClass parent_class;
};

G_DEFINE_TYPE(GstKqxDec, gst_kqx_dec, GST_TYPE_NONSTREAM_AUDIO_DECODER)

namespace {

GstKqxDec* asKqx(gpointer object) {
  return reinterpret_cast<GstKqxDec*>(object);
}

GstStaticPadTemplate sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-kqx"));

GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) { F32LE, S16LE }, rate = (int) 44100, "
                    "channels = (int) 2, layout = (string) interleaved"));

void postError(GstKqxDec* self, const char* reason) {
  GST_ELEMENT_ERROR(self, STREAM, DECODE, ("%s", reason), (nullptr));
}

// Applies the settings to a song (called with the state locked).
void applySettings(DecoderState& state) {
  kqx_set_muted_channels(state.song, state.muteMask);
  kqx_set_volume(state.song, state.volume);
  kqx_set_seed(state.song, state.seed);
}

GstClockTime samplesToTime(guint64 samples) {
  return gst_util_uint64_scale_int(samples, GST_SECOND, kRate);
}

gboolean loadFromBuffer(GstNonstreamAudioDecoder* dec, GstBuffer* buffer, guint,
                        GstNonstreamAudioSubsongMode, GstClockTime* initialPosition,
                        GstNonstreamAudioOutputMode* outputMode, gint* numLoops) {
  GstKqxDec* self = asKqx(dec);
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    postError(self, "cannot read the module's data");
    return FALSE;
  }
  kqx_song* song = kqx_load_memory(map.data, map.size, nullptr);
  gst_buffer_unmap(buffer, &map);
  if (song == nullptr) {
    postError(self, kqx_error_message());
    std::lock_guard<std::mutex> lock(self->state->mutex);
    self->state->refused = true;
    return FALSE;
  }

  // F32LE unless downstream wants S16LE: the float frames are the synthesizer's own.
  GstAudioFormat format = GST_AUDIO_FORMAT_F32LE;
  gint rate = kRate;
  gint channels = kChannels;
  gst_nonstream_audio_decoder_get_downstream_info(dec, &format, &rate, &channels);
  if (format != GST_AUDIO_FORMAT_S16LE) format = GST_AUDIO_FORMAT_F32LE;

  {
    DecoderState& state = *self->state;
    std::lock_guard<std::mutex> lock(state.mutex);
    kqx_free(state.song);
    state.song = song;
    state.s16 = format == GST_AUDIO_FORMAT_S16LE;
    applySettings(state);
    kqx_seek_ms(song, 0);  // the seed takes effect at a seek
  }
  *initialPosition = 0;
  *outputMode = GST_NONSTREAM_AUDIO_OUTPUT_MODE_STEADY;
  *numLoops = 0;
  return gst_nonstream_audio_decoder_set_output_format_simple(dec, kRate, format, kChannels);
}

gboolean seek(GstNonstreamAudioDecoder* dec, GstClockTime* newPosition) {
  GstKqxDec* self = asKqx(dec);
  const guint64 ms = std::min<guint64>(*newPosition / GST_MSECOND, G_MAXINT32);
  DecoderState& state = *self->state;
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.song == nullptr || kqx_seek_ms(state.song, gint32(ms)) != KQX_OK) return FALSE;
  *newPosition = ms * GST_MSECOND;
  return TRUE;
}

// Where the frames handed out so far end, in the song's time (called with the base's lock).
GstClockTime tell(GstNonstreamAudioDecoder* dec) {
  std::lock_guard<std::mutex> lock(asKqx(dec)->state->mutex);
  return samplesToTime(dec->cur_pos_in_samples);
}

GstClockTime subsongDuration(GstNonstreamAudioDecoder* dec, guint) {
  GstKqxDec* self = asKqx(dec);
  DecoderState& state = *self->state;
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.song == nullptr) return GST_CLOCK_TIME_NONE;
  return GstClockTime(kqx_length_ms(state.song)) * GST_MSECOND;
}

void addText(GstTagList* tags, const char* tag, const char* text) {
  if (g_utf8_validate(text, -1, nullptr)) {
    gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, tag, text, nullptr);
    return;
  }
  gchar* valid = g_utf8_make_valid(text, -1);
  gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, tag, valid, nullptr);
  g_free(valid);
}

// The song's tags, given as its one subsong's: the base class leaks a tag list when it merges
// main tags into them.
GstTagList* songTags(GstNonstreamAudioDecoder* dec, guint) {
  GstKqxDec* self = asKqx(dec);
  GstTagList* tags =
      gst_tag_list_new(GST_TAG_CONTAINER_FORMAT, "kqx", GST_TAG_AUDIO_CODEC, "kqx module", nullptr);
  DecoderState& state = *self->state;
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.song == nullptr) return tags;
  gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_DURATION,
                   guint64(kqx_length_ms(state.song)) * GST_MSECOND, nullptr);
  // The spoken lines: each as a comment, all of them as the lyrics, where players show them.
  std::string lyrics;
  const gint32 count = kqx_speech_text_count(state.song);
  for (gint32 i = 0; i < count; ++i) {
    const char* text = kqx_speech_text(state.song, i);
    if (text == nullptr || *text == '\0') continue;
    addText(tags, GST_TAG_COMMENT, text);
    if (!lyrics.empty()) lyrics += '\n';
    lyrics += text;
  }
  if (!lyrics.empty()) addText(tags, GST_TAG_LYRICS, lyrics.c_str());
  return tags;
}

guint supportedOutputModes(GstNonstreamAudioDecoder*) {
  return 1u << GST_NONSTREAM_AUDIO_OUTPUT_MODE_STEADY;
}

// The end of the song or of a segment seek's range (called with the base's lock, then the
// state's). A segment seek ends with SEGMENT_DONE, anything else with EOS; either way the task
// pauses until the next seek. The base class would push EOS holding its lock, and a sink that
// waits in EOS for the application (appsink) would then keep every seek and position query
// waiting with it, so both locks are let go around the push.
gboolean finish(GstNonstreamAudioDecoder* dec, std::unique_lock<std::mutex>& lock,
                GstBuffer** buffer) {
  *buffer = nullptr;
  const GstSegment& segment = dec->cur_segment;
  const bool segmentSeek = (segment.flags & GST_SEGMENT_FLAG_SEGMENT) != 0;
  const gint64 position = GST_CLOCK_TIME_IS_VALID(segment.stop)
                              ? gint64(segment.stop)
                              : gint64(samplesToTime(dec->cur_pos_in_samples));
  lock.unlock();
  GST_NONSTREAM_AUDIO_DECODER_UNLOCK_MUTEX(dec);
  if (segmentSeek) {
    GST_DEBUG_OBJECT(dec, "segment done at %" GST_TIME_FORMAT, GST_TIME_ARGS(position));
    gst_element_post_message(
        GST_ELEMENT(dec), gst_message_new_segment_done(GST_OBJECT(dec), GST_FORMAT_TIME, position));
    gst_pad_push_event(dec->srcpad, gst_event_new_segment_done(GST_FORMAT_TIME, position));
  } else {
    GST_DEBUG_OBJECT(dec, "end of the song");
    gst_pad_push_event(dec->srcpad, gst_event_new_eos());
  }
  GST_NONSTREAM_AUDIO_DECODER_LOCK_MUTEX(dec);
  return TRUE;  // with no buffer: the base class pauses its task
}

// Called with the base's lock. The base class's fields read and written here are also guarded
// by the state's std::mutex, which ThreadSanitizer sees (the base's GMutex it does not).
gboolean decode(GstNonstreamAudioDecoder* dec, GstBuffer** buffer, guint* numSamples) {
  GstKqxDec* self = asKqx(dec);
  DecoderState& state = *self->state;
  std::unique_lock<std::mutex> lock(state.mutex);
  guint64 frames = kFramesPerBuffer;
  const GstSegment& segment = dec->cur_segment;
  if (GST_CLOCK_TIME_IS_VALID(segment.stop)) {
    const guint64 stop = gst_util_uint64_scale_int_ceil(segment.stop, kRate, GST_SECOND);
    if (dec->cur_pos_in_samples >= stop) return finish(dec, lock, buffer);
    frames = std::min(frames, stop - dec->cur_pos_in_samples);
  }
  if (state.song == nullptr) return finish(dec, lock, buffer);
  const gsize frameBytes = state.s16 ? 2 * sizeof(gint16) : 2 * sizeof(float);
  GstBuffer* out = gst_nonstream_audio_decoder_allocate_output_buffer(dec, frames * frameBytes);
  if (out == nullptr) {
    postError(self, "cannot allocate an output buffer");
    return finish(dec, lock, buffer);
  }
  GstMapInfo map;
  gint64 rendered = 0;
  if (gst_buffer_map(out, &map, GST_MAP_WRITE)) {
    rendered = state.s16
                   ? kqx_render_s16(state.song, reinterpret_cast<gint16*>(map.data), gint64(frames))
                   : kqx_render_f32(state.song, reinterpret_cast<float*>(map.data), gint64(frames));
    gst_buffer_unmap(out, &map);
  }
  if (rendered <= 0) {
    gst_buffer_unref(out);
    return finish(dec, lock, buffer);
  }
  gst_buffer_set_size(out, gsize(rendered) * frameBytes);
  *buffer = out;
  *numSamples = guint(rendered);
  // Kept current so that a non-flushing seek (a segment loop) continues the running time.
  dec->cur_segment.position = samplesToTime(dec->cur_pos_in_samples + guint64(rendered));
  return TRUE;
}

// Seeks the base class would take but does wrong: another rate (it would play at 1.0 and
// stamp the buffers as if not), a format other than time, a seek before the module is loaded
// (both leak the event there), or positions relative to the end (it has no duration in its
// segment; they are made absolute here).
gboolean srcEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
  GstKqxDec* self = asKqx(parent);
  if (GST_EVENT_TYPE(event) != GST_EVENT_SEEK) return self->baseSrcEvent(pad, parent, event);
  gdouble rate = 1.0;
  GstFormat format = GST_FORMAT_UNDEFINED;
  GstSeekFlags flags = GST_SEEK_FLAG_NONE;
  GstSeekType startType = GST_SEEK_TYPE_NONE, stopType = GST_SEEK_TYPE_NONE;
  gint64 start = 0, stop = 0;
  gst_event_parse_seek(event, &rate, &format, &flags, &startType, &start, &stopType, &stop);
  gint64 lengthNs = -1;
  {
    DecoderState& state = *self->state;
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.song != nullptr) lengthNs = gint64(kqx_length_ms(state.song)) * gint64(GST_MSECOND);
  }
  const char* refusal = nullptr;
  if (rate != 1.0)
    refusal = "only rate 1.0 is supported";
  else if (format != GST_FORMAT_TIME)
    refusal = "only seeks in time are supported";
  else if (lengthNs < 0)
    refusal = "nothing is loaded yet";
  if (refusal != nullptr) {
    GST_WARNING_OBJECT(self, "seek refused: %s", refusal);
    gst_event_unref(event);
    return FALSE;
  }
  if (startType == GST_SEEK_TYPE_END) start = std::max<gint64>(0, lengthNs + start);
  if (stopType == GST_SEEK_TYPE_END) stop = std::max<gint64>(0, lengthNs + stop);
  if (startType == GST_SEEK_TYPE_END || stopType == GST_SEEK_TYPE_END) {
    if (startType == GST_SEEK_TYPE_END) startType = GST_SEEK_TYPE_SET;
    if (stopType == GST_SEEK_TYPE_END) stopType = GST_SEEK_TYPE_SET;
    GstEvent* absolute = gst_event_new_seek(rate, format, flags, startType, start, stopType, stop);
    gst_event_set_seqnum(absolute, gst_event_get_seqnum(event));
    gst_event_unref(event);
    event = absolute;
  }
  if (startType == GST_SEEK_TYPE_SET && stopType == GST_SEEK_TYPE_SET && stop >= 0 &&
      stop < start) {
    GST_WARNING_OBJECT(self, "seek refused: stop before start");
    gst_event_unref(event);
    return FALSE;
  }
  return self->baseSrcEvent(pad, parent, event);
}

// Collects the module with a cap on its size, checked against upstream's size at the first
// buffer and against what arrived at every one.
GstFlowReturn chain(GstPad* pad, GstObject* parent, GstBuffer* buffer) {
  GstKqxDec* self = asKqx(parent);
  GstNonstreamAudioDecoder* dec = &self->parent;
  guint64 cap = 0, received = 0;
  {
    DecoderState& state = *self->state;
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.song == nullptr) state.received += gst_buffer_get_size(buffer);
    cap = state.maxSize;
    received = state.received;
  }
  gint64 upstream = -1;
  if (received == gst_buffer_get_size(buffer))
    gst_pad_peer_query_duration(dec->sinkpad, GST_FORMAT_BYTES, &upstream);
  if (received > cap || (upstream > 0 && guint64(upstream) > cap)) {
    gst_buffer_unref(buffer);
    {
      std::lock_guard<std::mutex> lock(self->state->mutex);
      self->state->refused = true;
    }
    gchar* reason = g_strdup_printf(
        "module larger than %" G_GUINT64_FORMAT " bytes (the max-size property)", cap);
    postError(self, reason);
    g_free(reason);
    return GST_FLOW_ERROR;
  }
  return self->baseChain(pad, parent, buffer);
}

// The end of the upstream data. Once the module is loaded, or refused, it means nothing (and the
// base class would keep the event); an empty stream ends with the library's reason rather than
// the base class's. Otherwise the base class loads what it collected.
gboolean sinkEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
  GstKqxDec* self = asKqx(parent);
  if (GST_EVENT_TYPE(event) != GST_EVENT_EOS) return self->baseSinkEvent(pad, parent, event);
  bool loaded = false, refused = false, empty = false;
  {
    DecoderState& state = *self->state;
    std::lock_guard<std::mutex> lock(state.mutex);
    loaded = state.song != nullptr;
    refused = state.refused;
    empty = state.received == 0;
  }
  if (loaded || refused) {
    gst_event_unref(event);
    return loaded;
  }
  if (empty) {
    kqx_load_memory(nullptr, 0, nullptr);
    postError(self, kqx_error_message());
    gst_event_unref(event);
    return FALSE;
  }
  return self->baseSinkEvent(pad, parent, event);
}

void dropSong(GstKqxDec* self) {
  DecoderState& state = *self->state;
  std::lock_guard<std::mutex> lock(state.mutex);
  kqx_free(state.song);
  state.song = nullptr;
}

// Back to the state before loading, so that READY -> PAUSED loads the module again: the base
// class resets itself only on the way to NULL and would otherwise wait forever for a load.
void unload(GstKqxDec* self) {
  GstNonstreamAudioDecoder* dec = &self->parent;
  // A seek that raced the base class's stop may have started the task again.
  gst_pad_stop_task(dec->srcpad);
  GST_NONSTREAM_AUDIO_DECODER_LOCK_MUTEX(dec);
  DecoderState& state = *self->state;
  std::unique_lock<std::mutex> lock(state.mutex);
  kqx_free(state.song);
  state.song = nullptr;
  state.received = 0;
  state.refused = false;
  gst_adapter_clear(dec->input_data_adapter);
  dec->upstream_size = -1;
  dec->loaded_mode = FALSE;
  dec->subsong_duration = GST_CLOCK_TIME_NONE;
  dec->output_format_changed = FALSE;
  gst_audio_info_init(&dec->output_audio_info);
  dec->num_decoded_samples = 0;
  dec->cur_pos_in_samples = 0;
  gst_segment_init(&dec->cur_segment, GST_FORMAT_TIME);
  dec->discont = FALSE;
  if (dec->toc != nullptr) {
    gst_toc_unref(dec->toc);
    dec->toc = nullptr;
  }
  if (dec->allocator != nullptr) {
    gst_object_unref(dec->allocator);
    dec->allocator = nullptr;
  }
  lock.unlock();
  GST_NONSTREAM_AUDIO_DECODER_UNLOCK_MUTEX(dec);
}

GstStateChangeReturn changeState(GstElement* element, GstStateChange transition) {
  // On the way down the song goes first: from then on a seek fails instead of starting the task
  // again, and nothing of the old position is decoded.
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) dropSong(asKqx(element));
  const GstStateChangeReturn result =
      GST_ELEMENT_CLASS(gst_kqx_dec_parent_class)->change_state(element, transition);
  if (result == GST_STATE_CHANGE_FAILURE) return result;
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) unload(asKqx(element));
  return result;
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  DecoderState& state = *asKqx(object)->state;
  std::lock_guard<std::mutex> lock(state.mutex);
  switch (id) {
    case PROP_MUTE_MASK:
      state.muteMask = g_value_get_uint(value);
      if (state.song != nullptr) kqx_set_muted_channels(state.song, state.muteMask);
      break;
    case PROP_SEED:
      // As in the library, a new seed is heard from the next seek on.
      state.seed = g_value_get_uint64(value);
      if (state.song != nullptr) kqx_set_seed(state.song, state.seed);
      break;
    case PROP_VOLUME:
      state.volume = g_value_get_float(value);
      if (state.song != nullptr) kqx_set_volume(state.song, state.volume);
      break;
    case PROP_MAX_SIZE:
      state.maxSize = g_value_get_uint64(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  DecoderState& state = *asKqx(object)->state;
  std::lock_guard<std::mutex> lock(state.mutex);
  switch (id) {
    case PROP_MUTE_MASK:
      g_value_set_uint(value, state.muteMask);
      break;
    case PROP_SEED:
      g_value_set_uint64(value, state.seed);
      break;
    case PROP_VOLUME:
      g_value_set_float(value, state.volume);
      break;
    case PROP_MAX_SIZE:
      g_value_set_uint64(value, state.maxSize);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void finalize(GObject* object) {
  GstKqxDec* self = asKqx(object);
  kqx_free(self->state->song);
  delete self->state;
  G_OBJECT_CLASS(gst_kqx_dec_parent_class)->finalize(object);
}

}  // namespace

static void gst_kqx_dec_class_init(GstKqxDecClass* klass) {
  GST_DEBUG_CATEGORY_INIT(kqx_dec_debug, "kqxdec", 0, "kqx module decoder");
  GObjectClass* objectClass = G_OBJECT_CLASS(klass);
  GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
  GstNonstreamAudioDecoderClass* decoderClass = GST_NONSTREAM_AUDIO_DECODER_CLASS(klass);

  objectClass->set_property = setProperty;
  objectClass->get_property = getProperty;
  objectClass->finalize = finalize;
  const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(
      objectClass, PROP_MUTE_MASK,
      g_param_spec_uint("mute-mask", "Muted channels",
                        "Bit c (0..15) mutes channel c: its new notes are not played", 0, 0xFFFF, 0,
                        flags));
  g_object_class_install_property(
      objectClass, PROP_SEED,
      g_param_spec_uint64("seed", "Seed",
                          "Seed of the sample-and-hold modulators, heard from the next seek", 0,
                          G_MAXUINT64, 0x5EED, flags));
  g_object_class_install_property(
      objectClass, PROP_VOLUME,
      g_param_spec_float("volume", "Volume", "Gain applied to the output", 0.0f, 1000.0f, 1.0f,
                         flags));
  g_object_class_install_property(
      objectClass, PROP_MAX_SIZE,
      g_param_spec_uint64("max-size", "Maximum size",
                          "Largest module accepted, in bytes; a larger stream is an error", 1,
                          G_MAXUINT64, kKqxDecDefaultMaxSize, flags));

  gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
  gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
  gst_element_class_set_static_metadata(elementClass, "kqx module decoder", "Codec/Decoder/Audio",
                                        "Renders .kqx song modules with libkqx", "kqxplay");
  elementClass->change_state = changeState;

  decoderClass->load_from_buffer = loadFromBuffer;
  decoderClass->seek = seek;
  decoderClass->tell = tell;
  decoderClass->get_subsong_duration = subsongDuration;
  decoderClass->get_subsong_tags = songTags;
  decoderClass->get_supported_output_modes = supportedOutputModes;
  decoderClass->decode = decode;
}

static void gst_kqx_dec_init(GstKqxDec* self) {
  self->state = new DecoderState;
  GstNonstreamAudioDecoder* dec = &self->parent;
  self->baseSrcEvent = GST_PAD_EVENTFUNC(dec->srcpad);
  self->baseSinkEvent = GST_PAD_EVENTFUNC(dec->sinkpad);
  self->baseChain = GST_PAD_CHAINFUNC(dec->sinkpad);
  gst_pad_set_event_function(dec->srcpad, srcEvent);
  gst_pad_set_event_function(dec->sinkpad, sinkEvent);
  gst_pad_set_chain_function(dec->sinkpad, chain);
}
