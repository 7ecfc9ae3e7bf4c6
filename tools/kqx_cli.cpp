/*
 * Picks a command by the first argument, checks its options and files, and hands over to the
 * command's own function, whose status it returns. One table of commands supplies the usage text,
 * the help text and the test for a known name. Mistakes in the arguments end with status 2 and the
 * usage; a bank that does not load ends with 1. A request for help is looked for before any option
 * is parsed, so it works on an incomplete command line. A separate function reads a song's bytes,
 * opens them in a Player and reports the reason when either step fails.
 */
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/commands.h"

#ifndef KQX_VERSION
// A build that does not define the version still compiles and answers --version with "kqx
// unknown".
#define KQX_VERSION "unknown"
#endif

namespace kqx {

namespace {

// Both texts are printed as they stand, so every line in them carries its own indentation and
// newline.
struct CommandHelp {
  const char* name;
  const char* usage;    // the lines after "usage:"
  const char* options;  // what they do, for `kqx help COMMAND`
};

// The general usage lists the commands in this order. A new command needs an entry here and a
// branch in runKqx: with the entry alone it has help but ends in "unknown command", with the
// branch alone it runs but has no --help and shows the general usage on an error.
const CommandHelp kCommands[] = {
    {"info", "  kqx info FILE [--json] [--loudness] [--bank FILE]\n",
     "Prints the song's length, timing, tempo changes, each channel's notes and records, the\n"
     "programs it uses and the speech texts.\n"
     "  --json        one JSON object instead of text\n"
     "  --loudness    also render the song as kqx render would and print its loudness (EBU\n"
     "                R128): integrated (LUFS), range (LU) and true peak (dBTP)\n"
     "  --bank FILE   the bank for instrument names and for importing a .mid FILE\n"},
    {"render",
     "  kqx render FILE (-o OUT | --stems DIR) [--from MS] [--duration MS] [--tail MS]\n"
     "                 [--repeat N] [--format FORMAT] [--rate HZ] [--volume GAIN] [--seed N]\n"
     "                 [--mute LIST] [--solo LIST] [--normalize LUFS [--allow-clip]]\n"
     "                 [--bank FILE] [--force] [-v]\n"
     "  kqx render FILE... --out-dir DIR [-j N] [the options above but -o and --stems]\n",
     "Writes what playback would send to the sound device to a file.\n"
     "  -o OUT         the output; its extension chooses the type: .wav .flac .ogg .opus .mp3\n"
     "                 .raw (- for stdout: WAV)\n"
     "  --stems DIR    the mix and one file per channel into DIR\n"
     "  --out-dir DIR  each FILE into DIR/NAME.wav (NAME: its name without the extension;\n"
     "                 --format chooses another type); a FILE that fails fails alone\n"
     "  -j N           render N files at once (default: one per core)\n"
     "  --from MS      start there, as a seek would\n"
     "  --duration MS  exactly this long\n"
     "  --tail MS      after the song (default: until 500 ms of silence, at most 30 s)\n"
     "  --repeat N     play the song N times (1 to 10000)\n"
     "  --format F     s16, s24, f32 (samples); wav, flac, raw, vorbis, opus, mp3 (type)\n"
     "  --rate HZ      resample to HZ (8000 to 384000; .opus defaults to 48000)\n"
     "  --volume GAIN  0 to 1000 (default 1)\n"
     "  --normalize LUFS  one gain for the whole file to reach this integrated loudness\n"
     "                 (EBU R128, -70 to 0); refused when the true peak would pass -1 dBTP.\n"
     "                 With --out-dir each file on its own; stems take the mix's gain\n"
     "  --allow-clip   with --normalize, allow a true peak above -1 dBTP\n"
     "  --seed N       the sample-and-hold seed\n"
     "  --mute LIST, --solo LIST   channels 1-16 such as 1,3-5\n"
     "  --bank FILE    the bank for importing a .mid FILE\n"
     "  --force        overwrite existing files\n"
     "  -v             say how long the tail was, which files were written and the gain\n"
     "                 --normalize took\n"
     "FLAC and Ogg Vorbis files get ReplayGain track tags, Opus files R128_TRACK_GAIN.\n"},
    {"play",
     "  kqx play FILE... [--from MS] [--volume GAIN] [--repeat N] [--mute LIST] [--solo LIST]\n"
     "                  [--bank FILE] [--device NAME]\n"
     "  kqx play --list-devices\n",
     "Plays the files in turn through the sound device. Keys: space pause, left/right seek 5 s,\n"
     "n/p next/previous file, +/- volume, digits mute channels, q quit.\n"
     "  --from MS        start each file there\n"
     "  --volume GAIN    0 to 1000 (default 1)\n"
     "  --repeat N       play each song N times\n"
     "  --mute LIST, --solo LIST   channels 1-16 such as 1,3-5\n"
     "  --bank FILE      the bank for importing a .mid FILE\n"
     "  --device NAME    a PortAudio output device (see --list-devices)\n"
     "  --list-devices   list the output devices and exit\n"},
    {"import-midi",
     "  kqx import-midi IN.mid -o OUT.kqx [--bank FILE] [--speech TEXT]... [--say TEXT]...\n"
     "                 [--force]\n",
     "Turns a Standard MIDI File into a module.\n"
     "  -o OUT.kqx     the module (- for stdout); IN.mid may be - for stdin\n"
     "  --bank FILE    the instruments (default: the built-in bank)\n"
     "  --speech TEXT  a text for the speech channel 16 in the phoneme notation\n"
     "  --say TEXT     a text in English, one word per channel-16 note\n"
     "                 (up to 64 texts together, numbered in the order given)\n"
     "  --force        overwrite an existing OUT.kqx\n"},
};

// The match is exact, case included. The pointer goes into the static table, so it stays valid;
// null makes printUsage and printHelp fall back to the text for all commands.
const CommandHelp* findCommand(const std::string& name) {
  for (const CommandHelp& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

// Returns the exit status, so that a caller can report and leave in one statement.
int usageError(std::ostream& err, const std::string& what, const std::string& command) {
  err << "kqx: " << what << "\n";
  printUsage(err, command);
  return 2;
}

// The message for a command whose files are wrong in number, or "" when they are right.
std::string fileCountProblem(const CliArgs& args, const std::string& command, const char* file) {
  // With no file, info gives "info needs a FILE"; with a.kqx and b.kqx it gives "unexpected
  // argument b.kqx", naming the first one too many.
  if (args.positional.empty()) return command + " needs " + file;
  if (args.positional.size() > 1) return "unexpected argument " + args.positional[1];
  return "";
}

}  // namespace

void printUsage(std::ostream& err, const std::string& command) {
  if (const CommandHelp* c = findCommand(command)) {
    err << "usage:\n" << c->usage << "(kqx help " << command << " says what the options do)\n";
    return;
  }
  err << "usage:\n";
  for (const CommandHelp& c : kCommands) err << c.usage;
  err << "  kqx help [COMMAND]\n"
         "  kqx --version\n"
         "FILE or OUT may be - for stdin or stdout. LIST: channels 1-16, such as 1,3-5\n";
}

// Only a problem marked kUsageStatus is followed by the usage; for other failures the options were
// written correctly, so the message stands alone.
int reportOptionError(const OptionError& problem, const std::string& command, std::ostream& err) {
  if (problem.status == kUsageStatus) return usageError(err, problem.message, command);
  err << "kqx: " << problem.message << "\n";
  return problem.status;
}

namespace {

// Help that was asked for goes to the normal output, while the usage after a mistake goes to the
// error stream.
void printHelp(std::ostream& out, const std::string& command) {
  const CommandHelp* c = findCommand(command);
  if (c == nullptr) {
    printUsage(out);
    return;
  }
  out << "usage:\n" << c->usage << "\n" << c->options;
  // import-midi is left out because it takes a MIDI file only.
  if (command == "info" || command == "render" || command == "play")
    out << "FILE is a module or a MIDI file (imported with the bank); - reads stdin.\n";
}

}  // namespace

bool openSong(const std::string& path, Player& player, std::ostream& err,
              std::vector<std::uint8_t>* bytesCopy) {
  std::vector<std::uint8_t> bytes;
  std::string reason;
  if (!readSong(path, bytes, reason, err)) {
    err << "kqx: " << path << ": " << reason << "\n";
    return false;
  }
  // The copy has to be taken before the next step, which moves the bytes away into the player.
  if (bytesCopy != nullptr) *bytesCopy = bytes;
  if (!player.open(std::move(bytes), &reason)) {
    err << "kqx: " << path << ": not a kqx module: " << reason << "\n";
    return false;
  }
  return true;
}

// The streams are parameters, so the text of the commands can go somewhere other than the
// terminal.
int runKqx(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  if (argc < 2) {
    printUsage(err);
    return 2;
  }
  const std::string command = argv[1];
  if (command == "--version") {
    out << "kqx " << KQX_VERSION << "\n";
    return 0;
  }
  if (command == "--help" || command == "-h" || command == "help") {
    // The program name and the help word make two arguments, so one topic makes three and a fourth
    // is too many.
    if (argc > 3) return usageError(err, std::string("unexpected argument ") + argv[3], "");
    const std::string topic = argc == 3 ? argv[2] : "";
    if (!topic.empty() && findCommand(topic) == nullptr)
      return usageError(err, "no command " + topic, "");
    printHelp(out, topic);
    return 0;
  }
  // All arguments are searched before parsing, so "render -o --help" prints the help instead of
  // taking --help as the output name. Unknown commands are left for the error at the end.
  if (findCommand(command) != nullptr)
    for (int i = 2; i < argc; ++i)
      if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
        printHelp(out, command);
        return 0;
      }
  // The result points into args, so args must outlive its use. Null means --bank was not given.
  auto bankOf = [](const CliArgs& args) {
    auto it = args.values.find("--bank");
    return it == args.values.end() ? nullptr : &it->second;
  };
  // Declared ahead of the branches so that it outlives the command function called in any of them.
  SongBankScope bank;
  std::string error;
  if (command == "info") {
    // A failed parse must leave a non-empty error: the checks below look at error alone before
    // they dereference args.
    auto args = parseCli(argc, argv, 2, {"--bank"}, {"--json", "--loudness"}, error);
    if (args) error = fileCountProblem(*args, command, "a FILE");
    if (!error.empty()) return usageError(err, error, command);
    if (!bank.load(bankOf(*args), err)) return 1;
    return infoCommand(*args, out, err);
  }
  if (command == "render") {
    auto args = parseCli(
        argc, argv, 2,
        {"-o", "--from", "--duration", "--tail", "--format", "--volume", "--seed", "--mute",
         "--solo", "--repeat", "--rate", "--stems", "--bank", "--out-dir", "-j", "--normalize"},
        {"-v", "--force", "--allow-clip"}, error);
    // With --out-dir one or more files are fine, so only an empty list is refused; otherwise
    // render takes exactly one.
    if (args && args->has("--out-dir"))
      error = args->positional.empty() ? "render needs a FILE" : "";
    else if (args)
      error = fileCountProblem(*args, command, "a FILE");
    if (error.empty() && !args->has("-o") && !args->has("--stems") && !args->has("--out-dir"))
      error = "render needs -o OUT, --stems DIR or --out-dir DIR";
    // The sum counts how many of the three outputs were given, so -o with --stems makes 2 and is
    // refused.
    if (error.empty() && args->has("-o") + args->has("--stems") + args->has("--out-dir") > 1)
      error = "-o, --stems and --out-dir cannot go together";
    if (error.empty() && args->has("-j") && !args->has("--out-dir"))
      error = "-j goes with --out-dir";
    if (!error.empty()) return usageError(err, error, command);
    if (!bank.load(bankOf(*args), err)) return 1;
    // Progress needs both the real standard error stream and a terminal behind it, so a redirected
    // log or another stream passed as err gets none.
    const bool progress = &err == &std::cerr && isatty(STDERR_FILENO);
    return renderCommand(*args, out, err, progress);
  }
  if (command == "play") {
    auto args = parseCli(argc, argv, 2, kPlayValueOptions, kPlaySwitches, error);
    if (args && args->has("--list-devices") && !args->positional.empty())
      error = "--list-devices takes no file";
    if (args && error.empty() && args->positional.empty() && !args->has("--list-devices"))
      error = "play needs a FILE";
    if (!error.empty()) return usageError(err, error, command);
    if (!bank.load(bankOf(*args), err)) return 1;
    return playCommand(*args, terminalPlaySetup(out, err));
  }
  if (command == "import-midi") {
    // Speech options may repeat and their order numbers the texts, so they are taken out of this
    // copy of the argument pointers first. parseCli then sees just the remaining options.
    std::vector<const char*> rest(argv, argv + argc);
    std::vector<SpeechOption> speech;
    std::string option;
    if (!takeSpeechOptions(rest, 2, speech, option))
      return usageError(err, "option " + option + " needs a value", command);
    auto args = parseCli(int(rest.size()), rest.data(), 2, {"-o", "--bank"}, {"--force"}, error);
    if (args) error = fileCountProblem(*args, command, "IN.mid");
    if (error.empty() && !args->has("-o")) error = "import-midi needs -o OUT.kqx";
    if (!error.empty()) return usageError(err, error, command);
    // The bank is not loaded in this branch; --bank travels on inside args.
    return importCommand(*args, speech, out, err);
  }
  return usageError(err, "unknown command " + command, "");
}

}  // namespace kqx
