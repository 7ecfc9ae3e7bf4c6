// What every `kqx` command reads: a file's bytes with the system's reason when it cannot, and a
// song, which is a module or a Standard MIDI File imported into one in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "song/bank.h"
#include "song/read_input.h"

namespace kqx {

// A bank file, read with readInput's reasons; `error` names the file.
inline constexpr std::size_t kMaxBankFileSize = std::size_t(16) << 20;
bool readBank(const std::string& path, Bank& bank, std::string& error);

// The bank that MIDI files given as songs are imported with; null for the default bank. runKqx
// sets it for the run of one command, which also forgets which files have warned.
void setSongBank(const Bank* bank);

// Loads a command's --bank, if it has one, as the song bank until destroyed.
class SongBankScope {
 public:
  SongBankScope() = default;
  ~SongBankScope() { setSongBank(nullptr); }
  SongBankScope(const SongBankScope&) = delete;
  SongBankScope& operator=(const SongBankScope&) = delete;

  // False after the one-line error when the bank cannot be read.
  bool load(const std::string* path, std::ostream& err);

 private:
  Bank bank_;
};

// The song bank: the one a command's --bank chose, or the default bank.
const Bank& songBank();

// The module's bytes of the song at `path`. A Standard MIDI File (known by its header, so that
// stdin works too) is imported with the song bank; its warnings go to `err` the first time the
// file is read in a run.
bool readSong(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& reason,
              std::ostream& err);

}  // namespace kqx
