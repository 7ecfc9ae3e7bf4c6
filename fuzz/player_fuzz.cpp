// Opens arbitrary bytes as a song and plays a short span of it from an input-chosen time.
// Input layout:
//   0-3   the start in ms, modulo the song's length plus one second (past the end: the tail)
//   4     the span: (byte % 16 + 1) blocks of 128 frames
//   5-8   the frames of each pull, a nibble each (low first) into kPullFrames, taken in turn
//   then the module file
// A short span keeps the run cheap; the start time takes it anywhere in the song.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "fuzz_check.h"
#include "player/player.h"
#include "song/offline_output.h"

namespace {

constexpr std::size_t kControlBytes = 9;
constexpr int kBlockFrames = 128;
constexpr const char* kTarget = "player_fuzz";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kqx::fuzz::kPullFrames;
  if (size < kControlBytes) return 0;
  const std::uint32_t start = kqx::fuzz::readLe(data, 4);
  const int span = (data[4] % 16 + 1) * kBlockFrames;
  const std::uint32_t pulls = kqx::fuzz::readLe(data + 5, 4);

  kqx::OfflineOutput output;
  kqx::Player player(output);
  player.setSeed(1);
  if (!player.open(std::vector<std::uint8_t>(data + kControlBytes, data + size))) return 0;
  const std::uint32_t range = std::uint32_t(player.lengthMs()) + 1000;
  player.playFrom(std::int32_t(start % range));

  for (int done = 0, pull = 0; done < span && player.isPlaying(); ++pull) {
    const int frames = std::min(kPullFrames[pulls >> (4 * (pull % 8)) & 15], span - done);
    // A new block of exactly the frames asked for: a write past them is out of bounds.
    std::vector<float> block(2 * std::size_t(frames));
    const std::int64_t before = player.positionFrames();
    output.pull(block.data(), frames);
    kqx::fuzz::requireFinite(kTarget, block.data(), block.size(), done);
    // Every frame rendered while playing moves the position, the last pull's too.
    const std::int64_t expected =
        std::min<std::int64_t>(before + frames, std::numeric_limits<std::int32_t>::max());
    if (player.positionFrames() != expected)
      kqx::fuzz::fail(kTarget, "the position moved by another count", player.positionFrames(),
                      expected);
    done += frames;
  }
  player.close();
  return 0;
}
