// Opens arbitrary bytes as a song and plays a little of it. The first four bytes pick the start
// time (modulo the song's length plus one second); the rest is the module file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "player/player.h"
#include "song/offline_output.h"

namespace {

constexpr int kBlockFrames = 512;
constexpr int kMaxFrames = kqx::kPlayerSampleRate / 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint32_t start = std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 |
                              std::uint32_t(data[2]) << 16 | std::uint32_t(data[3]) << 24;
  kqx::OfflineOutput output;
  kqx::Player player(output);
  player.setSeed(1);
  if (!player.open(std::vector<std::uint8_t>(data + 4, data + size))) return 0;
  const std::uint32_t range = std::uint32_t(player.lengthMs()) + 1000;
  player.playFrom(std::int32_t(start % range));

  std::vector<float> block(2 * kBlockFrames);
  for (int done = 0; done < kMaxFrames && player.isPlaying(); done += kBlockFrames) {
    output.pull(block.data(), kBlockFrames);
    for (std::size_t i = 0; i < block.size(); ++i) {
      if (!std::isfinite(block[i])) {
        std::fprintf(stderr, "player_fuzz: sample %zu of the block at frame %d is %f\n", i / 2,
                     done, double(block[i]));
        std::abort();
      }
    }
  }
  player.close();
  return 0;
}
