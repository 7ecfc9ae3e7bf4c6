#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <string>

#include "audio/audio_output.h"
#include "audio/null_device.h"
#include "tools/commands.h"
#include "tools/terminal_player.h"

namespace kqx {

namespace {

constexpr int kPollMs = 30;

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) {
  interrupted = 1;
}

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

class SignalGuard {
 public:
  SignalGuard() {
    interrupted = 0;
    struct sigaction action {};
    action.sa_handler = &onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &savedInt_);
    sigaction(SIGTERM, &action, &savedTerm_);
  }
  ~SignalGuard() {
    sigaction(SIGINT, &savedInt_, nullptr);
    sigaction(SIGTERM, &savedTerm_, nullptr);
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  struct sigaction savedInt_ {};
  struct sigaction savedTerm_ {};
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

}  // namespace

int playCommand(const CliArgs& args, const PlaySetup& setup) {
  std::ostream& err = setup.err;
  const std::string& path = args.positional[0];
  std::int32_t fromMs = 0;
  if (auto it = args.values.find("--from"); it != args.values.end()) {
    auto parsed = parseInteger(it->second);
    if (!parsed || *parsed < 0 || *parsed > 0x7FFFFFFF) {
      err << "kqx: --from needs milliseconds >= 0\n";
      printUsage(err);
      return 2;
    }
    fromMs = std::int32_t(*parsed);
  }
  float volume = 1.0f;
  if (auto it = args.values.find("--volume"); it != args.values.end()) {
    auto parsed = parseNumber(it->second);
    if (!parsed || *parsed < 0.0 || *parsed > 1.0) {
      err << "kqx: --volume needs a gain from 0 to 1\n";
      printUsage(err);
      return 2;
    }
    volume = float(*parsed);
  }

  const auto repeat = repeatOption(args);
  if (!repeat) {
    err << "kqx: --repeat needs a count from 1 to " << kMaxRepeat << "\n";
    printUsage(err);
    return 2;
  }
  std::string error;
  const auto muted = mutedChannelsOption(args, error);
  if (!muted) {
    err << "kqx: " << error << "\n";
    printUsage(err);
    return 2;
  }

  AudioOutput output(setup.device, &makeNullDevice);
  Player player(output);
  if (!openSong(path, player, err)) return 1;
  if (!output.running()) {
    err << "kqx: " << path << ": cannot start the sound output\n";
    return 1;
  }
  if (output.onFallback()) err << "kqx: no sound device; playing on the null device\n";
  player.setVolume(volume);
  TerminalPlayer keys(player);
  keys.setMutedChannels(*muted);
  keys.setPasses(*repeat);
  keys.playFrom(fromMs);

  std::ostream& out = setup.out;
  out << "playing " << path << " (" << minutesSeconds(player.lengthMs()) << ")"
      << (setup.interactive ? "  space pause, left/right seek 5 s, 1-9 0 !@#$%^ mute, q quit" : "")
      << "\n"
      << std::flush;

  SignalGuard signals;
  RawTerminal terminal(setup.keysFd);
  int keysFd = setup.keysFd;
  std::string pending;
  bool ended = false;
  std::int32_t endOfSound = 0;
  int status = 0;
  for (;;) {
    if (interrupted) {
      status = 130;
      break;
    }
    readKeys(keysFd, pending);
    PlayKey key;
    bool quit = false;
    while ((key = takeKey(pending)) != PlayKey::None) {
      if (key == PlayKey::Quit) quit = true;
      keys.press(key);
      ended = false;
    }
    if (quit) break;
    if (setup.interactive) out << "\r" << keys.statusLine() << "\x1b[K" << std::flush;
    // At the song's end (the last pass of a repeat), play on until the last rendered sound has
    // left the ring.
    if (!keys.paused() && player.state() == PlayState::EndOfSong && !keys.restartIfRepeating()) {
      if (!ended) {
        ended = true;
        endOfSound = output.handedPosition();
      } else if (output.playPosition() >= endOfSound) {
        break;
      }
    }
  }
  if (setup.interactive) out << "\n";
  player.close();
  return status;
}

}  // namespace kqx
