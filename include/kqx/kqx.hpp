// A thin C++20 layer over <kqx/kqx.h>: a movable owner of a kqx_song, std::span buffers and
// exceptions in place of error codes. Header-only; link with libkqx as for the C interface.
#ifndef KQX_KQX_HPP
#define KQX_KQX_HPP

#include <kqx/kqx.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

namespace kqx::api {

// A refusal of the library: its code and its one-line message.
class Error : public std::runtime_error {
 public:
  Error(int code, const char* message) : std::runtime_error(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

namespace detail {
inline std::int64_t check(std::int64_t result) {
  if (result < 0) throw Error(int(result), kqx_error_message());
  return result;
}
}  // namespace detail

class Song {
 public:
  // Throw Error when the song does not load.
  static Song load(std::span<const std::uint8_t> bytes) {
    int error = KQX_OK;
    kqx_song* song = kqx_load_memory(bytes.data(), bytes.size(), &error);
    if (song == nullptr) throw Error(error, kqx_error_message());
    return Song(song);
  }
  static Song loadFile(const std::string& path) {
    int error = KQX_OK;
    kqx_song* song = kqx_load_file(path.c_str(), &error);
    if (song == nullptr) throw Error(error, kqx_error_message());
    return Song(song);
  }

  Song(Song&& other) noexcept : song_(std::exchange(other.song_, nullptr)) {}
  Song& operator=(Song&& other) noexcept {
    if (this != &other) {
      kqx_free(song_);
      song_ = std::exchange(other.song_, nullptr);
    }
    return *this;
  }
  Song(const Song&) = delete;
  Song& operator=(const Song&) = delete;
  ~Song() { kqx_free(song_); }

  kqx_song* handle() const noexcept { return song_; }

  std::int32_t lengthMs() const { return std::int32_t(detail::check(kqx_length_ms(song_))); }
  std::string infoJson() const { return kqx_info_json(song_); }

  // Interleaved stereo: the span holds 2 samples a frame; an odd last sample is left alone.
  // Return the frames written, fewer than the span holds only at the end.
  std::size_t render(std::span<float> interleaved) {
    return std::size_t(detail::check(
        kqx_render_f32(song_, interleaved.data(), std::int64_t(interleaved.size() / 2))));
  }
  std::size_t render(std::span<std::int16_t> interleaved) {
    return std::size_t(detail::check(
        kqx_render_s16(song_, interleaved.data(), std::int64_t(interleaved.size() / 2))));
  }
  bool ended() const { return detail::check(kqx_ended(song_)) != 0; }

  void setSampleRate(std::int32_t hz) { detail::check(kqx_set_sample_rate(song_, hz)); }
  void seek(std::int32_t ms) { detail::check(kqx_seek_ms(song_, ms)); }
  std::int32_t positionMs() const { return std::int32_t(detail::check(kqx_position_ms(song_))); }
  void setVolume(float gain) { detail::check(kqx_set_volume(song_, gain)); }
  void setMutedChannels(std::uint32_t mask) { detail::check(kqx_set_muted_channels(song_, mask)); }
  void setSeed(std::uint64_t seed) { detail::check(kqx_set_seed(song_, seed)); }
  void setRepeat(std::int32_t count) { detail::check(kqx_set_repeat(song_, count)); }
  void setTailMs(std::int32_t ms) { detail::check(kqx_set_tail_ms(song_, ms)); }

 private:
  explicit Song(kqx_song* song) : song_(song) {}
  kqx_song* song_;
};

}  // namespace kqx::api

#endif  // KQX_KQX_HPP
