// The C interface over SongRenderer. Every entry point checks its arguments, runs under the
// floating-point guard (so the caller's modes change no bit and come back as they were) and turns
// exceptions into error codes: nothing escapes into C.
#include "kqx/kqx.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dsp/fp_environment.h"
#include "player/file_reader.h"
#include "song/read_input.h"
#include "song/song_renderer.h"

// The C handle owns one SongRenderer by value, and the functions below are thin adapters onto it.
// A load checks the input, copies or reads the bytes, lets the renderer parse them and releases
// the finished song to the caller, who gives it back through kqx_free. After that the getters read
// the renderer's summary, the setters forward a range-checked value, and both render calls pass
// through one template that differs only in sample type. A failure leaves its text in a per-thread
// buffer and its code in the return value or in *error, so the text has to be read on the same
// thread, before a later failure there replaces it.
struct kqx_song {
  kqx::SongRenderer renderer;
};

namespace {

constexpr int kMaxRepeat = 10000;
constexpr float kMaxVolume = 1000.0f;

// The calling thread's last failure. A fixed array: nothing to construct or destroy per thread.
thread_local char lastError[512] = "";

// Hands the code back so that a caller can record and return a failure in one expression. The
// message goes through "%s" because it may hold a path or exception text, whose percent signs must
// not be taken as a format; anything past 511 characters is cut.
int fail(int code, const std::string& message) {
  std::snprintf(lastError, sizeof lastError, "%s", message.c_str());
  return code;
}

// The counterpart of fail for functions that return a pointer and so have no room for the code in
// their result. Callers name T themselves, since a bare nullptr would deduce std::nullptr_t
// instead of the pointer type.
template <typename T>
T failWith(T value, int code, const std::string& message, int* error = nullptr) {
  fail(code, message);
  if (error != nullptr) *error = code;
  return value;
}

// The size test comes first so that memcmp never reads past a short buffer; a file of 0 to 3 bytes
// is simply not MIDI.
bool isMidiFile(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), "MThd", 4) == 0;
}

// Shared end of both loads. It can throw while allocating or parsing, so it has to be called
// inside guardedLoad.
kqx_song* open(std::vector<std::uint8_t> bytes, int* error) {
  if (isMidiFile(bytes))
    return failWith<kqx_song*>(nullptr, KQX_ERROR_FORMAT,
                               "not a kqx module: a Standard MIDI File (`kqx import-midi` makes "
                               "a module of it)",
                               error);
  // Held by a unique_ptr until the end, so a refused module or an exception during parsing frees
  // the half-built song. Ownership passes to the caller only at release.
  auto song = std::make_unique<kqx_song>();
  std::string reason;
  if (!song->renderer.open(std::move(bytes), reason))
    return failWith<kqx_song*>(nullptr, KQX_ERROR_FORMAT, "not a kqx module: " + reason, error);
  if (error != nullptr) *error = KQX_OK;
  return song.release();
}

// Runs `body` under the guard. An exception, which must not reach C, is handed to `onError` as
// KQX_ERROR_MEMORY for std::bad_alloc and KQX_ERROR_INTERNAL for anything else.
template <typename Body, typename OnError>
auto guarded(Body body, OnError onError) -> decltype(body()) {
  // Declared outside the try block so that it is still in force while a handler runs and onError
  // makes the result; the caller's modes return when this function exits.
  kqx::FpEnvironmentGuard fp;
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return onError(fail(KQX_ERROR_MEMORY, "out of memory"));
  } catch (const std::exception& e) {
    return onError(fail(KQX_ERROR_INTERNAL, std::string("internal error: ") + e.what()));
  }
}

// The same for a call that returns an error code (or a count) itself.
template <typename Body>
auto guarded(Body body) -> decltype(body()) {
  // Converts the code to whatever type the body returns, for example from int to std::int64_t for
  // a render.
  return guarded(body, [](int code) { return decltype(body())(code); });
}

// The same for a load: NULL, with the code in *error.
template <typename Body>
kqx_song* guardedLoad(int* error, Body body) {
  // The lambda needs its explicit return type: from nullptr alone it would be std::nullptr_t,
  // which does not match what the body returns.
  return guarded(body, [error](int code) -> kqx_song* {
    if (error != nullptr) *error = code;
    return nullptr;
  });
}

int badArgument(const char* what) {
  return fail(KQX_ERROR_ARGUMENT, std::string("bad argument: ") + what);
}

bool validChannel(int channel) {
  return channel >= 0 && channel < kqx::kChannelCount;
}

// Gives null both for a null song and for a channel out of range, and records no message. Callers
// test song again to choose the right text.
const kqx::ChannelSummary* channelSummary(const kqx_song* song, int channel) {
  if (song == nullptr || !validChannel(channel)) return nullptr;
  return &song->renderer.summary().channels[std::size_t(channel)];
}

// The checks run before the renderer is touched. A null buffer is accepted when frames is 0, since
// nothing would be written to it.
template <typename Sample, typename Render>
std::int64_t render(kqx_song* song, Sample* out, std::int64_t frames, Render renderInto) {
  if (song == nullptr) return badArgument("song is NULL");
  if (frames < 0) return badArgument("frames is negative");
  if (out == nullptr && frames > 0) return badArgument("buffer is NULL");
  return guarded([&] { return renderInto(song->renderer, out, frames); });
}

}  // namespace

extern "C" {

const char* kqx_version(void) {
  return KQX_VERSION_STRING;
}

// Points into the calling thread's own buffer, which the next failure on that thread overwrites.
// Success does not clear it, so the text means something only after a call has reported failure.
const char* kqx_error_message(void) {
  return lastError;
}

const char* kqx_error_name(int error) {
  switch (error) {
    case KQX_OK:
      return "no error";
    case KQX_ERROR_ARGUMENT:
      return "bad argument";
    case KQX_ERROR_READ:
      return "cannot read the file";
    case KQX_ERROR_FORMAT:
      return "not a kqx module";
    case KQX_ERROR_MEMORY:
      return "out of memory";
    case KQX_ERROR_RESAMPLE:
      return "cannot resample";
    default:
      return "unknown error";
  }
}

kqx_song* kqx_load_memory(const void* data, size_t size, int* error) {
  // Null data with size 0 passes this test and is reported below as an empty file, a read error,
  // not as a bad argument.
  if (data == nullptr && size > 0)
    return failWith<kqx_song*>(nullptr, KQX_ERROR_ARGUMENT, "bad argument: data is NULL", error);
  if (size == 0) return failWith<kqx_song*>(nullptr, KQX_ERROR_READ, "empty file", error);
  // Tested before the copy is made, so an oversized buffer costs no allocation.
  if (size > kqx::kMaxModuleFileSize)
    return failWith<kqx_song*>(nullptr, KQX_ERROR_READ, "file too large", error);
  return guardedLoad(error, [&]() -> kqx_song* {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The song works from this copy, so the caller may free or change its buffer once the call
    // returns.
    return open(std::vector<std::uint8_t>(bytes, bytes + size), error);
  });
}

kqx_song* kqx_load_file(const char* path, int* error) {
  if (path == nullptr)
    return failWith<kqx_song*>(nullptr, KQX_ERROR_ARGUMENT, "bad argument: path is NULL", error);
  return guardedLoad(error, [&]() -> kqx_song* {
    std::vector<std::uint8_t> bytes;
    std::string reason;
    // readInput reads "-" as stdin; here it is a file of that name.
    const std::string name = std::strcmp(path, "-") == 0 ? "./-" : path;
    if (!kqx::readInput(name, kqx::kMaxModuleFileSize, bytes, reason))
      return failWith<kqx_song*>(nullptr, KQX_ERROR_READ, reason, error);
    return open(std::move(bytes), error);
  });
}

void kqx_free(kqx_song* song) {
  kqx::FpEnvironmentGuard fp;
  delete song;
}

// Value and error share the one return here and in the getters like it: a null song yields
// KQX_ERROR_ARGUMENT in place of a length.
int32_t kqx_length_ms(const kqx_song* song) {
  if (song == nullptr) return badArgument("song is NULL");
  return song->renderer.summary().lengthMs;
}

int32_t kqx_time_division(const kqx_song* song) {
  if (song == nullptr) return badArgument("song is NULL");
  return song->renderer.summary().timeDivision;
}

// The tick goes out through the pointer, which leaves the return value to the code alone, so no
// tick can be mistaken for an error.
int kqx_max_time(const kqx_song* song, int32_t* ticks) {
  if (song == nullptr) return badArgument("song is NULL");
  if (ticks == nullptr) return badArgument("ticks is NULL");
  *ticks = song->renderer.summary().maxTime;
  return KQX_OK;
}

int32_t kqx_tempo_change_count(const kqx_song* song) {
  if (song == nullptr) return badArgument("song is NULL");
  return int32_t(song->renderer.summary().tempos.size());
}

int kqx_tempo_change(const kqx_song* song, int32_t index, uint64_t* tick,
                     int32_t* microseconds_per_beat) {
  if (song == nullptr) return badArgument("song is NULL");
  const auto& tempos = song->renderer.summary().tempos;
  // The negative test must precede the cast, which would turn -1 into a huge index. With three
  // tempo changes, 0 to 2 are valid.
  if (index < 0 || std::size_t(index) >= tempos.size()) return badArgument("no such tempo change");
  // Either output may be null, for a caller that wants just the other one.
  if (tick != nullptr) *tick = tempos[std::size_t(index)].tick;
  if (microseconds_per_beat != nullptr)
    *microseconds_per_beat = tempos[std::size_t(index)].microsecondsPerBeat;
  return KQX_OK;
}

int32_t kqx_channel_note_count(const kqx_song* song, int channel) {
  const kqx::ChannelSummary* s = channelSummary(song, channel);
  if (s == nullptr) return badArgument(song ? "no such channel" : "song is NULL");
  return int32_t(s->noteOns);
}

// Returns how many programs the channel has, not how many were written. With five programs and a
// capacity of 3, three are stored and 5 is returned; a null array with capacity 0 asks for the
// count alone.
int32_t kqx_channel_programs(const kqx_song* song, int channel, int32_t* programs,
                             int32_t capacity) {
  const kqx::ChannelSummary* s = channelSummary(song, channel);
  if (s == nullptr) return badArgument(song ? "no such channel" : "song is NULL");
  if (capacity < 0 || (programs == nullptr && capacity > 0))
    return badArgument("no room for the programs");
  const std::size_t n = std::min(s->programs.size(), std::size_t(capacity));
  for (std::size_t i = 0; i < n; ++i) programs[i] = s->programs[i];
  return int32_t(s->programs.size());
}

int32_t kqx_speech_text_count(const kqx_song* song) {
  if (song == nullptr) return badArgument("song is NULL");
  return int32_t(song->renderer.summary().speechTexts.size());
}

const char* kqx_speech_text(const kqx_song* song, int32_t index) {
  if (song == nullptr)
    return failWith<const char*>(nullptr, KQX_ERROR_ARGUMENT, "bad argument: song is NULL");
  const auto& texts = song->renderer.summary().speechTexts;
  // An index past the end returns null without recording a message, so kqx_error_message still
  // shows whatever failed earlier.
  if (index < 0 || std::size_t(index) >= texts.size()) return nullptr;
  return texts[std::size_t(index)];
}

int32_t kqx_global_params_size(const kqx_song* song) {
  if (song == nullptr) return badArgument("song is NULL");
  return int32_t(song->renderer.summary().globalParamsSize);
}

int32_t kqx_patch_map_size(const kqx_song* song) {
  if (song == nullptr) return badArgument("song is NULL");
  return int32_t(song->renderer.summary().patchMapSize);
}

const char* kqx_info_json(const kqx_song* song) {
  if (song == nullptr)
    return failWith<const char*>(nullptr, KQX_ERROR_ARGUMENT, "bad argument: song is NULL");
  return song->renderer.infoJson().c_str();
}

int kqx_set_sample_rate(kqx_song* song, int32_t hz) {
  if (song == nullptr) return badArgument("song is NULL");
  if (hz < kqx::SongRenderer::kMinRate || hz > kqx::SongRenderer::kMaxRate)
    return badArgument("the rate is not 8000 to 384000 Hz");
  return guarded([&] {
    if (!song->renderer.setRate(hz))
      return fail(KQX_ERROR_RESAMPLE, "cannot resample to " + std::to_string(hz) + " Hz");
    return KQX_OK;
  });
}

int32_t kqx_sample_rate(const kqx_song* song) {
  if (song == nullptr) return badArgument("song is NULL");
  return song->renderer.rate();
}

int64_t kqx_render_f32(kqx_song* song, float* out, int64_t frames) {
  return render(song, out, frames,
                [](kqx::SongRenderer& r, float* o, std::int64_t n) { return r.renderFloat(o, n); });
}

int64_t kqx_render_s16(kqx_song* song, int16_t* out, int64_t frames) {
  return render(song, out, frames, [](kqx::SongRenderer& r, std::int16_t* o, std::int64_t n) {
    return r.renderS16(o, n);
  });
}

// Has three outcomes, 1, 0 or the error code for a null song, so the result is not a plain truth
// value.
int kqx_ended(const kqx_song* song) {
  if (song == nullptr) return badArgument("song is NULL");
  return song->renderer.ended() ? 1 : 0;
}

int kqx_seek_ms(kqx_song* song, int32_t ms) {
  if (song == nullptr) return badArgument("song is NULL");
  if (ms < 0) return badArgument("the time is negative");
  return guarded([&] {
    song->renderer.seek(ms);
    return KQX_OK;
  });
}

int32_t kqx_position_ms(const kqx_song* song) {
  if (song == nullptr) return badArgument("song is NULL");
  kqx::FpEnvironmentGuard fp;
  return song->renderer.positionMs();
}

int kqx_set_volume(kqx_song* song, float gain) {
  if (song == nullptr) return badArgument("song is NULL");
  // Written as a negated range so that NaN is refused: each comparison with NaN is false, whereas
  // testing for below 0 or above the limit would let it through.
  if (!(gain >= 0.0f && gain <= kMaxVolume)) return badArgument("the volume is not 0 to 1000");
  kqx::FpEnvironmentGuard fp;
  song->renderer.setVolume(gain);
  return KQX_OK;
}

int kqx_set_muted_channels(kqx_song* song, uint32_t mask) {
  if (song == nullptr) return badArgument("song is NULL");
  // Refused here because the cast below keeps just 16 bits: 0x10000 would otherwise become 0 and
  // unmute everything while reporting success.
  if (mask > 0xFFFFu) return badArgument("there are channels 0 to 15");
  song->renderer.setMutedChannels(std::uint16_t(mask));
  return KQX_OK;
}

int32_t kqx_muted_channels(const kqx_song* song) {
  if (song == nullptr) return badArgument("song is NULL");
  return song->renderer.mutedChannels();
}

int kqx_set_seed(kqx_song* song, uint64_t seed) {
  if (song == nullptr) return badArgument("song is NULL");
  song->renderer.setSeed(seed);
  return KQX_OK;
}

int kqx_set_repeat(kqx_song* song, int32_t count) {
  if (song == nullptr) return badArgument("song is NULL");
  if (count < 0 || count > kMaxRepeat) return badArgument("the count is not 0 to 10000");
  song->renderer.setRepeat(count);
  return KQX_OK;
}

int kqx_set_tail_ms(kqx_song* song, int32_t ms) {
  if (song == nullptr) return badArgument("song is NULL");
  if (ms < -1) return badArgument("the tail is not -1 or 0 and more milliseconds");
  // -1 passes no tail length at all, which is distinct from 0, an explicit tail of zero
  // milliseconds. Other values are converted from milliseconds to frames.
  if (ms == -1)
    song->renderer.setTail(std::nullopt);
  else
    song->renderer.setTail(kqx::framesForMs(ms));
  return KQX_OK;
}

int kqx_master_level(const kqx_song* song, float* left, float* right) {
  if (song == nullptr) return badArgument("song is NULL");
  kqx::SynthGetMasterLevel(song->renderer.player().synth(), left, right);
  return KQX_OK;
}

int kqx_channel_level(const kqx_song* song, int channel, float* left, float* right) {
  if (song == nullptr) return badArgument("song is NULL");
  // The synth is handed the channel number as it is, so the range is settled here first.
  if (!validChannel(channel)) return badArgument("no such channel");
  kqx::SynthGetChannelLevel(song->renderer.player().synth(), channel, left, right);
  return KQX_OK;
}

}  // extern "C"
