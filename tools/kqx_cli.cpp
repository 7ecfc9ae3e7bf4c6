#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "audio/portaudio_device.h"
#include "player/file_reader.h"
#include "tools/commands.h"

namespace kqx {

void printUsage(std::ostream& err) {
  err << "usage:\n"
         "  kqx info FILE [--json] [--bank FILE]\n"
         "  kqx render FILE (-o OUT | --stems DIR) [--from MS] [--duration MS] [--tail MS]\n"
         "                 [--repeat N] [--format s16|s24|f32|flac|raw] [--rate HZ]\n"
         "                 [--volume GAIN] [--seed N] [--mute LIST] [--solo LIST] [--force] [-v]\n"
         "  kqx play FILE... [--from MS] [--volume GAIN] [--repeat N] [--mute LIST] [--solo LIST]\n"
         "                 [--device NAME]\n"
         "  kqx play --list-devices\n"
         "  kqx import-midi IN.mid -o OUT.kqx [--bank FILE] [--speech TEXT]...\n"
         "FILE or OUT may be - for stdin or stdout. LIST: channels 1-16, such as 1,3-5\n";
}

bool openSong(const std::string& path, Player& player, std::ostream& err) {
  std::vector<std::uint8_t> bytes;
  std::string reason;
  if (!readSong(path, bytes, reason)) {
    err << "kqx: " << path << ": " << reason << "\n";
    return false;
  }
  if (!player.open(std::move(bytes), &reason)) {
    err << "kqx: " << path << ": not a kqx module: " << reason << "\n";
    return false;
  }
  return true;
}

int runKqx(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  if (argc < 2) {
    printUsage(err);
    return 2;
  }
  const std::string command = argv[1];
  std::string error;
  if (command == "info") {
    auto args = parseCli(argc, argv, 2, {"--bank"}, {"--json"}, error);
    if (!args || args->positional.size() != 1) {
      if (!error.empty()) err << "kqx: " << error << "\n";
      printUsage(err);
      return 2;
    }
    return infoCommand(*args, out, err);
  }
  if (command == "render") {
    auto args = parseCli(argc, argv, 2,
                         {"-o", "--from", "--duration", "--tail", "--format", "--volume", "--seed",
                          "--mute", "--solo", "--repeat", "--rate", "--stems"},
                         {"-v", "--force"}, error);
    if (!args || args->positional.size() != 1 || args->has("-o") == args->has("--stems")) {
      if (!error.empty()) err << "kqx: " << error << "\n";
      printUsage(err);
      return 2;
    }
    const bool progress = &err == &std::cerr && isatty(STDERR_FILENO);
    return renderCommand(*args, out, err, progress);
  }
  if (command == "play") {
    auto args = parseCli(argc, argv, 2, kPlayValueOptions, kPlaySwitches, error);
    if (args && args->has("--list-devices") && !args->positional.empty())
      error = "--list-devices takes no file";
    if (!args || !error.empty() || (args->positional.empty() && !args->has("--list-devices"))) {
      if (!error.empty()) err << "kqx: " << error << "\n";
      printUsage(err);
      return 2;
    }
    return playCommand(*args, terminalPlaySetup(out, err));
  }
  if (command == "import-midi") {
    std::vector<const char*> rest(argv, argv + argc);
    std::vector<std::string> speech;
    if (!takeSpeechTexts(rest, 2, speech)) {
      err << "kqx: option --speech needs a value\n";
      printUsage(err);
      return 2;
    }
    auto args = parseCli(int(rest.size()), rest.data(), 2, {"-o", "--bank"}, {}, error);
    if (!args || args->positional.size() != 1 || !args->has("-o")) {
      if (!error.empty()) err << "kqx: " << error << "\n";
      printUsage(err);
      return 2;
    }
    return importCommand(*args, speech, err);
  }
  if (command == "--help" || command == "-h" || command == "help") {
    printUsage(out);
    return 0;
  }
  err << "kqx: unknown command " << command << "\n";
  printUsage(err);
  return 2;
}

}  // namespace kqx
