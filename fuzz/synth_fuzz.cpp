// Drives one Synth directly. Input layout:
//   22 bytes  global parameters
//   2 bytes   n, the patch map's size (little endian, capped at what is left)
//   n bytes   the patch map
//   then commands until the input ends:
//     0x00..0x7F  render (command + 1) * 4 frames (up to 512)
//     0x80..0xFF  2 bytes m, then min(m, what is left) bytes handed to SynthProcessEvents as an
//                 EventBuffer of exactly that size
// At most one second of frames is rendered per input.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "synth/synth.h"

namespace {

constexpr int kSampleRate = 44100;
constexpr int kMaxFrames = kSampleRate;

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  std::size_t left() const { return size - at; }
  std::uint32_t u16() {
    std::uint32_t v = 0;
    if (left() >= 1) v |= data[at++];
    if (left() >= 1) v |= std::uint32_t(data[at++]) << 8;
    return v;
  }
};

void checkFinite(const float* samples, std::size_t count, int frame) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(samples[i])) {
      std::fprintf(stderr, "synth_fuzz: sample %zu after frame %d is %f\n", i, frame,
                   double(samples[i]));
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::array<const char*, kqx::kSpeechTextSlots> texts = [] {
    std::array<const char*, kqx::kSpeechTextSlots> t{};
    t[0] = "hello";
    t[1] = "the quick brown fox jumps over the lazy dog";
    t[2] = "";
    t[3] = "123 !?,.";
    return t;
  }();
  if (size < std::size_t(kqx::kGlobalParamsSize)) return 0;
  Input in{data, size};
  // Copies, so that reads past the end are caught at the end of the input's own block.
  const std::vector<std::uint8_t> globals(data, data + kqx::kGlobalParamsSize);
  in.at = kqx::kGlobalParamsSize;
  std::size_t mapSize = in.u16();
  if (mapSize > in.left()) mapSize = in.left();
  const std::vector<std::uint8_t> patchMap(data + in.at, data + in.at + mapSize);
  in.at += mapSize;

  kqx::SynthPtr synth = kqx::SynthCreate();
  kqx::SynthSetSeed(*synth, 1);
  kqx::SynthInit(*synth, {patchMap.data(), std::uint32_t(patchMap.size())}, kSampleRate);
  kqx::SynthSetGlobals(*synth, globals.data());
  kqx::SynthSetSpeechTexts(*synth, texts.data());

  std::vector<float> interleaved(2 * 512), left(512), right(512);
  int frames = 0;
  bool planar = false;
  while (in.left() > 0 && frames < kMaxFrames) {
    const std::uint8_t command = in.data[in.at++];
    if (command < 0x80) {
      const int count = (command + 1) * 4;
      if (planar) {
        kqx::SynthRender(*synth, left.data(), count, right.data(), 0);
        checkFinite(left.data(), std::size_t(count), frames);
        checkFinite(right.data(), std::size_t(count), frames);
      } else {
        kqx::SynthRender(*synth, interleaved.data(), count, nullptr, 0);
        checkFinite(interleaved.data(), 2 * std::size_t(count), frames);
      }
      planar = !planar;
      frames += count;
    } else {
      std::size_t length = in.u16();
      if (length > in.left()) length = in.left();
      // An exactly sized heap copy: a read past `length` is an out-of-bounds read.
      const std::vector<std::uint8_t> events(in.data + in.at, in.data + in.at + length);
      in.at += length;
      kqx::SynthProcessEvents(*synth, events.data(), events.size());
    }
  }
  float l = 0, r = 0;
  kqx::SynthGetMasterLevel(*synth, &l, &r);
  if (!std::isfinite(l) || !std::isfinite(r)) {
    std::fprintf(stderr, "synth_fuzz: master level %f %f\n", double(l), double(r));
    std::abort();
  }
  return 0;
}
