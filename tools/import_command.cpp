#include <fstream>
#include <string>
#include <vector>

#include "player/file_reader.h"
#include "tools/bank.h"
#include "tools/commands.h"
#include "tools/midi_import.h"

namespace kqx {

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
                  std::ostream& err) {
  const std::string& path = args.positional[0];
  const std::string& outPath = args.values.at("-o");
  if (speechTexts.size() > std::size_t(kMaxImportSpeechTexts)) {
    err << "kqx: --speech may be given at most " << kMaxImportSpeechTexts << " times\n";
    printUsage(err);
    return 2;
  }

  Bank loaded;
  const Bank* bank = &loaded;
  std::string reason;
  if (auto it = args.values.find("--bank"); it != args.values.end()) {
    if (!loadBank(it->second, loaded, reason)) {
      err << "kqx: " << reason << "\n";
      return 1;
    }
  } else {
    bank = &defaultBank();
  }

  std::vector<std::uint8_t> smf;
  if (!readWholeFile(path, smf, reason)) {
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

  std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(module.data()), std::streamsize(module.size()));
  out.close();
  if (!out) {
    err << "kqx: " << outPath << ": cannot write\n";
    return 1;
  }
  return 0;
}

}  // namespace kqx
