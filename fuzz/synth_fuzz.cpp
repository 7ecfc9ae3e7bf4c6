// Drives one Synth directly. Input layout:
//   1 byte    the span: at most (byte % 32 + 1) blocks of 128 frames; 255 allows kLongFrames,
//             for what only diverges after many passes through the reverb's combs
//   22 bytes  global parameters
//   2 bytes   n, the patch map's size (little endian, capped at what is left)
//   n bytes   the patch map
//   then commands until the input ends:
//     0x00..0x7F  render kPullFrames[command & 15] frames; bit 4: planar (left and right apart)
//                 instead of interleaved; bit 5: added to what the buffers hold; bit 6: with the
//                 meters off
//     0x80..0xFF  2 bytes m, then min(m, what is left) bytes handed to SynthProcessEvents as an
//                 EventBuffer of exactly that size
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "synth/synth.h"

namespace {

constexpr int kSampleRate = 44100;
constexpr int kBlockFrames = 128;
constexpr int kLongFrames = 65536;
constexpr float kHeld = 0.25f;  // what the buffers hold before a render that adds
constexpr const char* kTarget = "synth_fuzz";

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
  if (size < 1 + std::size_t(kqx::kGlobalParamsSize)) return 0;
  const int maxFrames = data[0] == 255 ? kLongFrames : (data[0] % 32 + 1) * kBlockFrames;
  Input in{data, size, 1};
  // Copies, so that reads past the end are caught at the end of the input's own block.
  const std::vector<std::uint8_t> globals(data + 1, data + 1 + kqx::kGlobalParamsSize);
  in.at += kqx::kGlobalParamsSize;
  std::size_t mapSize = in.u16();
  if (mapSize > in.left()) mapSize = in.left();
  const std::vector<std::uint8_t> patchMap(data + in.at, data + in.at + mapSize);
  in.at += mapSize;

  // One instance for every input: SynthInit clears all of its state but the seed setting and the
  // meters' switch, both set here, so a run is the same as on a new instance. What it saves is
  // the allocation of the 2.8 MB instance and the first touch of its pages.
  static const kqx::SynthPtr instance = kqx::SynthCreate();
  kqx::Synth* const synth = instance.get();
  kqx::SynthSetSeed(*synth, 1);
  kqx::SynthSetMetering(*synth, true);
  kqx::SynthInit(*synth, {patchMap.data(), std::uint32_t(patchMap.size())}, kSampleRate);
  kqx::SynthSetGlobals(*synth, globals.data());
  kqx::SynthSetSpeechTexts(*synth, texts.data());

  int frames = 0;
  while (in.left() > 0 && frames < maxFrames) {
    const std::uint8_t command = in.data[in.at++];
    if (command < 0x80) {
      const int count = std::min(kqx::fuzz::kPullFrames[command & 15], maxFrames - frames);
      const bool planar = (command & 0x10) != 0;
      const bool add = (command & 0x20) != 0;
      kqx::SynthSetMetering(*synth, (command & 0x40) == 0);
      const std::size_t n = std::size_t(count);
      // New buffers of exactly the frames asked for: a write past them is out of bounds.
      std::vector<float> left(planar ? n : 2 * n, kHeld), right(planar ? n : 0, kHeld);
      kqx::SynthRender(*synth, left.data(), count, planar ? right.data() : nullptr, add ? 1 : 0);
      kqx::fuzz::requireFinite(kTarget, left.data(), left.size(), frames);
      kqx::fuzz::requireFinite(kTarget, right.data(), right.size(), frames);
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
  if (!std::isfinite(l) || !std::isfinite(r)) kqx::fuzz::fail(kTarget, "master level not finite");
  return 0;
}
