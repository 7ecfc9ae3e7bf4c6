// Drives the C library the way a caller would, with settings taken from the input, and checks
// what its header promises. The first kControlBytes bytes are the settings and a short script;
// the rest is the module file.
//   0      flags: bit 0 another rate than 44100, bits 1-2 where the seek goes (in the song, past
//          its end, to the largest time, none), bit 3 a second handle follows the script up
//          to the first render (they must agree bit for bit), bit 4 loads without an error pointer
//   1-2    the other rate, 8000 to 384000 Hz
//   3      volume       4-5  mute mask     6  seed       7  passes       8  tail
//   9-11   the seek's time
//   12-19  the script, one step a byte: renders of either sample type in sizes from a table,
//          changes of a setting, seeks
// Each run renders a short span, about kSourceFrameBudget frames at 44100 Hz (at another rate
// the resampler takes its input in chunks of 4096 frames), so that the target keeps its rate.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kqx/kqx.h"

namespace {

constexpr std::size_t kControlBytes = 20;
constexpr std::size_t kScriptAt = 12;
constexpr int kChannels = 16;
constexpr int kSampleClamp = 32600;
// What one run may render, counted at 44100 Hz (a low rate asks for more of the song per frame).
constexpr std::int64_t kSourceFrameBudget = 2048;

// Indexed by the low five bits of a script byte without a range check, so it must keep exactly 32
// entries. Many sizes sit on a power of two or one frame to either side of it, where block
// handling tends to go wrong. The f32 and s16 helpers in make_seeds.cpp pass indices into this
// table, so reordering it changes what the seeds ask for.
constexpr std::array<std::int64_t, 32> kRequestFrames = {
    0,   1,   2,   3,    5,    7,    31,   64,   127,  128,  129,  255,  256,  441,  511,  512,
    513, 700, 999, 1000, 1023, 1024, 1025, 1500, 2047, 2048, 2049, 3000, 4095, 4096, 4097, 6000};

// Aborting is what makes the fuzzer record a crash and keep the input. The numbers a and b are
// whatever the failing check found useful, commonly the value it got and an index or the value
// expected.
[[noreturn]] void failed(const char* what, long long a = 0, long long b = 0) {
  std::fprintf(stderr, "api_fuzz: %s (%lld, %lld); last message: \"%s\"\n", what, a, b,
               kqx_error_message());
  std::abort();
}

// Unlike assert, this stays in builds with NDEBUG, so the condition may itself be the library call
// under test, as in most setter checks below. Its arguments are evaluated whether or not the check
// passes.
void expect(bool ok, const char* what, long long a = 0, long long b = 0) {
  if (!ok) failed(what, a, b);
}

// A refusal: the code, and a message to go with it.
void expectRefused(long long result, long long code, const char* what) {
  // Both sides are long long so that the int64_t results of the render calls compare without
  // narrowing.
  expect(result == code, what, result, code);
  expect(kqx_error_message()[0] != '\0', "a refusal without a message");
}

// Reads low byte first: 0x44, 0xAC gives 0x44 | 0xAC << 8 = 44100. At most four bytes may be asked
// for, since a fifth would shift by 32. The cast comes before the shift so that a high fourth byte
// does not shift into the sign bit of an int.
std::uint32_t le(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= std::uint32_t(p[i]) << (8 * i);
  return v;
}

// Bytes 0 to 252 give gains from 0 to 3.9375 in steps of 1/64, so 64 is unity. The three top bytes
// are taken out of that scale for extremes: the upper limit, and a gain so small that products can
// reach the bottom of the float range.
float volumeFor(std::uint8_t b) {
  switch (b) {
    case 255:
      return 1000.0f;  // the largest allowed
    case 254:
      return 1e-30f;
    case 253:
      return 3.0f;
    default:
      return float(b) / 64.0f;  // 0 and 1 among them
  }
}

// Linear, with both ends reachable: 0 gives 8000 and 0xFFFF gives 384000. The product needs 64
// bits, because 65535 * 376000 is about 2.5e10. The division truncates: 6972 gives 8000 + 40001 =
// 48001.
int rateFor(std::uint32_t word) {
  return 8000 + int(std::uint64_t(word) * (384000 - 8000) / 0xFFFF);
}

// A zero byte means one pass, not endless play, because the table starts with 1; byte 1 selects
// the endless setting. 10000 is the largest count accepted, and checkRefusals confirms that 10001
// is refused.
std::int32_t repeatFor(std::uint8_t b) {
  if (b == 255) return 10000;
  constexpr std::array<std::int32_t, 4> kPasses = {1, 0, 2, 3};  // 0: over and over
  return kPasses[b % 4];
}

// A byte of 25 gives 100 ms and 127 gives 508 ms. -1 is the one negative value the setter accepts;
// checkRefusals confirms that -2 is refused.
std::int32_t tailFor(std::uint8_t b) {
  return b >= 128 ? -1 : b * 4;  // until silence, or 0 to 508 ms
}

// The refusals a song's entry points owe their documented bad arguments, and the state each of
// them must leave as it was.
void checkRefusals(kqx_song* song) {
  constexpr int kArg = KQX_ERROR_ARGUMENT;
  expectRefused(kqx_length_ms(nullptr), kArg, "length of NULL");
  expectRefused(kqx_time_division(nullptr), kArg, "time division of NULL");
  std::int32_t ticks = 0;
  expectRefused(kqx_max_time(nullptr, &ticks), kArg, "max time of NULL");
  expectRefused(kqx_max_time(song, nullptr), kArg, "max time into NULL");
  expectRefused(kqx_tempo_change_count(nullptr), kArg, "tempo count of NULL");
  expectRefused(kqx_tempo_change(nullptr, 0, nullptr, nullptr), kArg, "tempo of NULL");
  expectRefused(kqx_tempo_change(song, -1, nullptr, nullptr), kArg, "tempo change -1");
  // The count itself is the first index out of range. In a song with no tempo changes this asks
  // for index 0, which must be refused as well.
  expectRefused(kqx_tempo_change(song, kqx_tempo_change_count(song), nullptr, nullptr), kArg,
                "tempo change past the count");
  expectRefused(kqx_channel_note_count(nullptr, 0), kArg, "notes of NULL");
  expectRefused(kqx_channel_note_count(song, -1), kArg, "notes of channel -1");
  expectRefused(kqx_channel_note_count(song, kChannels), kArg, "notes of channel 16");
  std::int32_t program = 0;
  expectRefused(kqx_channel_programs(nullptr, 0, &program, 1), kArg, "programs of NULL");
  expectRefused(kqx_channel_programs(song, kChannels, &program, 1), kArg, "programs of 16");
  expectRefused(kqx_channel_programs(song, 0, &program, -1), kArg, "negative capacity");
  // A null destination is refused only together with a positive capacity. With capacity 0 it is
  // the way to ask for the count, which checkInfo relies on.
  expectRefused(kqx_channel_programs(song, 0, nullptr, 1), kArg, "programs into NULL");
  expectRefused(kqx_speech_text_count(nullptr), kArg, "speech count of NULL");
  expect(kqx_speech_text(nullptr, 0) == nullptr, "speech text of NULL");
  expect(kqx_speech_text(song, -1) == nullptr, "speech text -1");
  expect(kqx_speech_text(song, kqx_speech_text_count(song)) == nullptr, "speech past the count");
  expectRefused(kqx_global_params_size(nullptr), kArg, "global size of NULL");
  expectRefused(kqx_patch_map_size(nullptr), kArg, "patch map size of NULL");
  expect(kqx_info_json(nullptr) == nullptr, "JSON of NULL");

  // Taken before the refused calls, so that reading it back afterwards shows they changed nothing.
  // 7999 and 384001 lie one step outside the accepted range on either side.
  const std::int32_t rate = kqx_sample_rate(song);
  expectRefused(kqx_set_sample_rate(nullptr, 44100), kArg, "rate of NULL");
  expectRefused(kqx_set_sample_rate(song, 7999), kArg, "rate 7999");
  expectRefused(kqx_set_sample_rate(song, 384001), kArg, "rate 384001");
  expectRefused(kqx_set_sample_rate(song, -44100), kArg, "rate -44100");
  expectRefused(kqx_sample_rate(nullptr), kArg, "rate read of NULL");
  expect(kqx_sample_rate(song) == rate, "a refused rate changed the rate", kqx_sample_rate(song),
         rate);

  float samples[2] = {};
  std::int16_t shorts[2] = {};
  expectRefused(kqx_render_f32(nullptr, samples, 1), kArg, "f32 render of NULL");
  expectRefused(kqx_render_s16(nullptr, shorts, 1), kArg, "s16 render of NULL");
  expectRefused(kqx_render_f32(song, nullptr, 1), kArg, "f32 render into NULL");
  expectRefused(kqx_render_s16(song, nullptr, 1), kArg, "s16 render into NULL");
  expectRefused(kqx_render_f32(song, samples, -1), kArg, "f32 render of -1 frames");
  // The most negative count overflows if it is negated or doubled before its sign is tested, so it
  // catches a check made too late.
  expectRefused(kqx_render_s16(song, shorts, INT64_MIN), kArg, "s16 render of INT64_MIN frames");
  expectRefused(kqx_ended(nullptr), kArg, "ended of NULL");

  expectRefused(kqx_seek_ms(nullptr, 0), kArg, "seek of NULL");
  expectRefused(kqx_seek_ms(song, -1), kArg, "seek to -1");
  expectRefused(kqx_position_ms(nullptr), kArg, "position of NULL");
  expectRefused(kqx_set_volume(nullptr, 1.0f), kArg, "volume of NULL");
  // The finite values lie just past the ends as well as far from them. NAN compares false with
  // everything, so a test of the form gain < 0 || gain > 1000 would let it through; it has to be
  // refused explicitly or by a negated range test.
  for (float gain : {-1.0f, -0.0001f, 1000.001f, NAN, INFINITY})
    expectRefused(kqx_set_volume(song, gain), kArg, "volume out of range");
  const std::int32_t mask = kqx_muted_channels(song);
  expectRefused(kqx_set_muted_channels(nullptr, 1), kArg, "mute of NULL");
  // Bit c stands for channel c, so 0x10000 is the first bit with no channel behind it.
  expectRefused(kqx_set_muted_channels(song, 0x10000), kArg, "mute of channel 16");
  expectRefused(kqx_set_muted_channels(song, 0xFFFFFFFFu), kArg, "mute of every bit");
  expect(kqx_muted_channels(song) == mask, "a refused mask changed the mask");
  expectRefused(kqx_muted_channels(nullptr), kArg, "mask of NULL");
  expectRefused(kqx_set_seed(nullptr, 1), kArg, "seed of NULL");
  expectRefused(kqx_set_repeat(nullptr, 1), kArg, "repeat of NULL");
  expectRefused(kqx_set_repeat(song, -1), kArg, "repeat -1");
  expectRefused(kqx_set_repeat(song, 10001), kArg, "repeat 10001");
  expectRefused(kqx_set_tail_ms(nullptr, 0), kArg, "tail of NULL");
  expectRefused(kqx_set_tail_ms(song, -2), kArg, "tail -2");
  expectRefused(kqx_master_level(nullptr, nullptr, nullptr), kArg, "master level of NULL");
  expectRefused(kqx_channel_level(nullptr, 0, nullptr, nullptr), kArg, "level of NULL");
  expectRefused(kqx_channel_level(song, -1, nullptr, nullptr), kArg, "level of channel -1");
  expectRefused(kqx_channel_level(song, kChannels, nullptr, nullptr), kArg, "level of 16");
}

// What needs no input: the version, the error names and the loading refusals. Run once.
bool checkLoadRefusals() {
  expect(std::strcmp(kqx_version(), KQX_VERSION_STRING) == 0, "another version");
  expect(std::strcmp(kqx_error_name(KQX_ERROR_ARGUMENT), "bad argument") == 0, "argument name");
  expect(std::strcmp(kqx_error_name(-99), "unknown error") == 0, "name of an unknown code");
  int error = 0;
  const std::uint8_t byte = 0;
  // A null pointer with a nonzero size is a bad argument, while null with size 0 counts as empty
  // data and gives the read error, the same as a valid pointer with size 0.
  expect(kqx_load_memory(nullptr, 1, &error) == nullptr, "loaded NULL");
  expectRefused(error, KQX_ERROR_ARGUMENT, "NULL data");
  expect(kqx_load_memory(nullptr, 0, &error) == nullptr, "loaded nothing");
  expectRefused(error, KQX_ERROR_READ, "no data");
  expect(kqx_load_memory(&byte, 0, &error) == nullptr, "loaded 0 bytes");
  expectRefused(error, KQX_ERROR_READ, "0 bytes");
  expect(kqx_load_file(nullptr, &error) == nullptr, "loaded a NULL path");
  expectRefused(error, KQX_ERROR_ARGUMENT, "NULL path");
  expect(kqx_load_file("/nonexistent/song.kqx", &error) == nullptr, "loaded a missing file");
  expectRefused(error, KQX_ERROR_READ, "a missing file");
  // Freeing null must do nothing: the end of LLVMFuzzerTestOneInput frees the twin without testing
  // whether there is one.
  kqx_free(nullptr);
  // The result exists only so that the call can initialise a static variable, which runs it once
  // per process.
  return true;
}

// Each Latin-1 byte is its own code point, so those from 0x80 up become two UTF-8 bytes: 0xE9
// gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. The text is read as unsigned char because a signed
// char from 0x80 up would be negative and pass the test for ASCII. The argument must not be null;
// checkInfo handles empty slots first.
std::string latin1ToUtf8(const char* text) {
  std::string out;
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (*p < 0x80) {
      out += char(*p);
    } else {
      out += char(0xC0 | *p >> 6);
      out += char(0x80 | (*p & 0x3F));
    }
  }
  return out;
}

// Every info function, and the JSON text against them.
void checkInfo(const kqx_song* song) {
  const char* text = kqx_info_json(song);
  expect(text != nullptr, "no JSON");
  // With the last argument false a syntax error gives a discarded value instead of an exception,
  // so the next line can report it as a failed check.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  expect(!json.is_discarded() && json.is_object(), "the info JSON does not parse");

  const std::int32_t length = kqx_length_ms(song);
  expect(length >= 0, "negative length", length);
  // at() throws when the key is missing. Nothing here catches it, so an absent field also ends the
  // run as a crash.
  expect(json.at("lengthMs") == length, "JSON lengthMs");
  const std::int32_t division = kqx_time_division(song);
  expect(division > 0, "time division not positive", division);
  expect(json.at("timeDivision") == division, "JSON timeDivision");
  std::int32_t maxTime = 0;
  expect(kqx_max_time(song, &maxTime) == KQX_OK && json.at("maxTime") == maxTime, "JSON maxTime");
  expect(json.at("globalParamsSize") == kqx_global_params_size(song), "JSON globalParamsSize");
  expect(json.at("patchMapSize") == kqx_patch_map_size(song), "JSON patchMapSize");
  expect(kqx_global_params_size(song) >= 0 && kqx_patch_map_size(song) >= 0, "negative sizes");

  const std::int32_t tempos = kqx_tempo_change_count(song);
  expect(tempos >= 0, "negative tempo count", tempos);
  const auto& tempoJson = json.at("tempoChanges");
  expect(tempoJson.size() == std::size_t(tempos), "JSON tempo count", tempos);
  // Starts at 0 and is compared with >=, so several changes on one tick are allowed and only a
  // step backwards fails.
  std::uint64_t lastTick = 0;
  for (std::int32_t i = 0; i < tempos; ++i) {
    std::uint64_t tick = 0;
    std::int32_t us = 0;
    expect(kqx_tempo_change(song, i, &tick, &us) == KQX_OK, "tempo change refused", i);
    expect(kqx_tempo_change(song, i, nullptr, nullptr) == KQX_OK, "tempo change without room");
    expect(tick >= lastTick, "tempo ticks go back", i);
    lastTick = tick;
    expect(tempoJson[std::size_t(i)].at("tick") == tick, "JSON tempo tick", i);
    expect(tempoJson[std::size_t(i)].at("microsecondsPerBeat") == us, "JSON tempo", i);
  }

  const auto& channels = json.at("channels");
  expect(channels.size() == kChannels, "JSON channel count");
  for (int c = 0; c < kChannels; ++c) {
    const auto& channel = channels[std::size_t(c)];
    const std::int32_t notes = kqx_channel_note_count(song, c);
    expect(notes >= 0 && channel.at("noteOns") == notes, "JSON noteOns", c, notes);
    // Asks for the count alone, with no room to write. The count returned is the full number of
    // programs whatever the capacity, as the calls below confirm.
    const std::int32_t count = kqx_channel_programs(song, c, nullptr, 0);
    expect(count >= 0 && count <= 128, "program count", c, count);
    expect(channel.at("programs").size() == std::size_t(count), "JSON program count", c, count);
    // Exact room: ASan sees a write past it. One less: the first ones, and the same count.
    std::vector<std::int32_t> exact(static_cast<std::size_t>(count));
    // For a channel without programs data() may be null, which goes with the capacity of 0 passed
    // beside it.
    expect(kqx_channel_programs(song, c, exact.data(), count) == count, "programs, exact room");
    if (count > 0) {
      // Filled with -7, which is no program number, so an entry the library left unwritten differs
      // from the one in exact and is caught.
      std::vector<std::int32_t> fewer(std::size_t(count - 1), -7);
      expect(kqx_channel_programs(song, c, fewer.data(), count - 1) == count, "programs, less");
      for (std::size_t i = 0; i < fewer.size(); ++i)
        expect(fewer[i] == exact[i], "programs differ with less room", c, std::int64_t(i));
    }
    for (std::size_t i = 0; i < exact.size(); ++i) {
      expect(exact[i] >= 0 && exact[i] < 128, "program out of range", c, exact[i]);
      expect(channel.at("programs")[i] == exact[i], "JSON programs", c, std::int64_t(i));
    }
  }

  const std::int32_t texts = kqx_speech_text_count(song);
  expect(texts >= 0, "negative speech count", texts);
  const auto& textJson = json.at("speechTexts");
  expect(textJson.size() == std::size_t(texts), "JSON speech count", texts);
  for (std::int32_t i = 0; i < texts; ++i) {
    const char* t = kqx_speech_text(song, i);
    // Empty slots may lie between filled ones. The JSON must hold null in their place, so that an
    // index means the same text in both.
    if (t == nullptr) {
      expect(textJson[std::size_t(i)].is_null(), "JSON text for an empty slot", i);
    } else {
      expect(textJson[std::size_t(i)] == latin1ToUtf8(t), "JSON speech text", i);
    }
  }
  // The count ends at the last filled slot, so only slots before it can be empty.
  expect(texts == 0 || kqx_speech_text(song, texts - 1) != nullptr, "the last slot is empty");
}

// One render request and what it owes: no more than asked, a short count exactly at the end,
// nothing after it, finite float samples, 16-bit samples inside the clamp.
struct Renderer {
  // Borrowed: a Renderer never frees the song. The two buffers keep the latest request of their
  // own sample type, because the twin comparison reads them after render returns.
  kqx_song* song;
  std::vector<float> floats;
  std::vector<std::int16_t> shorts;

  std::int64_t render(bool s16, std::int64_t frames) {
    const bool endedBefore = kqx_ended(song) == 1;
    std::int64_t got = 0;
    // New buffers of the exact size, so that ASan sees a write past the request.
    if (s16) {
      shorts = std::vector<std::int16_t>(2 * std::size_t(frames));
      got = kqx_render_s16(song, frames > 0 ? shorts.data() : nullptr, frames);
    } else {
      floats = std::vector<float>(2 * std::size_t(frames));
      got = kqx_render_f32(song, frames > 0 ? floats.data() : nullptr, frames);
    }
    expect(got >= 0 && got <= frames, "frames returned out of range", got, frames);
    const int ended = kqx_ended(song);
    expect(ended == 0 || ended == 1, "kqx_ended", ended);
    if (endedBefore) expect(got == 0 && ended == 1, "frames after the end", got);
    if (frames > 0)
      expect((got < frames) == (ended == 1), "a short count and the end differ", got, frames);
    const std::size_t samples = 2 * std::size_t(got);
    if (s16) {
      for (std::size_t i = 0; i < samples; ++i)
        expect(std::abs(int(shorts[i])) <= kSampleClamp, "16-bit sample past the clamp",
               std::int64_t(i), shorts[i]);
    } else {
      for (std::size_t i = 0; i < samples; ++i)
        expect(std::isfinite(floats[i]), "a float sample not finite", std::int64_t(i));
    }
    expect(kqx_position_ms(song) >= 0, "negative position", kqx_position_ms(song));
    return got;
  }
};

// `ms` after the song's end, or the largest time for a song that ends close to it.
int pastTheEnd(std::int32_t length, int ms) {
  return int(std::min<std::int64_t>(std::int64_t(length) + ms, INT32_MAX));
}

int seekTarget(std::uint8_t mode, std::uint32_t word, std::int32_t length) {
  switch (mode) {
    case 0:
      return int(word % (std::uint32_t(length) + 1));
    case 1:
      return pastTheEnd(length, 1 + int(word % 16000));  // in the tail, or beyond it
    case 2:
      return INT32_MAX;
    default:
      return -1;  // no seek
  }
}

// A script step other than a render: a change of a setting (kind 6) or a seek (kind 7).
void step(kqx_song* song, int kind, int param, std::int32_t length) {
  if (kind == 7) {
    // 0 to 30: a point of the song; 31: past its end.
    const int ms = param == 31 ? pastTheEnd(length, 500) : int(std::int64_t(length) * param / 30);
    expect(kqx_seek_ms(song, ms) == KQX_OK, "seek refused", ms);
    expect(kqx_ended(song) == 0, "ended after a seek", ms);
    return;
  }
  const int value = param >> 3;
  switch (param & 7) {
    case 0: {
      constexpr std::array<int, 4> kRates = {8000, 44100, 48000, 384000};
      const int rate = kRates[std::size_t(value)];
      const int result = kqx_set_sample_rate(song, rate);
      expect(result == KQX_OK || result == KQX_ERROR_RESAMPLE, "rate refused", result, rate);
      break;
    }
    case 1:
      expect(kqx_set_volume(song, volumeFor(std::uint8_t(value * 85))) == KQX_OK, "volume");
      break;
    case 2:
      expect(kqx_set_muted_channels(song, 0x5555u * std::uint32_t(value) & 0xFFFF) == KQX_OK,
             "mute");
      break;
    case 3:
      expect(kqx_set_repeat(song, value) == KQX_OK, "repeat", value);
      break;
    case 4:
      expect(kqx_set_tail_ms(song, value == 3 ? -1 : value * 40) == KQX_OK, "tail", value);
      break;
    case 5:
      expect(kqx_set_seed(song, std::uint64_t(value) << 62) == KQX_OK, "seed");
      break;
    case 6: {
      Renderer empty{song, {}, {}};
      expect(empty.render(false, 0) == 0, "a request of 0 frames wrote frames");
      break;
    }
    default: {
      float left = 0.0f, right = 0.0f;
      expect(kqx_master_level(song, &left, &right) == KQX_OK, "master level");
      expect(kqx_master_level(song, nullptr, nullptr) == KQX_OK, "master level, no room");
      for (int c = 0; c < kChannels; ++c)
        expect(kqx_channel_level(song, c, c % 2 ? &left : nullptr, &right) == KQX_OK,
               "channel level", c);
      break;
    }
  }
}

}  // namespace

// The order matters: the info and refusal checks run on a fresh song, then the settings are
// applied, then the seek, then the script. Both handles are freed at the end, while a failed check
// leaves through abort.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool loadRefusalsChecked = checkLoadRefusals();
  (void)loadRefusalsChecked;
  if (size < kControlBytes) return 0;
  const std::uint8_t* control = data;
  const std::uint8_t* module = data + kControlBytes;
  const std::size_t moduleSize = size - kControlBytes;
  const std::uint8_t flags = control[0];

  // A value that neither outcome below expects, so a load that never stores a code is noticed on
  // success and on refusal alike.
  int error = 12345;
  kqx_song* song = kqx_load_memory(module, moduleSize, (flags & 16) ? nullptr : &error);
  if (song == nullptr) {
    const std::string message = kqx_error_message();
    expect(!message.empty(), "a refused module without a message");
    if (!(flags & 16)) {
      // Only an empty module counts as a read failure. Once there are bytes, a refusal must be a
      // format error.
      expect(error == (moduleSize == 0 ? KQX_ERROR_READ : KQX_ERROR_FORMAT),
             "load refused with the wrong code", error);
      expect(std::strcmp(kqx_error_name(error), "unknown error") != 0, "an unnamed code");
    }
    return 0;
  }
  if (!(flags & 16)) expect(error == KQX_OK, "loaded with an error code", error);
  expect(kqx_ended(song) == 0 && kqx_position_ms(song) == 0, "a new song is not at its start");
  expect(kqx_sample_rate(song) == 44100 && kqx_muted_channels(song) == 0, "new song settings");

  checkInfo(song);
  // Runs before the settings are applied. The later twin comparison also covers these calls, since
  // the twin never goes through them and must still render the same bits.
  checkRefusals(song);

  const int rate = (flags & 1) ? rateFor(le(control + 1, 2)) : 44100;
  const int rated = kqx_set_sample_rate(song, rate);
  expect(rated == KQX_OK || rated == KQX_ERROR_RESAMPLE, "rate refused", rated, rate);
  if (rated == KQX_OK) expect(kqx_sample_rate(song) == rate, "rate not taken", rate);
  expect(kqx_set_volume(song, volumeFor(control[3])) == KQX_OK, "volume refused", control[3]);
  const std::uint32_t mask = le(control + 4, 2);
  expect(kqx_set_muted_channels(song, mask) == KQX_OK, "mute refused", mask);
  // The mask has only 16 bits, so the signed value read back is never negative and cannot be
  // mistaken for an error code.
  expect(kqx_muted_channels(song) == std::int32_t(mask), "mask not taken", mask);
  // The product wraps modulo 2^64. The multiplier is odd, so the 256 byte values give 256
  // different seeds, with 0 giving seed 0.
  expect(kqx_set_seed(song, control[6] * 0x9E3779B97F4A7C15u) == KQX_OK, "seed refused");
  expect(kqx_set_repeat(song, repeatFor(control[7])) == KQX_OK, "repeat refused", control[7]);
  expect(kqx_set_tail_ms(song, tailFor(control[8])) == KQX_OK, "tail refused", control[8]);
  const std::int32_t length = kqx_length_ms(song);
  // Shifts bind tighter than &, so this takes bits 1 and 2: flags of 2 select a target past the
  // end, 4 the largest time and 6 no seek. The three time bytes reach 16777215 ms.
  const int seek = seekTarget(flags >> 1 & 3, le(control + 9, 3), length);
  if (seek >= 0) {
    expect(kqx_seek_ms(song, seek) == KQX_OK, "seek refused", seek);
    expect(kqx_ended(song) == 0, "ended after a seek", seek);
  }

  // A second handle with the same settings follows the script up to its first render, which
  // must give the same bits: handles share nothing, and the same settings give the same samples.
  kqx_song* twin = nullptr;
  if (flags & 8) {
    twin = kqx_load_memory(module, moduleSize, nullptr);
    expect(twin != nullptr, "the same bytes loaded once only");
    // Copies the rate the song really runs at, not the one asked for, so both handles agree even
    // if the resampler refused that rate.
    kqx_set_sample_rate(twin, kqx_sample_rate(song));
    kqx_set_volume(twin, volumeFor(control[3]));
    kqx_set_muted_channels(twin, mask);
    kqx_set_seed(twin, control[6] * 0x9E3779B97F4A7C15u);
    kqx_set_repeat(twin, repeatFor(control[7]));
    kqx_set_tail_ms(twin, tailFor(control[8]));
    if (seek >= 0) kqx_seek_ms(twin, seek);
  }

  Renderer renderer{song, {}, {}};
  // Counted in frames at 44100 Hz, not output frames, so that the work spent on the song stays
  // similar at any output rate.
  std::int64_t budget = kSourceFrameBudget;
  for (std::size_t s = kScriptAt; s < kControlBytes && budget > 0; ++s) {
    // The top three bits choose the step: 0 to 2 render floats, 3 to 5 render 16-bit samples, 6
    // changes a setting and 7 seeks.
    const int kind = control[s] >> 5;
    const int param = control[s] & 31;
    if (kind > 5) {
      step(song, kind, param, length);
      if (twin != nullptr) step(twin, kind, param, length);
      continue;
    }
    // Read for each render because an earlier step may have changed it. The request is then cut to
    // what the budget allows: a full budget at 8000 Hz permits 12000 * 8000 / 44100 = 2176 frames,
    // so the larger table sizes are shortened there.
    const std::int64_t rateNow = kqx_sample_rate(song);
    const std::int64_t frames =
        std::min(kRequestFrames[std::size_t(param)], budget * rateNow / 44100);
    // Converts back to 44100 Hz: 6000 frames at 384000 Hz cost 689 + 1. The added 1 makes a
    // request cost something even when its share rounds down to 0.
    budget -= frames * 44100 / rateNow + 1;
    const bool s16 = kind >= 3;
    const std::int64_t got = renderer.render(s16, frames);
    if (twin != nullptr) {
      Renderer other{twin, {}, {}};
      expect(other.render(s16, frames) == got, "the twin returned another count");
      // Compared as bits, so that a NaN equals its twin.
      const bool same =
          s16 ? other.shorts == renderer.shorts
              : renderer.floats.empty() || std::memcmp(other.floats.data(), renderer.floats.data(),
                                                       renderer.floats.size() * sizeof(float)) == 0;
      // The comparison covers the whole requested buffer, not just the frames returned. Both
      // buffers start out zeroed, so a write beyond the returned count in one of them shows as a
      // difference too.
      expect(same, "the twin rendered other samples", got);
      kqx_free(twin);
      // Cleared so that later steps skip the twin and the free at the end gets null. The rest of
      // the script then runs on one handle, which halves its cost.
      twin = nullptr;
    }
  }
  // The twin is still alive here when the script held no render.
  kqx_free(twin);
  kqx_free(song);
  return 0;
}
