#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "audio/audio_output.h"
#include "audio/null_device.h"
#include "audio/portaudio_device.h"
#include "tools/commands.h"
#include "tools/interrupt_guard.h"
#include "tools/terminal_player.h"

namespace kqx {

namespace {

constexpr int kPollMs = 30;

// Keys one at a time without echo while playing; the terminal's settings come back on every
// way out, Ctrl-C included (the signal only sets a flag that the loop sees).
class RawTerminal {
 public:
  explicit RawTerminal(int fd) : fd_(fd) {
    if (fd_ < 0 || !isatty(fd_) || tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (active_) tcsetattr(fd_, TCSANOW, &saved_);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// Waits up to kPollMs for bytes on `fd` and appends them; at end of input stops reading it.
void readKeys(int& fd, std::string& pending) {
  if (fd < 0) {
    poll(nullptr, 0, kPollMs);
    return;
  }
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, kPollMs) <= 0) return;
  char bytes[64];
  const ssize_t n = read(fd, bytes, sizeof bytes);
  if (n > 0) {
    pending.append(bytes, std::size_t(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    fd = -1;  // no more keys: play on to the end
  }
}

// The device --device NAME means: the one of exactly that name, else the one whose name holds
// NAME (ignoring case) when only one does. Empty with `error` set when there is none.
std::string chooseDevice(const std::vector<OutputDeviceName>& devices, const std::string& wanted,
                         std::string& error) {
  for (const OutputDeviceName& d : devices)
    if (d.name == wanted) return d.name;
  auto lower = [](std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::vector<std::string> matches;
  for (const OutputDeviceName& d : devices)
    if (lower(d.name).find(lower(wanted)) != std::string::npos) matches.push_back(d.name);
  if (matches.size() == 1) return matches[0];
  if (matches.empty()) {
    error = "no output device named " + wanted + " (--list-devices lists them)";
  } else {
    error = wanted + " matches " + std::to_string(matches.size()) + " output devices:";
    for (const std::string& m : matches) error += " \"" + m + "\"";
  }
  return {};
}

enum class SongOutcome { Over, Next, Previous, Quit, Interrupted };

// One run of `kqx play` over its files.
class PlayRun {
 public:
  PlayRun(const PlaySetup& setup, AudioOutput& output, TerminalPlayer& keys)
      : setup_(setup), output_(output), keys_(keys), keysFd_(setup.keysFd) {}

  // Plays the open song from `fromMs` until it is over or a key or signal leaves it.
  SongOutcome playSong(std::int32_t fromMs, std::int64_t passes) {
    keys_.setPasses(passes);
    keys_.setVolume(keys_.volume());  // a fresh start of the output forgot it
    keys_.playFrom(fromMs);
    SongEnd end;
    const SongOutcome outcome = loop(end);
    if (setup_.columns) setup_.out << "\n" << std::flush;
    return outcome;
  }

 private:
  SongOutcome loop(SongEnd& end) {
    for (;;) {
      if (InterruptGuard::interrupted()) return SongOutcome::Interrupted;
      readKeys(keysFd_, pending_);
      for (PlayKey key; (key = takeKey(pending_)) != PlayKey::None;) {
        if (key == PlayKey::Quit) return SongOutcome::Quit;
        if (key == PlayKey::Next) return SongOutcome::Next;
        if (key == PlayKey::Previous) return SongOutcome::Previous;
        keys_.press(key);
        if (key == PlayKey::PauseResume || key == PlayKey::SeekBack || key == PlayKey::SeekForward)
          end.reset();
      }
      if (setup_.columns)
        setup_.out << "\r" << keys_.statusLine(setup_.columns()) << "\x1b[K" << std::flush;
      if (keys_.inTail() && !keys_.restartIfRepeating()) {
        if (end.over(output_.handedPosition(), output_.playPosition(), output_.silentFrames()))
          return SongOutcome::Over;
      } else {
        end.reset();
      }
    }
  }

  const PlaySetup& setup_;
  AudioOutput& output_;
  TerminalPlayer& keys_;
  int keysFd_;
  std::string pending_;
};

int terminalColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// "51234 of 882000 samples (5.8 %)"
std::string clampedShare(std::int64_t clamped, std::int64_t total) {
  char percent[32];
  std::snprintf(percent, sizeof percent, "%.1f",
                total > 0 ? 100.0 * double(clamped) / double(total) : 0.0);
  return std::to_string(clamped) + " of " + std::to_string(total) + " samples (" + percent + " %)";
}

// What `kqx play` was asked for, its options checked.
struct PlayOptions {
  std::vector<std::string> files;
  bool listDevices = false;  // and nothing else
  std::int32_t fromMs = 0;
  float volume = 1.0f;
  std::int64_t repeat = 1;
  std::uint16_t mutedChannels = 0;
  std::optional<std::string> device;  // --device as given
};

// Checks the options in a fixed order: the first one refused is the one reported.
bool parsePlayOptions(const CliArgs& args, PlayOptions& options, OptionError& problem) {
  auto refuse = [&](const std::string& message) {
    problem = {message, kUsageStatus};
    return false;
  };
  options.files = args.positional;
  options.listDevices = args.has("--list-devices");
  if (options.listDevices) return true;
  if (auto it = args.values.find("--from"); it != args.values.end()) {
    auto parsed = parseInteger(it->second);
    if (!parsed || *parsed < 0 || *parsed > 0x7FFFFFFF)
      return refuse("--from needs milliseconds >= 0");
    options.fromMs = std::int32_t(*parsed);
  }
  if (auto it = args.values.find("--volume"); it != args.values.end()) {
    auto parsed = parseNumber(it->second);
    if (!parsed || *parsed < 0.0 || *parsed > 1000.0)
      return refuse("--volume needs a gain from 0 to 1000");
    options.volume = float(*parsed);
  }
  const auto repeat = repeatOption(args);
  if (!repeat) return refuse("--repeat needs a count from 1 to " + std::to_string(kMaxRepeat));
  options.repeat = *repeat;
  std::string error;
  const auto muted = mutedChannelsOption(args, error);
  if (!muted) return refuse(error);
  options.mutedChannels = *muted;
  if (auto it = args.values.find("--device"); it != args.values.end()) options.device = it->second;
  return true;
}

int listDevices(const PlaySetup& setup) {
  const std::vector<OutputDeviceName> devices = setup.devices();
  if (devices.empty()) {
    setup.err << "kqx: no sound output device\n";
    return 1;
  }
  for (const OutputDeviceName& d : devices)
    setup.out << (d.isDefault ? "* " : "  ") << d.name << "\n";
  return 0;
}

// What a run tells once, however many files it plays.
struct ToldOnce {
  bool fallback = false, keys = false;
};

// The line naming the song (and the keys the first time), then a warning when --from is past
// its end.
void announceSong(const PlaySetup& setup, const PlayOptions& options, std::size_t index,
                  std::int32_t lengthMs, ToldOnce& told) {
  const std::string& path = options.files[index];
  setup.out << "playing " << path << " (" << minutesSeconds(lengthMs) << ")";
  if (options.files.size() > 1)
    setup.out << "  [" << index + 1 << "/" << options.files.size() << "]";
  setup.out << "\n";
  if (setup.keysFromTerminal && !told.keys) {
    setup.out << "space pause, arrows seek, +/- volume, n/p next/previous, 1-0 !-^ mute, q quit\n";
    told.keys = true;
  }
  setup.out << std::flush;
  if (options.fromMs > lengthMs)
    setup.err << "kqx: " << path << ": --from " << options.fromMs << " is past the song's end ("
              << minutesSeconds(lengthMs) << "): nothing plays\n";
}

// The file to play after `index`: the next, or for Previous the last one before it that
// opened (this one again from its start when there is none).
std::size_t nextFile(SongOutcome outcome, std::size_t index, const std::vector<bool>& failed) {
  if (outcome != SongOutcome::Previous) return index + 1;
  std::size_t back = index;
  while (back > 0 && failed[back - 1]) --back;
  return back > 0 ? back - 1 : index;
}

// Plays the files in turn until the last is over, or quit or a signal ends the run.
int playFiles(const PlayOptions& options, const std::string& deviceName, const PlaySetup& setup,
              AudioOutput& output, Player& player, TerminalPlayer& keys) {
  std::ostream& err = setup.err;
  PlayRun run(setup, output, keys);
  const std::vector<std::string>& files = options.files;
  std::vector<bool> failed(files.size(), false);
  ToldOnce told;
  int status = 0;
  for (std::size_t i = 0; i < files.size();) {
    const std::string& path = files[i];
    if (!openSong(path, player, err)) {
      failed[i] = true;  // reported once, then skipped
      status = 1;
      ++i;
      continue;
    }
    if (!output.running()) {
      err << "kqx: " << (deviceName.empty() ? path : deviceName)
          << ": cannot start the sound output\n";
      return 1;
    }
    if (output.onFallback() && !told.fallback) {
      err << "kqx: no sound device; playing on the null device\n";
      told.fallback = true;
    }
    announceSong(setup, options, i, player.lengthMs(), told);
    const SongOutcome outcome = run.playSong(options.fromMs, options.repeat);
    if (const std::int64_t clamped = output.clampedSamples(); clamped > 0)
      err << "kqx: " << path << ": " << clampedShare(clamped, output.convertedSamples())
          << " clamped at the output; a lower --volume avoids it\n";
    if (outcome == SongOutcome::Interrupted) return 130;
    if (outcome == SongOutcome::Quit) break;
    i = nextFile(outcome, i, failed);
  }
  return status;
}

}  // namespace

PlaySetup terminalPlaySetup(std::ostream& out, std::ostream& err) {
  const bool outTerminal = &out == &std::cout && isatty(STDOUT_FILENO);
  return {&portAudioOutputs,
          [](const std::string& name) {
            return name.empty() ? DeviceFactory(&makePortAudioDevice) : portAudioDeviceNamed(name);
          },
          STDIN_FILENO,
          isatty(STDIN_FILENO) != 0,
          outTerminal ? std::function<int()>(&terminalColumns) : nullptr,
          out,
          err};
}

int playCommand(const CliArgs& args, const PlaySetup& setup) {
  PlayOptions options;
  OptionError problem;
  if (!parsePlayOptions(args, options, problem))
    return reportOptionError(problem, "play", setup.err);
  if (options.listDevices) return listDevices(setup);
  std::string deviceName;
  if (options.device) {
    std::string error;
    deviceName = chooseDevice(setup.devices(), *options.device, error);
    if (deviceName.empty()) {
      setup.err << "kqx: " << error << "\n";
      return 1;
    }
  }
  // A device asked for by name plays or fails; the default one falls back to the null device.
  AudioOutput output(setup.device(deviceName),
                     deviceName.empty() ? DeviceFactory(&makeNullDevice) : DeviceFactory());
  Player player(output);
  TerminalPlayer keys(player);
  keys.setMutedChannels(options.mutedChannels);
  keys.setVolume(options.volume);

  InterruptGuard signals;
  RawTerminal terminal(setup.keysFd);
  const int status = playFiles(options, deviceName, setup, output, player, keys);
  player.close();
  return status;
}

}  // namespace kqx
