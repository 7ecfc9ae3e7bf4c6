// Muted channels: which messages still reach the synthesizer, in playback and in the chase.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "player/module_writer.h"
#include "player/player.h"
#include "song/offline_output.h"

namespace kqx {
namespace {

struct Message {
  std::uint8_t status, data1, data2;
  bool operator==(const Message&) const = default;
};

void collect(void* context, const std::uint8_t* events, std::size_t size) {
  auto& messages = *static_cast<std::vector<Message>*>(context);
  std::uint8_t status = 0;
  std::size_t i = 0;
  while (i < size && events[i] != kEventEnd) {
    if (events[i] & 0x80) status = events[i++];
    const bool two = (status >> 4) != 0xC;
    messages.push_back({status, events[i], two ? events[i + 1] : std::uint8_t(0)});
    i += two ? 2 : 1;
  }
}

// Channels 1 and 2 play a note each beat (ticks 0, 96, ...) with a program, a controller and a
// pitch bend at the start.
Song twoChannelSong() {
  Song song;
  song.globalParams = neutralGlobalParams();
  song.patches[0] = Patch{};
  for (int c = 0; c < 2; ++c) {
    ChannelSong& ch = song.channels[std::size_t(c)];
    ch.programs.push_back({0, 0});
    ch.controllers[0].push_back({0, 90});
    ch.pitchBends.push_back({0, 0, 0x50});
    for (std::uint32_t beat = 0; beat < 4; ++beat) {
      ch.notes.push_back({beat * 96, std::uint8_t(60 + c), 100});
      ch.notes.push_back({beat * 96 + 48, std::uint8_t(60 + c), 0});
    }
  }
  return song;
}

TEST(PlayerMute, MutedNoteOnsNeverReachTheSynthInPlaybackOrChase) {
  OfflineOutput output;
  Player player(output);
  std::vector<Message> messages;
  ASSERT_TRUE(player.open(writeModule(twoChannelSong())));
  player.setEventTap(&collect, &messages);  // after open's measuring run
  player.setMutedChannels(0b10);            // channel 2

  auto count = [&](Message m) { return std::count(messages.begin(), messages.end(), m); };
  // The chase to 1.2 s (beat 2 at 120 bpm ends at 1.25 s) and then playback to the end.
  player.playFrom(1200);
  EXPECT_EQ(count({0x91, 61, 100}), 0);
  EXPECT_EQ(count({0x90, 60, 100}), 3);
  EXPECT_EQ(count({0x91, 61, 0}), 2);  // note offs pass
  EXPECT_EQ(count({0xC1, 0, 0}), 1);
  EXPECT_EQ(count({0xB1, 1, 90}), 1);
  EXPECT_EQ(count({0xE1, 0, 0x50}), 1);

  std::vector<float> block(2 * 44100);
  output.pull(block.data(), 22050);  // to 1.7 s: beat 3's note on is due at 1.5 s
  EXPECT_EQ(count({0x91, 61, 100}), 0);
  EXPECT_EQ(count({0x90, 60, 100}), 4);

  // Unmuted, the channel's later note ons pass again, in playback and in a new chase.
  player.setMutedChannels(0);
  player.playFrom(1200);
  EXPECT_EQ(count({0x91, 61, 100}), 3);
  EXPECT_EQ(player.mutedChannels(), 0);
}

}  // namespace
}  // namespace kqx
