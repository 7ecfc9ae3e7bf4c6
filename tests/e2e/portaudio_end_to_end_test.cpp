// The real PortAudio path without a sound card: a private PulseAudio server with two null sinks
// (clocked like a sound card), one of them ALSA's default device and the other reached through
// an ALSA device of its own. The player plays a module through AudioOutput and PortAudio on the
// default device or on one chosen by name, and a recorder on that sink's monitor must receive
// exactly the samples that an offline render produces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_output.h"
#include "audio/portaudio_device.h"
#include "player/module_writer.h"
#include "player/player.h"
#include "song/convert_block.h"
#include "song/offline_output.h"

extern char** environ;

namespace kqx {
namespace {

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// A child process with its standard output in `outFile` (empty: /dev/null).
pid_t spawn(const std::vector<std::string>& args, const std::string& outFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = outFile.empty() ? "/dev/null" : outFile;
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Ends the child when it goes out of scope, however the test leaves.
struct Child {
  pid_t pid;
  explicit Child(pid_t p) : pid(p) {}
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
  }
};

// Two seconds of sine notes: nothing random in it, so every render is the same.
Song testSong() {
  Song song;
  song.globalParams = neutralGlobalParams();
  Patch p;
  p.oscillators[0] = {3, 0, 64, 64, 0, 100};
  p.oscillators[1] = {1, 0, 76, 70, 64, 40};
  p.filters[0] = {1, 90, 30};
  song.patches[0] = p;
  for (std::uint32_t i = 0; i < 8; ++i) {
    song.channels[0].notes.push_back({i * 48, std::uint8_t(60 + i), 100});
    song.channels[0].notes.push_back({i * 48 + 40, std::uint8_t(60 + i), 0});
  }
  return song;
}

std::vector<std::int16_t> readSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

class PortAudioEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("pulseaudio") || !onPath("parec"))
      GTEST_SKIP() << "needs pulseaudio and parec (scripts/setup installs them)";
    mkdir(dir.c_str(), 0700);
    mkdir((dir + "/run").c_str(), 0700);
    const std::string socket = dir + "/run/pulse/native";
    setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    std::ofstream(dir + "/default.pa") << "load-module module-null-sink sink_name=kqx rate=44100 "
                                          "channels=2\n"
                                          "load-module module-null-sink sink_name=second "
                                          "rate=44100 channels=2\n"
                                          "load-module module-native-protocol-unix\n"
                                          "set-default-sink kqx\n";
    // ALSA reads ~/.asoundrc: a device of its own for the second sink.
    std::ofstream(dir + "/.asoundrc") << "pcm.kqxsecond {\n  type pulse\n  device second\n}\n";
    server =
        std::make_unique<Child>(spawn({"pulseaudio", "-n", "-F", dir + "/default.pa",
                                       "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit"},
                                      ""));
    ASSERT_GT(server->pid, 0);
    struct stat st {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (stat(socket.c_str(), &st) != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (stat(socket.c_str(), &st) != 0) GTEST_SKIP() << "the PulseAudio server did not start here";
  }

  // A recorder of what reaches `sink`, into dir/SINK.raw.
  std::unique_ptr<Child> record(const std::string& sink) {
    auto recorder = std::make_unique<Child>(
        spawn({"parec", "-d", sink + ".monitor", "--format=s16le", "--rate=44100", "--channels=2",
               "--raw", "--latency-msec=20"},
              dir + "/" + sink + ".raw"));
    EXPECT_GT(recorder->pid, 0);
    return recorder;
  }

  // Plays `module` to its end and until its last refill has been heard.
  static void playThrough(DeviceFactory device, const std::vector<std::uint8_t>& module) {
    AudioOutput output(std::move(device));
    Player player(output);
    player.setSeed(3);
    ASSERT_TRUE(player.open(module));
    ASSERT_TRUE(output.running()) << "PortAudio could not start the device";
    player.playFrom(0);
    while (player.isPlaying()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::int32_t end = output.handedPosition();
    while (output.playPosition() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the sink's own latency
    player.close();
  }

  // The recording of `sink` holds the offline render of `module` after its leading silence.
  void expectTheOfflineRender(const std::string& sink, const std::vector<std::uint8_t>& module) {
    OfflineOutput offline;
    Player reference(offline);
    reference.setSeed(3);
    ASSERT_TRUE(reference.open(module));
    reference.playFrom(0);
    const int frames = 44100 * 2;
    std::vector<float> block(2 * frames);
    offline.pull(block.data(), frames);
    std::vector<std::int16_t> expected(block.size());
    convertBlock(block.data(), expected.data(), 2 * frames, volumeScaleFor(1.0f));

    // The recording starts with silence (the ring written by start, and the recorder's own lead).
    const std::vector<std::int16_t> got = readSamples(dir + "/" + sink + ".raw");
    std::size_t firstSound = 0;
    while (firstSound < got.size() && got[firstSound] == 0) ++firstSound;
    std::size_t firstExpected = 0;
    while (firstExpected < expected.size() && expected[firstExpected] == 0) ++firstExpected;
    ASSERT_LT(firstSound, got.size()) << "nothing arrived";
    ASSERT_EQ(firstSound % 2, firstExpected % 2);
    const std::size_t offset = firstSound - firstExpected;
    const std::size_t compared = std::min(expected.size(), got.size() - offset);
    ASSERT_GT(compared, std::size_t(2 * 44100 * 3 / 2)) << "less than 1.5 s arrived";
    for (std::size_t i = 0; i < compared; ++i)
      ASSERT_EQ(got[offset + i], expected[i]) << "sample " << i << " of " << compared;
  }

  const std::string dir = ::testing::TempDir() + "kqx_pulse_" + std::to_string(getpid());
  std::unique_ptr<Child> server;
};

TEST_F(PortAudioEndToEnd, WhatReachesTheDeviceIsTheOfflineRender) {
  auto recorder = record("kqx");
  const std::vector<std::uint8_t> module = writeModule(testSong());
  playThrough(&makePortAudioDevice, module);
  recorder->stop();
  server->stop();
  expectTheOfflineRender("kqx", module);
}

// The device list is PortAudio's over ALSA's configuration; a device chosen by name plays there
// and nowhere else.
TEST_F(PortAudioEndToEnd, ADeviceChosenByNameIsTheOneThatPlays) {
  const std::vector<OutputDeviceName> devices = portAudioOutputs();
  std::vector<std::string> names;
  int defaults = 0;
  for (const OutputDeviceName& d : devices) {
    names.push_back(d.name);
    defaults += d.isDefault;
  }
  EXPECT_EQ(defaults, 1);
  for (const char* name : {"default", "pulse", "kqxsecond"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;

  AudioOutput nowhere(portAudioDeviceNamed("no such device"));
  EXPECT_FALSE(nowhere.start(
      [](void*, float* block, int frames) { std::fill(block, block + 2 * frames, 0.0f); },
      nullptr));

  auto chosen = record("second");
  auto fallback = record("kqx");
  const std::vector<std::uint8_t> module = writeModule(testSong());
  playThrough(portAudioDeviceNamed("kqxsecond"), module);
  chosen->stop();
  fallback->stop();
  server->stop();
  expectTheOfflineRender("second", module);
  const std::vector<std::int16_t> elsewhere = readSamples(dir + "/kqx.raw");
  EXPECT_EQ(std::count(elsewhere.begin(), elsewhere.end(), 0), std::ptrdiff_t(elsewhere.size()));
}

}  // namespace
}  // namespace kqx
