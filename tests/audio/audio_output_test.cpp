// The feeder against a device whose play cursor the test moves: refill sizes, the wrap into two
// regions, lost rings, the play position, the counts of clamped and silent output, start
// failures and close during a refill.
#include "audio/audio_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/test_device.h"

namespace kqx {
namespace {

// Writes a running frame number: frame k of the stream is (k, -k) in 16-bit units, so every
// sample in the ring tells which frame of the callback's output it is.
struct Counter {
  std::vector<int> calls;  // frames asked for, per call
  int next = 1;
  static void render(void* self, float* block, int frames) {
    auto& c = *static_cast<Counter*>(self);
    c.calls.push_back(frames);
    for (int i = 0; i < frames; ++i, ++c.next) {
      block[2 * i] = float(c.next % 30000) / 32768.0f;
      block[2 * i + 1] = -float(c.next % 30000) / 32768.0f;
    }
  }
};

class FeederThread : public ::testing::Test {
 protected:
  TestDevice device;
  AudioOutput output{device.factory()};
  Counter counter;

  void SetUp() override { ASSERT_TRUE(output.start(&Counter::render, &counter)); }

  // Moves the cursor and returns once the feeder has read it and finished its refill.
  void playTo(std::uint32_t cursor) {
    device.moveCursorTo(cursor);
    output.wake();
    device.waitUntilCursorRead();
    output.lock();  // held by the feeder through the refill that read the cursor
    output.unlock();
  }
  std::vector<int> calls() {
    output.lock();
    std::vector<int> c = counter.calls;
    output.unlock();
    return c;
  }
};

TEST_F(FeederThread, RefillsWhatThePlayCursorLeftInStepsOfEightFrames) {
  EXPECT_TRUE(device.playing());
  EXPECT_EQ(device.samples(), std::vector<std::int16_t>(kRingBytes / 2, 0));  // silent ring
  playTo(31);  // less than 8 frames: no callback
  EXPECT_TRUE(calls().empty());
  playTo(4030);  // rounded down to 4000 bytes = 1000 frames
  EXPECT_EQ(calls(), (std::vector<int>{1000}));
  playTo(4031);  // moved, but not by a whole step
  EXPECT_EQ(calls(), (std::vector<int>{1000}));
  const std::vector<std::int16_t> ring = device.samples();
  EXPECT_EQ(ring[0], 1);
  EXPECT_EQ(ring[1], -1);
  EXPECT_EQ(ring[2 * 999], 1000);
  EXPECT_EQ(ring[2 * 1000], 0);  // beyond the refill: still the silent ring
}

TEST_F(FeederThread, ARefillAcrossTheEndWritesTwoRegionsFromConsecutiveFrames) {
  playTo(60000);
  playTo(1024);  // 5536 bytes up to the end, then 1024 from the start
  ASSERT_EQ(calls(), (std::vector<int>{15000, 1640}));
  const std::vector<std::int16_t> ring = device.samples();
  EXPECT_EQ(ring[2 * 14999], 15000);
  EXPECT_EQ(ring[2 * 15000], 15001);           // first region starts at byte 60000
  EXPECT_EQ(ring[kRingBytes / 2 - 2], 16384);  // its last frame, at byte 65532
  EXPECT_EQ(ring[0], 16385);                   // the second region goes on from byte 0
  EXPECT_EQ(ring[2 * 255 + 1], -16640);
}

TEST_F(FeederThread, LostRingIsRestoredAndTheLostSpanSkipped) {
  device.loseOnCursorReads(3);
  playTo(416);
  EXPECT_EQ(device.restores(), 3);
  EXPECT_EQ(calls(), (std::vector<int>{104}));

  device.loseOnNextLock();
  playTo(832);  // the span 416..832 is not rewritten in that pass
  EXPECT_EQ(device.restores(), 4);
  EXPECT_EQ(calls(), (std::vector<int>{104}));
  playTo(1248);
  EXPECT_EQ(calls(), (std::vector<int>{104, 104}));
  const std::vector<std::int16_t> ring = device.samples();
  EXPECT_EQ(ring[2 * 207], 0);    // the lost span keeps what it had
  EXPECT_EQ(ring[2 * 208], 105);  // the next refill goes on with the next frame
}

TEST_F(FeederThread, PlayPositionCountsFromTheEndOfTheSilentRing) {
  EXPECT_EQ(output.playPosition(), -65536);
  playTo(4030);  // handed 4000 bytes; 30 more of the old ring heard
  EXPECT_EQ(output.playPosition(), -65536 + 4030);
  device.moveCursorTo(4000 + 100);  // heard a little further, not yet refilled
  EXPECT_EQ(output.playPosition(), -65536 + 4100);
  device.moveCursorTo(4000 + 0x4000);  // too far from the last refill: kept
  EXPECT_EQ(output.playPosition(), -65536 + 4100);
  // Once the ring has gone round, the callback's first frame is being heard.
  for (std::uint32_t c : {16384u, 32768u, 49152u, 0u, 32u}) playTo(c);
  EXPECT_EQ(output.playPosition(), 32);
  EXPECT_EQ(output.handedPosition(), 65536 + 32);
}

TEST_F(FeederThread, VolumeScalesTheConversion) {
  output.setVolume(0.5f);
  playTo(416);
  EXPECT_EQ(device.samples()[2 * 9], 5);  // frame 10 at half volume
  output.setVolume(0.0f);
  playTo(832);
  EXPECT_EQ(device.samples()[2 * 150], 0);
}

// The counts a player reads while the feeder writes: samples converted and clamped, and the
// silent frames at the end, across a wrapped refill, and afresh after a restart.
TEST(AudioOutputThread, CountsClampedSamplesAndTheSilenceAtTheEnd) {
  struct Burst {
    int from, until;  // frames of 0.5 in [from, until), silence around them
    int done = 0;
    static void render(void* self, float* block, int frames) {
      auto& b = *static_cast<Burst*>(self);
      for (int i = 0; i < 2 * frames; i += 2, ++b.done)
        block[i] = block[i + 1] = b.done >= b.from && b.done < b.until ? 0.5f : 0.0f;
    }
  };
  TestDevice device;
  AudioOutput output(device.factory());
  auto playTo = [&](std::uint32_t cursor) {
    device.moveCursorTo(cursor);
    output.wake();
    device.waitUntilCursorRead();
    output.lock();
    output.unlock();
  };
  struct Step {
    std::uint32_t cursor;
    std::int64_t converted, clamped, silent;
  };
  auto run = [&](Burst& burst, std::initializer_list<Step> steps) {
    device.moveCursorTo(0);
    ASSERT_TRUE(output.start(&Burst::render, &burst));
    EXPECT_EQ(output.convertedSamples(), 0);
    output.setVolume(2.0f);  // 0.5 at twice full scale: every sounding sample clamps
    for (const Step& s : steps) {
      playTo(s.cursor);
      EXPECT_EQ(output.convertedSamples(), s.converted) << s.cursor;
      EXPECT_EQ(output.clampedSamples(), s.clamped) << s.cursor;
      EXPECT_EQ(output.silentFrames(), s.silent) << s.cursor;
    }
    output.close();
  };
  // The last refill wraps: 1384 frames up to the ring's end, then 96 from its start.
  Burst first{0, 600};
  run(first, {{4000, 2000, 1200, 400},
              {8000, 4000, 1200, 1400},
              {60000, 30000, 1200, 14400},
              {384, 32960, 1200, 15880}});
  EXPECT_EQ(output.clampedSamples(), 1200);  // still there after close
  // A new start counts afresh; sound in the second region ends the silence.
  Burst late{16400, 16450};
  run(late, {{60000, 30000, 0, 15000}, {384, 32960, 100, 30}});
}

TEST(AudioOutputThread, StartFailsCleanlyAndNeverCallsBack) {
  const TestDevice::Failures failures[] = {
      {true, false, false}, {false, true, false}, {false, false, true}};
  for (const TestDevice::Failures& f : failures) {
    TestDevice device(f);
    AudioOutput output(device.factory());
    Counter counter;
    EXPECT_FALSE(output.start(&Counter::render, &counter));
    EXPECT_FALSE(output.running());
    EXPECT_TRUE(device.released());
    EXPECT_TRUE(counter.calls.empty());
  }
  AudioOutput none([] { return std::unique_ptr<SoundDevice>(); });
  Counter counter;
  EXPECT_FALSE(none.start(&Counter::render, &counter));

  // A device that cannot start gives way to the fallback.
  TestDevice broken({false, true, false}), spare;
  AudioOutput output(broken.factory(), spare.factory());
  ASSERT_TRUE(output.start(&Counter::render, &counter));
  EXPECT_TRUE(output.onFallback());
  EXPECT_TRUE(broken.released());
  EXPECT_TRUE(spare.playing());
  output.close();
  EXPECT_TRUE(spare.released());
}

// close from another thread while the callback is inside a refill: it waits for the refill, even
// past a second, and releases the device only afterwards.
TEST(AudioOutputThread, CloseWaitsForARefillUnderWay) {
  struct Blocking {
    TestDevice* device;
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool releasedDuringRefill = false;
    std::atomic<int> calls{0};
    static void render(void* self, float* block, int frames) {
      auto& b = *static_cast<Blocking*>(self);
      std::fill(block, block + 2 * frames, 0.0f);
      if (b.calls++ > 0) return;
      {
        std::lock_guard<std::mutex> lock(b.m);
        b.entered = true;
      }
      b.cv.notify_all();
      // Stay inside the refill for longer than a second of close's waiting.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
      while (std::chrono::steady_clock::now() < until) {
        if (b.device->released()) b.releasedDuringRefill = true;
        std::this_thread::yield();
      }
    }
  };
  TestDevice device;
  AudioOutput output(device.factory());
  Blocking blocking;
  blocking.device = &device;
  ASSERT_TRUE(output.start(&Blocking::render, &blocking));
  device.moveCursorTo(4096);
  output.wake();
  {
    std::unique_lock<std::mutex> lock(blocking.m);
    blocking.cv.wait(lock, [&] { return blocking.entered; });
  }
  std::thread closer([&] { output.close(); });
  closer.join();
  EXPECT_FALSE(blocking.releasedDuringRefill);
  EXPECT_TRUE(device.released());
  EXPECT_FALSE(output.running());
  EXPECT_EQ(blocking.calls.load(), 1);
}

}  // namespace
}  // namespace kqx
