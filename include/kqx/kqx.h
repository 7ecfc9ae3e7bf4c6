/* libkqx: plays .kqx song modules into caller buffers.
 *
 * A module is a whole song stored as data for kqxplay's synthesizer. The library reads one from
 * memory or from a file, reports what it holds, and renders it as interleaved stereo frames,
 * float or 16-bit, at 44100 Hz or, resampled, at any rate from 8000 to 384000 Hz. The samples
 * are the same bits `kqx render` writes for the same settings, whatever the processor's
 * floating-point mode at the call.
 *
 * Errors: functions that can fail return a negative KQX_ERROR_ code (or NULL); then
 * kqx_error_message() says why in one line. Functions with nothing to refuse return plain values.
 *
 * Threads: any number of songs may be used at once, each by one thread at a time (calls on one
 * song must not overlap, the const ones included). Songs share nothing writable. The library
 * starts no thread, installs no signal handler and prints nothing.
 *
 * Usable from C99 and C++. Everything is reached through the opaque kqx_song handle; no structure
 * is part of the interface, so later versions with the same major version keep binary
 * compatibility. */
#ifndef KQX_KQX_H
#define KQX_KQX_H

#include <stddef.h>
#include <stdint.h>

#define KQX_VERSION_MAJOR 1
#define KQX_VERSION_MINOR 0
#define KQX_VERSION_PATCH 0
#define KQX_VERSION_STRING "1.0.0"

#ifdef __cplusplus
extern "C" {
#endif

/* A loaded song with its synthesizer, position and settings. */
typedef struct kqx_song kqx_song;

/* Error codes. Every failure is negative. */
#define KQX_OK 0
#define KQX_ERROR_ARGUMENT (-1) /* a null pointer or a value out of range */
#define KQX_ERROR_READ (-2)   /* the file cannot be read: missing, a directory, empty, too large */
#define KQX_ERROR_FORMAT (-3) /* the bytes are not a kqx module */
#define KQX_ERROR_MEMORY (-4) /* out of memory */
#define KQX_ERROR_RESAMPLE (-5) /* no resampler could be made for the rate */
#define KQX_ERROR_INTERNAL (-6) /* a fault of the library itself (please report it) */

/* The library's version, "MAJOR.MINOR.PATCH" (KQX_VERSION_STRING of the build in use). */
const char* kqx_version(void);

/* One line on the last failure in the calling thread ("not a kqx module: channel 3 note stream
 * runs past the end of the file"); "" when nothing failed yet. Valid until the thread's next
 * failing call. */
const char* kqx_error_message(void);

/* A fixed description of an error code ("bad argument", ...); "unknown error" for others. */
const char* kqx_error_name(int error);

/* ---- Loading ---------------------------------------------------------------------------- */

/* Loads a module from `size` bytes at `data`, which are copied: the caller may free them as soon
 * as this returns. The bytes are untrusted: anything that is not a well-formed module is refused
 * (KQX_ERROR_FORMAT), and a module whose speech block is damaged loads without the damaged texts.
 * Modules of more than 256 MiB and empty ones are refused (KQX_ERROR_READ). Loading measures the
 * song's length but renders nothing; the song stands at 0 ms, 44100 Hz, volume 1, no channel
 * muted, seed 0x5EED, one pass, tail until silence.
 * Returns the song, or NULL with the reason in kqx_error_message() and, if `error` is not NULL,
 * the code in *error (KQX_OK on success). `data` may be NULL only when `size` is 0. */
kqx_song* kqx_load_memory(const void* data, size_t size, int* error);

/* Loads the module at `path` (read whole, then as kqx_load_memory). A file that cannot be read
 * gives KQX_ERROR_READ with the system's reason ("cannot open: no such file or directory",
 * "is a directory", "empty file", "file too large"). */
kqx_song* kqx_load_file(const char* path, int* error);

/* Frees the song. NULL is allowed and does nothing. */
void kqx_free(kqx_song* song);

/* ---- What the song holds ---------------------------------------------------------------- */
/* Each of these returns KQX_ERROR_ARGUMENT (or NULL) for a NULL song or an index out of range. */

/* The song's length in milliseconds, measured at load: where its last event is performed. The
 * reverb and release tail after it are not counted (see kqx_set_tail_ms). */
int32_t kqx_length_ms(const kqx_song* song);

/* Ticks per beat. */
int32_t kqx_time_division(const kqx_song* song);

/* The last tick whose events are performed, into *ticks. It may be negative (a module that
 * performs nothing), so it comes through a pointer and the return is KQX_OK or the error. */
int kqx_max_time(const kqx_song* song, int32_t* ticks);

/* The tempo changes: their count, and change `index` as its absolute tick and tempo in
 * microseconds per beat (either pointer may be NULL). */
int32_t kqx_tempo_change_count(const kqx_song* song);
int kqx_tempo_change(const kqx_song* song, int32_t index, uint64_t* tick,
                     int32_t* microseconds_per_beat);

/* Channel 0..15: the notes it plays (note ons), and the programs it plays in order of first use
 * (program 0 when a note comes before the first program change). kqx_channel_programs writes up
 * to `capacity` of them to `programs` (NULL when `capacity` is 0) and returns how many there are,
 * which may be more than `capacity`. */
int32_t kqx_channel_note_count(const kqx_song* song, int channel);
int32_t kqx_channel_programs(const kqx_song* song, int channel, int32_t* programs,
                             int32_t capacity);

/* The speech texts: how many slots, up to the last text present, and the text in slot `index`
 * (its bytes as stored, zero-terminated), NULL for an empty slot or an index out of range. The
 * pointer is valid until the song is freed. */
int32_t kqx_speech_text_count(const kqx_song* song);
const char* kqx_speech_text(const kqx_song* song, int32_t index);

/* The sizes in bytes of the global parameter block and of the patch map. */
int32_t kqx_global_params_size(const kqx_song* song);
int32_t kqx_patch_map_size(const kqx_song* song);

/* All of the above in one line of JSON, the same as `kqx info --json` prints (without its
 * newline): lengthMs, timeDivision, maxTime, tempoChanges, channels (notes, noteOns,
 * programChanges, pitchBends, controllers, programs, instruments), globalParamsSize,
 * patchMapSize, speechTexts. Valid until the song is freed; NULL for a NULL song. */
const char* kqx_info_json(const kqx_song* song);

/* ---- Rendering -------------------------------------------------------------------------- */

/* The rate of the frames the render functions return, 8000 to 384000 Hz (default 44100). At
 * 44100 nothing is resampled; any other rate resamples the 44100 Hz render with libsoxr at high
 * quality, as `kqx render --rate` does. Set it before rendering or right after a seek: frames
 * resampled but not yet returned are dropped by a change. Errors: KQX_ERROR_ARGUMENT,
 * KQX_ERROR_RESAMPLE. */
int kqx_set_sample_rate(kqx_song* song, int32_t hz);
int32_t kqx_sample_rate(const kqx_song* song);

/* Render the next `frames` frames into `out`: interleaved stereo, left first, 2 * frames
 * samples. Float frames are the synthesizer's output times the volume (full scale is 1.0; louder
 * parts go beyond it). 16-bit frames are the output stage's conversion: times the volume and
 * 32768, rounded to nearest even, clamped to +-32600.
 * Return the number of frames written. It is `frames` until the end; the call that reaches the
 * end writes fewer (possibly 0), and every later call writes 0 until a seek. kqx_ended() tells
 * the end from a request of 0 frames. The end comes after the song's passes and their tail (see
 * kqx_set_repeat and kqx_set_tail_ms).
 * `out` may be NULL only when `frames` is 0. Errors: KQX_ERROR_ARGUMENT (NULL song or buffer,
 * negative `frames`). The buffer needs no alignment. */
int64_t kqx_render_f32(kqx_song* song, float* out, int64_t frames);
int64_t kqx_render_s16(kqx_song* song, int16_t* out, int64_t frames);

/* 1 once every frame has been rendered, 0 before; KQX_ERROR_ARGUMENT for NULL. */
int kqx_ended(const kqx_song* song);

/* ---- Control ---------------------------------------------------------------------------- */

/* Plays from `ms` (0 or more) on the next render. The song's earlier events are chased: programs,
 * controllers and pitch bends take the values they have at `ms` and notes sounding there start
 * there, exactly as the player window's seek. A seek starts the passes over (the first from
 * `ms`, the others from 0) and clears the end; past the song's length only the tail plays. */
int kqx_seek_ms(kqx_song* song, int32_t ms);

/* Where the song is, in milliseconds, for the frames already returned: the seek's time plus the
 * frames returned since, within the current pass (each pass after the first counts from 0), and
 * on past the song's length through the tail, up to INT32_MAX. At rates other than 44100 Hz it
 * is good to within a millisecond or two. */
int32_t kqx_position_ms(const kqx_song* song);

/* The volume, a gain from 0 to 1000 (1 leaves the samples as they are). Applies from the next
 * frame. */
int kqx_set_volume(kqx_song* song, float gain);

/* Bit c (0..15) mutes channel c: its new notes are not played; what sounds rings out. Applies
 * from the next frame; bits above 15 are refused (KQX_ERROR_ARGUMENT). */
int kqx_set_muted_channels(kqx_song* song, uint32_t mask);
int32_t kqx_muted_channels(const kqx_song* song);

/* The seed of the sample-and-hold modulators (default 0x5EED, as `kqx render`). The same seed
 * gives the same samples. Takes effect at the next seek: call kqx_seek_ms(song, 0) after it to
 * render the song from its start with the new seed. */
int kqx_set_seed(kqx_song* song, uint64_t seed);

/* How many times the song plays: 1 to 10000 passes, each after the first from the start (as
 * `kqx render --repeat`), or 0 to play it over and over until the caller stops (a song of length
 * 0 then plays once and its tail). The count
 * includes the pass playing now; fewer than already played makes it the last one. After the end
 * it changes nothing until a seek. */
int kqx_set_repeat(kqx_song* song, int32_t count);

/* The tail after the last pass, where the reverb and the releases die away: -1 (the default)
 * renders until the 16-bit output has been silent for 500 ms, those 500 ms included, at most 30 s
 * (the rule of `kqx render`); 0 or more renders exactly that many milliseconds. Applies from the
 * next frame. */
int kqx_set_tail_ms(kqx_song* song, int32_t ms);

/* The peak meters, as of the frames rendered last: the master output, and channel 0..15 after
 * its channel strip. Each side holds its peak and falls by 0.9999 a sample (at 44100 Hz); 1 is
 * full scale of the float output. Either pointer may be NULL. */
int kqx_master_level(const kqx_song* song, float* left, float* right);
int kqx_channel_level(const kqx_song* song, int channel, float* left, float* right);

#ifdef __cplusplus
}
#endif

#endif /* KQX_KQX_H */
