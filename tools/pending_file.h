// An output file that appears only when it is complete: written to a temporary file beside its
// final path (same directory, so the rename cannot cross file systems) and renamed over it at
// commit. Destroyed without a commit, it removes the temporary file, so a failed or interrupted
// write leaves nothing behind.
#pragma once

#include <cstdio>
#include <string>

namespace kqx {

class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Creates the temporary file for `path`; on failure sets `reason` ("permission denied").
  bool create(const std::string& path, std::string& reason);
  // Open for reading and writing while pending.
  std::FILE* file() const { return file_; }
  // Closes the temporary file and renames it to the path; on failure sets `reason` and removes it.
  bool commit(std::string& reason);
  // Closes and removes the temporary file.
  void discard();

 private:
  std::string path_, temporary_;
  std::FILE* file_ = nullptr;
};

}  // namespace kqx
