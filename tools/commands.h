// The `kqx` subcommands. Each returns the process exit status: 0 done, 1 a file could not be
// read, played or written (one line on `err`), 2 a usage error (usage on `err`).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "audio/portaudio_device.h"
#include "audio/sound_device.h"
#include "player/player.h"
#include "tools/cli_args.h"
#include "tools/song_input.h"

namespace kqx {

int runKqx(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

int infoCommand(const CliArgs& args, std::ostream& out, std::ostream& err);
// `-o -` writes to `out`.
int renderCommand(const CliArgs& args, std::ostream& out, std::ostream& err, bool showProgress);

// Where `kqx play` gets its keys and sound, and where it writes.
struct PlaySetup {
  std::function<std::vector<OutputDeviceName>()> devices;  // for --list-devices and --device
  // The device of that name, "" the default one (the null device plays when that cannot start).
  std::function<DeviceFactory(const std::string& name)> device;
  int keysFd;                    // -1: no keys
  bool keysFromTerminal;         // the keys are listed once
  std::function<int()> columns;  // out's width; empty when out is no terminal: no status line
  std::ostream& out;
  std::ostream& err;
};
inline const std::set<std::string> kPlayValueOptions = {"--from", "--volume", "--repeat", "--mute",
                                                        "--solo", "--bank",   "--device"};
inline const std::set<std::string> kPlaySwitches = {"--list-devices"};
// PortAudio's devices, keys from stdin, the status line on stdout when it is a terminal.
PlaySetup terminalPlaySetup(std::ostream& out, std::ostream& err);
int playCommand(const CliArgs& args, const PlaySetup& setup);
// A speech text as given: in the notation (--speech) or in English (--say).
struct SpeechOption {
  bool english;
  std::string text;
};
// `--speech TEXT` and `--say TEXT` may repeat, which CliArgs cannot hold: takeSpeechOptions
// moves every one out of args[first..] into `texts`, in order. For a last one without its text
// it returns false and sets `option` to its name.
bool takeSpeechOptions(std::vector<const char*>& args, int first, std::vector<SpeechOption>& texts,
                       std::string& option);
// `-o -` writes the module to `out`.
int importCommand(const CliArgs& args, const std::vector<SpeechOption>& speech, std::ostream& out,
                  std::ostream& err);

// Every command's usage, or with `command` that command's usage and what its options do.
void printUsage(std::ostream& err, const std::string& command = "");

inline constexpr int kUsageStatus = 2;
// An option a command refuses: the one line to print and the exit status (kUsageStatus also
// prints the command's usage).
struct OptionError {
  std::string message;
  int status = kUsageStatus;
};
int reportOptionError(const OptionError& problem, const std::string& command, std::ostream& err);

// --mute LIST and --solo LIST together: the Player's muted-channel mask (a solo mutes every
// channel it does not list). nullopt for a bad list, with `error` set.
std::optional<std::uint16_t> mutedChannelsOption(const CliArgs& args, std::string& error);
// --repeat N: how often the song plays (1 without the option); nullopt when out of range.
inline constexpr std::int64_t kMaxRepeat = 10000;
std::optional<std::int64_t> repeatOption(const CliArgs& args);

// Reads (see readSong) and opens the song at `path`; on failure writes the one-line error and
// returns false. `bytes`, when given, gets a copy of the song's bytes.
bool openSong(const std::string& path, Player& player, std::ostream& err,
              std::vector<std::uint8_t>* bytes = nullptr);

}  // namespace kqx
