// The tail after a song's end: it lasts until the 16-bit output has been zero for 500 ms, at
// most 30 s. `kqx render` ends its file there and `kqx play` stops there.
#pragma once

#include <cstdint>

namespace kqx {

inline constexpr std::int64_t kSilentTailFrames = 22050;  // 500 ms
inline constexpr std::int64_t kMaxTailFrames = 30 * 44100;

// The frames at the end of a stream of interleaved stereo 16-bit samples whose samples are all
// zero (which may reach back before the song's end).
struct ZeroRun {
  std::int64_t frames = 0;

  // Counts `count` more frames. Returns how many of them were counted: all of them, or up to and
  // including the one where the run reaches `stopAt`.
  int add(const std::int16_t* samples, int count, std::int64_t stopAt) {
    std::int64_t run = frames;
    for (int i = 0; i < count; ++i) {
      run = samples[2 * i] == 0 && samples[2 * i + 1] == 0 ? run + 1 : 0;
      if (run >= stopAt) {
        frames = run;
        return i + 1;
      }
    }
    frames = run;
    return count;
  }
};

}  // namespace kqx
