#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "song/bank.h"
#include "tools/commands.h"
#include "tools/midi_import.h"
#include "tools/pending_file.h"

namespace kqx {

namespace {

// No Standard MIDI File comes near this; it keeps memory bounded for stdin too.
constexpr std::size_t kMaxMidiFileSize = std::size_t(64) << 20;

}  // namespace

bool takeSpeechTexts(std::vector<const char*>& args, int first, std::vector<std::string>& texts) {
  for (auto it = args.begin() + first; it != args.end();) {
    if (std::string(*it) != "--speech") {
      ++it;
    } else if (it + 1 == args.end()) {
      return false;
    } else {
      texts.emplace_back(*(it + 1));
      it = args.erase(it, it + 2);
    }
  }
  return true;
}

int importCommand(const CliArgs& args, const std::vector<std::string>& speechTexts,
                  std::ostream& out, std::ostream& err) {
  const std::string& path = args.positional[0];
  const std::string& outPath = args.values.at("-o");
  if (speechTexts.size() > std::size_t(kMaxImportSpeechTexts)) {
    err << "kqx: --speech may be given at most " << kMaxImportSpeechTexts << " times\n";
    printUsage(err, "import-midi");
    return 2;
  }
  const bool toStdout = outPath == "-";
  struct stat existing {};
  if (!toStdout && !args.has("--force") && stat(outPath.c_str(), &existing) == 0) {
    err << "kqx: " << outPath << ": exists (--force overwrites it)\n";
    return 1;
  }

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
    out.flush();
    if (!out) {
      err << "kqx: stdout: cannot write\n";
      return 1;
    }
    return 0;
  }
  PendingFile file;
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
