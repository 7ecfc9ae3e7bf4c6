#include "tools/song_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>

#include "player/file_reader.h"
#include "tools/midi_import.h"

namespace kqx {

namespace {

const Bank* chosenBank = nullptr;
std::set<std::string> warnedFiles;

bool isMidi(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 4 && std::equal(bytes.begin(), bytes.begin() + 4, "MThd");
}

}  // namespace

std::string systemReason(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

bool readInput(const std::string& path, std::size_t maxSize, std::vector<std::uint8_t>& bytes,
               std::string& reason) {
  const bool useStdin = path == "-";
  const int fd = useStdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = "cannot open: " + systemReason(errno);
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    if (!useStdin) close(fd);
    reason = "is a directory";
    return false;
  }
  bytes.clear();
  // A regular file is read in one piece; a pipe grows the buffer as it goes.
  if (S_ISREG(info.st_mode) && std::uint64_t(info.st_size) <= maxSize)
    bytes.reserve(std::size_t(info.st_size));
  bool ok = true;
  for (;;) {
    std::uint8_t chunk[65536];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = "cannot read: " + systemReason(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    if (bytes.size() + std::size_t(n) > maxSize) {
      reason = "file too large";
      ok = false;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  if (!useStdin) close(fd);
  if (ok && bytes.empty()) {
    reason = "empty file";
    ok = false;
  }
  return ok;
}

void setSongBank(const Bank* bank) {
  chosenBank = bank;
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
  if (warnedFiles.insert(path).second)
    for (const std::string& warning : warnings) err << "kqx: " << path << ": " << warning << "\n";
  bytes = std::move(module);
  return true;
}

}  // namespace kqx
