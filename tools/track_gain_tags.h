// ReplayGain track tags in a finished FLAC, Ogg Vorbis or Opus file, written with TagLib since
// libsndfile writes none: REPLAYGAIN_TRACK_GAIN against -18 LUFS and REPLAYGAIN_TRACK_PEAK, and
// in Opus also R128_TRACK_GAIN against -23 LUFS, the gain RFC 7845 defines for Opus players.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/audio_file_writer.h"

namespace kqx {

inline constexpr double kReplayGainReference = -18.0;  // LUFS
inline constexpr double kOpusGainReference = -23.0;    // LUFS

struct TrackGain {
  double loudnessLufs;  // of the file as written; -inf (silence) writes no tags
  double samplePeak;    // linear
};

bool takesTrackGainTags(Container container);

// "-3.21 dB": the gain that brings the track to the reference.
std::string replayGainText(double loudnessLufs);
// The Opus gain in Q7.8 (1/256 dB), clamped to 16 bits.
int opusR128Gain(double loudnessLufs);

// Tags the file open as `fd`, which stays open. False with `reason` when TagLib cannot.
bool writeTrackGainTags(int fd, Container container, const TrackGain& gain, std::string& reason);
// The same on the file's bytes in memory.
bool writeTrackGainTags(std::vector<char>& bytes, Container container, const TrackGain& gain,
                        std::string& reason);

}  // namespace kqx
