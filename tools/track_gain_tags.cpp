/*
 * Turns a measured loudness and peak into comment fields and saves them into a finished file,
 * reached through a descriptor or held in a byte vector. Both writeTrackGainTags overloads skip a
 * non-finite loudness, wrap their input in a TagLib stream and hand it to tagStream. That picks
 * the TagLib file class by container and has setFields fill its comment, so both routes write the
 * same fields.
 */
#include "tools/track_gain_tags.h"

#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/opusfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kqx {

namespace {

void setFields(TagLib::Ogg::XiphComment& comment, Container container, const TrackGain& gain) {
  // Opus players read their own gain tag; Ogg Opus files are to carry no REPLAYGAIN_* ones, so
  // that one file never holds two normalisations that disagree.
  if (container == Container::Opus) {
    // addField replaces a field of the same name by default, so tagging a file twice leaves one
    // value.
    comment.addField("R128_TRACK_GAIN", std::to_string(opusR128Gain(gain.loudnessLufs)));
    return;
  }
  char peak[32];
  std::snprintf(peak, sizeof peak, "%.6f", gain.samplePeak);
  comment.addField("REPLAYGAIN_TRACK_GAIN", replayGainText(gain.loudnessLufs));
  comment.addField("REPLAYGAIN_TRACK_PEAK", peak);
}

// Opens the stream as the container's TagLib file, sets the fields and saves.
bool tagStream(TagLib::IOStream& stream, Container container, const TrackGain& gain,
               std::string& reason) {
  bool saved = false;
  if (container == Container::Flac) {
    TagLib::FLAC::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (file.isValid()) {
      setFields(*file.xiphComment(true), container, gain);
      saved = file.save();
    }
  } else if (container == Container::Vorbis) {
    TagLib::Ogg::Vorbis::File file(&stream, false);
    if (file.isValid()) {
      setFields(*file.tag(), container, gain);
      saved = file.save();
    }
  } else {
    // Any container but FLAC and Vorbis lands here, so takesTrackGainTags is the check to make
    // beforehand.
    TagLib::Ogg::Opus::File file(&stream, false);
    if (file.isValid()) {
      setFields(*file.tag(), container, gain);
      saved = file.save();
    }
  }
  if (!saved) reason = std::string("cannot write the ") + nameOf(container) + " tags";
  return saved;
}

}  // namespace

bool takesTrackGainTags(Container container) {
  return container == Container::Flac || container == Container::Vorbis ||
         container == Container::Opus;
}

std::string replayGainText(double loudnessLufs) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f dB", kReplayGainReference - loudnessLufs);
  return text;
}

int opusR128Gain(double loudnessLufs) {
  // At -14 LUFS this is (-23 + 14) * 256 = -2304, a 9 dB cut. Clamping while still a double keeps
  // the conversion to int in range: -160 LUFS gives 35072 and is held at 32767.
  const double q78 = std::nearbyint((kOpusGainReference - loudnessLufs) * 256.0);
  return int(std::clamp(q78, -32768.0, 32767.0));
}

bool writeTrackGainTags(int fd, Container container, const TrackGain& gain, std::string& reason) {
  // NaN is skipped as well, and counts as success with reason untouched.
  if (!std::isfinite(gain.loudnessLufs)) return true;
  // TagLib closes the descriptor it is given.
  const int own = dup(fd);
  if (own < 0) {
    reason = "cannot write the tags";
    return false;
  }
  // The duplicate shares its file offset with fd, so the caller's position may have moved
  // afterwards.
  TagLib::FileStream stream(own);
  return tagStream(stream, container, gain, reason);
}

bool writeTrackGainTags(std::vector<char>& bytes, Container container, const TrackGain& gain,
                        std::string& reason) {
  if (!std::isfinite(gain.loudnessLufs)) return true;
  // TagLib edits its own copy, so bytes keeps its old content unless the save succeeds.
  TagLib::ByteVectorStream stream(TagLib::ByteVector(bytes.data(), unsigned(bytes.size())));
  if (!tagStream(stream, container, gain, reason)) return false;
  const TagLib::ByteVector& tagged = *stream.data();
  bytes.assign(tagged.data(), tagged.data() + tagged.size());
  return true;
}

}  // namespace kqx
