#include "song/render_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "player/module_writer.h"

namespace kqx {
namespace {

// A note that starts at tick 0 and is never released: the song's length is 0, every pass of it
// is empty, and what sounds is the tail.
Song songOfNoLength() {
  Song song;
  song.globalParams = neutralGlobalParams();
  Patch p;
  p.oscillators[0] = {3, 0, 64, 64, 0, 100};
  song.patches[0] = p;
  song.channels[0].notes.push_back({0, 60, 100});
  return song;
}

std::vector<std::int16_t> renderAll(std::int64_t repeat, std::int32_t fromMs) {
  RenderPlan plan;
  plan.repeat = repeat;
  plan.fromMs = fromMs;
  plan.tailFrames = 3000;
  RenderStream stream;
  EXPECT_TRUE(stream.open(writeModule(songOfNoLength()), plan, nullptr));
  EXPECT_EQ(stream.player().lengthMs(), 0);
  std::vector<float> block(2 * 1024);
  std::vector<std::int16_t> samples(2 * 1024);
  std::vector<std::int16_t> all;
  for (int n; (n = stream.next(block.data(), samples.data(), 1024)) > 0;)
    all.insert(all.end(), samples.begin(), samples.begin() + 2 * n);
  return all;
}

// Empty passes end: played over and over, or 10000 times, the song goes straight to its tail,
// with the same frames as one pass (a start over from 0 leaves the state it found).
TEST(RenderStream, EmptyPassesGoStraightToTheTail) {
  const std::vector<std::int16_t> once = renderAll(1, 0);
  ASSERT_EQ(once.size(), 2u * 3000);
  bool sounds = false;
  for (std::int16_t s : once) sounds = sounds || s != 0;
  ASSERT_TRUE(sounds);  // the note rings in the tail
  for (std::int64_t repeat : {kEndless, std::int64_t(2), std::int64_t(10000)}) {
    for (std::int32_t fromMs : {0, 5000})
      EXPECT_EQ(renderAll(repeat, fromMs), once) << repeat << " passes from " << fromMs;
  }
}

}  // namespace
}  // namespace kqx
