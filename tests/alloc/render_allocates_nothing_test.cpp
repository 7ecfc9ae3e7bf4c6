// Rendering through the player's render callback allocates nothing: this executable replaces the
// global allocation functions with counting ones and plays a busy song.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "player/module_writer.h"
#include "player/player.h"
#include "song/offline_output.h"

// The replacements below pair malloc with free on purpose; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Counts calls to the replaced operator new. It is constant-initialized, so allocations during
// static start-up already find it at zero. Relaxed order is enough because the test compares
// totals and orders nothing else by it.
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be mistaken for a failure here, so a request for zero
  // bytes asks for one.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
// The array forms go through the single-object forms, so one array allocation adds one to the
// count, not two.
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace kqx {
namespace {

TEST(RenderPath, AllocatesNothing) {
  Song song;
  song.globalParams = neutralGlobalParams();
  for (int program = 0; program < 8; ++program) {
    Patch p;
    // The first values of oscillators 0 and 1 run through 1 to 7 three steps apart, so they differ
    // in every patch: program 4 gives 5 and 1.
    p.oscillators[0] = {std::uint8_t(1 + program % 7), 0, 64, 64, 64, 80};
    p.oscillators[1] = {std::uint8_t(1 + (program + 3) % 7), 1, 76, 60, 30, 60};
    p.oscillators[2] = {5, 0, 64, 64, 64, 40};
    p.filters[0] = {std::uint8_t(program), 80, 60};
    p.filters[1] = {std::uint8_t(7 - program), 90, 30};
    p.filterRouting = std::uint8_t(program % 3);
    p.voiceDistortion = {std::uint8_t(program + 1), 40, 80, 60};
    p.channelDistortion = {std::uint8_t(program + 4), 40, 80, 60};
    p.envelopes[0] = {10, 40, 80, 60, 40, 120};
    p.lfos[0] = {std::uint8_t(program % 5), 1, 0, 80, 0, 2, 30};
    p.modulation = {{10, 100, patch::filter(0) + filter_field::kCutoff},
                    {8, 90, patch::kFilterBalance},
                    {0, 80, patch::kReverbSend}};
    p.polyphony = 6;
    p.reverbSend = 40;
    p.busASend = 20;
    p.busAReturn = 30;
    song.patches[program] = p;
  }
  for (int c = 0; c < kChannelCount; ++c) {
    ChannelSong& ch = song.channels[std::size_t(c)];
    ch.programs.push_back({0, std::uint8_t(c % 8)});
    for (std::uint32_t i = 0; i < 64; ++i) {
      // Notes stay within 30 to 99. On channel 0, i = 13 gives 95 and i = 14 wraps to 30.
      const auto note = std::uint8_t(30 + (i * 5 + std::uint32_t(c)) % 70);
      ch.notes.push_back({i * 24, note, 100});
      // A note lasts 40 ticks but the next starts after 24, so notes overlap and a channel needs
      // several voices at once.
      ch.notes.push_back({i * 24 + 40, note, 0});
    }
    // The loop appends ticks as 0, 40, 24, 64, so the records must be put in time order before
    // they are written.
    std::stable_sort(ch.notes.begin(), ch.notes.end(),
                     [](const NoteRecord& a, const NoteRecord& b) { return a.tick < b.tick; });
    for (std::uint32_t i = 0; i < 32; ++i)
      ch.controllers[0].push_back({i * 48, std::uint8_t(i * 4)});
  }
  song.speechTexts = {"hello"};

  OfflineOutput output;
  Player player(output);
  ASSERT_TRUE(player.open(writeModule(song)));
  player.playFrom(0);
  // Room for 4096 stereo frames. This first pull comes before the count is read, so set-up and
  // first-render allocations stay out of the result; the loop asks for at most 1099 frames and
  // reuses the buffer.
  std::vector<float> block(2 * 4096);
  output.pull(block.data(), 4096);

  const long before = allocations.load();
  for (int i = 0; i < 100; ++i) output.pull(block.data(), 1000 + i);  // odd sizes on purpose
  EXPECT_EQ(allocations.load() - before, 0);
  // The pulls add up to 4096 + 104950 = 109046 frames, so this shows that the song was really
  // advancing while allocations were counted.
  EXPECT_GT(player.positionFrames(), 100000);
}

}  // namespace
}  // namespace kqx
