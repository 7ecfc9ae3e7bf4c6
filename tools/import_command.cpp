/*
 * Turns a MIDI file into a song module and writes it to a file or stdout. The speech options are
 * first taken out of the argument list, then checked and converted to notation. Option errors and
 * an existing target are refused before the bank and input are read, and the output is opened only
 * after the import has succeeded. Status 2 means a refused option or text, 1 any other failure;
 * messages go to err, so out carries only module bytes.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "song/bank.h"
#include "tools/commands.h"
#include "tools/english_speech.h"
#include "tools/midi_import.h"
#include "tools/pending_file.h"
#include "tools/speech_notation.h"

namespace kqx {

namespace {

// No Standard MIDI File comes near this; it keeps memory bounded for stdin too.
constexpr std::size_t kMaxMidiFileSize = std::size_t(64) << 20;

// Each text in the notation: English through the phonemizer, notation as checked. Returns the
// exit status of the first that fails, after its one line (and the usage for a refused text).
int speechTextsOf(const std::vector<SpeechOption>& speech, std::vector<std::string>& texts,
                  std::ostream& err) {
  for (std::size_t i = 0; i < speech.size(); ++i) {
    const SpeechOption& option = speech[i];
    // The number counts both options together: a bad --say after one --speech is reported as
    // "--say 2".
    const std::string name =
        (option.english ? "--say " : "--speech ") + std::to_string(i + 1) + ": ";
    // This reference is good only within this pass, as the next emplace_back may move the strings.
    // It starts as a copy of the given text, which is what notation keeps.
    std::string& text = texts.emplace_back(option.text);
    std::string problem;
    if (option.english) {
      // A phonemizer that fails is not the user's mistake, hence 1 without the usage. Success with
      // an empty result means there was nothing to say, which is refused with 2.
      if (!englishToNotation(option.text, text, problem)) {
        err << "kqx: " << name << problem << "\n";
        return 1;
      }
      if (text.empty()) problem = "no word to speak";
    } else if (const auto refused = checkSpeechNotation(option.text)) {
      problem = "position " + std::to_string(refused->position) + ": " + refused->what;
    }
    if (!problem.empty()) {
      err << "kqx: " << name << problem << "\n";
      printUsage(err, "import-midi");
      return 2;
    }
  }
  return 0;
}

}  // namespace

// Removes each option and its value from args in place, from index first on. On false, option
// names the one lacking a value, and the pairs before it are already gone.
bool takeSpeechOptions(std::vector<const char*>& args, int first, std::vector<SpeechOption>& texts,
                       std::string& option) {
  for (auto it = args.begin() + first; it != args.end();) {
    const std::string name = *it;
    if (name != "--speech" && name != "--say") {
      ++it;
    } else if (it + 1 == args.end()) {
      option = name;
      return false;
    } else {
      // The next argument is taken as text even if it looks like an option. It must be read before
      // erase, which invalidates the iterator and returns the one to go on from.
      texts.push_back({name == "--say", *(it + 1)});
      it = args.erase(it, it + 2);
    }
  }
  return true;
}

int importCommand(const CliArgs& args, const std::vector<SpeechOption>& speech, std::ostream& out,
                  std::ostream& err) {
  // The caller must have made sure of one positional argument and of -o; at() throws without it.
  const std::string& path = args.positional[0];
  const std::string& outPath = args.values.at("-o");
  if (speech.size() > std::size_t(kMaxImportSpeechTexts)) {
    err << "kqx: --speech and --say may be given at most " << kMaxImportSpeechTexts
        << " times together\n";
    printUsage(err, "import-midi");
    return 2;
  }
  std::vector<std::string> speechTexts;
  if (const int status = speechTextsOf(speech, speechTexts, err); status != 0) return status;
  const bool toStdout = outPath == "-";
  struct stat existing {};
  if (!toStdout && !args.has("--force") && stat(outPath.c_str(), &existing) == 0) {
    err << "kqx: " << outPath << ": exists (--force overwrites it)\n";
    return 1;
  }

  // Declared out here because bank may point to it until the import is done.
  Bank loaded;
  const Bank* bank = &defaultBank();
  std::string reason;
  if (auto it = args.values.find("--bank"); it != args.values.end()) {
    if (!readBank(it->second, loaded, reason)) {
      err << "kqx: " << reason << "\n";
      return 1;
    }
    bank = &loaded;
  }

  std::vector<std::uint8_t> smf;
  if (!readInput(path, kMaxMidiFileSize, smf, reason)) {
    err << "kqx: " << path << ": " << reason << "\n";
    return 1;
  }
  std::vector<std::uint8_t> module;
  std::vector<std::string> warnings;
  if (!importMidiModule(smf, *bank, {speechTexts}, module, warnings, reason)) {
    err << "kqx: " << path << ": cannot import: " << reason << "\n";
    return 1;
  }
  for (const std::string& warning : warnings) err << "kqx: " << path << ": " << warning << "\n";

  if (toStdout) {
    out.write(reinterpret_cast<const char*>(module.data()), std::streamsize(module.size()));
    // A buffered write may fail only when flushed, so the stream is tested afterwards.
    out.flush();
    if (!out) {
      err << "kqx: stdout: cannot write\n";
      return 1;
    }
    return 0;
  }
  PendingFile file;
  // Each step runs only if the one before worked, so a short write is never committed and reason
  // keeps the first failure.
  bool ok = file.create(outPath, reason);
  if (ok && std::fwrite(module.data(), 1, module.size(), file.file()) != module.size()) {
    reason = systemReason(errno);
    ok = false;
  }
  if (ok) ok = file.commit(reason);
  if (!ok) {
    err << "kqx: " << outPath << ": cannot write: " << reason << "\n";
    return 1;
  }
  return 0;
}

}  // namespace kqx
