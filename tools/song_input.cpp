/*
 * Reads banks and songs into memory, turning a MIDI file into module bytes with the bank chosen at
 * that moment. The choice is a bare pointer, so it has to be set before songs are read, and the
 * bank must stay alive until it is replaced.
 */
#include "tools/song_input.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "player/file_reader.h"
#include "tools/midi_import.h"

namespace kqx {

namespace {

const Bank* chosenBank = nullptr;
std::set<std::string> warnedFiles;
std::mutex warnedFilesLock;  // the songs of a batch are read on several threads

bool isMidi(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 4 && std::equal(bytes.begin(), bytes.begin() + 4, "MThd");
}

}  // namespace

void setSongBank(const Bank* bank) {
  chosenBank = bank;
  std::lock_guard lock(warnedFilesLock);
  warnedFiles.clear();
}

const Bank& songBank() {
  return chosenBank != nullptr ? *chosenBank : defaultBank();
}

bool readBank(const std::string& path, Bank& bank, std::string& error) {
  std::vector<std::uint8_t> bytes;
  std::string reason;
  if (!readInput(path, kMaxBankFileSize, bytes, reason)) {
    error = path + ": " + reason;
    return false;
  }
  return parseBank(std::string(bytes.begin(), bytes.end()), path, bank, error);
}

bool SongBankScope::load(const std::string* path, std::ostream& err) {
  // Cleared first, so a failed load leaves the default bank chosen and nothing points at bank_
  // while it is being filled.
  setSongBank(nullptr);
  if (path == nullptr) return true;
  std::string error;
  if (!readBank(*path, bank_, error)) {
    err << "kqx: " << error << "\n";
    return false;
  }
  setSongBank(&bank_);
  return true;
}

bool readSong(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& reason,
              std::ostream& err) {
  if (!readInput(path, kMaxModuleFileSize, bytes, reason)) return false;
  if (!isMidi(bytes)) return true;
  std::vector<std::uint8_t> module;
  std::vector<std::string> warnings;
  if (!importMidiModule(bytes, songBank(), {}, module, warnings, reason)) {
    reason = "cannot import: " + reason;
    return false;
  }
  // The import runs outside the lock; printing stays inside it, so the warnings of two files do
  // not mix. bytes is replaced only once the import has succeeded.
  std::lock_guard lock(warnedFilesLock);
  if (warnedFiles.insert(path).second)
    for (const std::string& warning : warnings) err << "kqx: " << path << ": " << warning << "\n";
  bytes = std::move(module);
  return true;
}

}  // namespace kqx
