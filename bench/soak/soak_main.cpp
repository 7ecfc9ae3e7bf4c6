// A long playback on the null device: the demo song and a dense song in turn, with random seeks,
// pauses and song changes, while the resident memory and the worst refill are sampled.
//   kqx_soak DEMO.kqx MINUTES
// Prints one line per sampling period and a summary; exits 1 if the resident memory after the
// first minute moved by more than 1 MiB, or a refill took longer than a tenth of the ring.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_output.h"
#include "audio/null_device.h"
#include "player/module_writer.h"
#include "player/player.h"
#include "song/bank.h"

namespace {

using Clock = std::chrono::steady_clock;

// Four minutes, 16 channels of default-bank instruments, about 40 notes sounding at once.
std::vector<std::uint8_t> denseSong() {
  const kqx::Bank& bank = kqx::defaultBank();
  kqx::Song song;
  song.globalParams = bank.globalParams;
  const std::uint32_t beats = 480, ticksPerBeat = 96;
  for (int c = 0; c < kqx::kChannelCount; ++c) {
    const int instrument = (c * 7) % int(bank.instruments.size());
    song.patches[c] = bank.instruments[std::size_t(instrument)].patch;
    kqx::ChannelSong& ch = song.channels[std::size_t(c)];
    ch.programs.push_back({0, std::uint8_t(c)});
    ch.controllers[2].push_back({0, 64});   // pan
    ch.controllers[5].push_back({0, 127});  // expression
    ch.controllers[6].push_back({0, 100});  // controller 7, the channel volume
    for (std::uint32_t i = 0; i < beats * 2; ++i) {
      const std::uint32_t at = i * ticksPerBeat / 2;
      for (std::uint32_t k = 0; k < 3; ++k) {
        const auto note = std::uint8_t(36 + (i * 5 + k * 4 + std::uint32_t(c) * 3) % 48);
        ch.notes.push_back({at, note, std::uint8_t(70 + (i + k) % 50)});
        ch.notes.push_back({at + ticksPerBeat - 4, note, 0});
      }
      if (i % 8 == 0) ch.controllers[0].push_back({at, std::uint8_t(i % 128)});
    }
    std::stable_sort(
        ch.notes.begin(), ch.notes.end(),
        [](const kqx::NoteRecord& a, const kqx::NoteRecord& b) { return a.tick < b.tick; });
  }
  return kqx::writeModule(song);
}

long residentKib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::vector<std::uint8_t> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::atof(argv[2]) <= 0) {
    std::fprintf(stderr, "usage: kqx_soak DEMO.kqx MINUTES\n");
    return 2;
  }
  const double minutes = std::atof(argv[2]);
  const std::vector<std::uint8_t> songs[] = {readFile(argv[1]), denseSong()};
  const char* names[] = {"demo", "dense"};

  kqx::AudioOutput output(&kqx::makeNullDevice);
  kqx::Player player(output);
  std::mt19937 random(7);
  int song = 0;
  if (!player.open(songs[song])) {
    std::fprintf(stderr, "kqx_soak: cannot open %s\n", argv[1]);
    return 2;
  }
  player.playFrom(0);

  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(minutes * 60.0);
  auto nextSample = start;
  auto nextAction = start + std::chrono::seconds(2);
  long baseline = 0, lowest = 0, highest = 0, actions = 0;
  float left = 0, right = 0;
  while (Clock::now() < end) {
    const auto now = Clock::now();
    if (now >= nextAction) {
      ++actions;
      const std::uint32_t what = random() % 10;
      if (what == 0) {
        song = 1 - song;
        player.open(songs[song]);
        player.playFrom(0);
      } else if (what == 1) {
        player.stop(1);  // a pause, resumed at the next action or by a seek
      } else {
        player.playFrom(std::int32_t(random() % std::uint32_t(player.lengthMs() + 1)));
      }
      nextAction = now + std::chrono::milliseconds(200 + random() % 8000);
    }
    if (!player.isPlaying() && player.state() == kqx::PlayState::EndOfSong) player.playFrom(0);
    player.masterLevel(left, right);  // the window's readings, every tick
    if (now >= nextSample) {
      const double elapsed = std::chrono::duration<double>(now - start).count();
      const long rss = residentKib();
      if (elapsed >= 60.0) {
        if (baseline == 0) baseline = lowest = highest = rss;
        lowest = std::min(lowest, rss);
        highest = std::max(highest, rss);
      }
      std::printf("%7.1f s  %-5s  resident %6ld KiB  worst refill %7.3f ms  actions %ld\n", elapsed,
                  names[song], rss, double(output.worstRefillNanoseconds()) / 1e6, actions);
      std::fflush(stdout);
      nextSample = now + std::chrono::seconds(30);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const long last = residentKib();
  if (baseline == 0) baseline = lowest = highest = last;
  lowest = std::min(lowest, last);
  highest = std::max(highest, last);
  player.close();
  const double worstMs = double(output.worstRefillNanoseconds()) / 1e6;
  std::printf(
      "soak: %.1f min, %ld actions; resident after 1 min %ld KiB, at the end %ld KiB, from %ld "
      "to %ld KiB after the first minute; worst refill %.3f ms of the ring's 371 ms\n",
      minutes, actions, baseline, last, lowest, highest, worstMs);
  const bool grew = highest - lowest > 1024;
  const bool slow = worstMs > 37.1;
  if (grew) std::printf("soak: resident memory moved by %ld KiB\n", highest - lowest);
  if (slow) std::printf("soak: a refill took more than a tenth of the ring\n");
  return grew || slow ? 1 : 0;
}
