/*
 * Writes a file under a temporary name and puts it in place only once it is complete. After
 * create, the caller writes through the stream; commit closes and renames it, while discard or
 * destruction removes what was not committed.
 */
#include "tools/pending_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "tools/song_input.h"

namespace kqx {

PendingFile::~PendingFile() {
  discard();
}

bool PendingFile::create(const std::string& path, std::string& reason) {
  discard();
  const std::size_t slash = path.rfind('/');
  // The directory is kept because rename cannot cross file systems: "out/a.mid" becomes something
  // like "out/.a.mid.123-0.part".
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A hidden name that no other run picks at the same time; mode 0666 so that the umask gives
  // the finished file the permissions a plain create would.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate =
        dir + "." + name + "." + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".part";
    const int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      reason = systemReason(errno);
      return false;
    }
    file_ = fdopen(fd, "w+b");
    if (file_ == nullptr) {
      // The reason is taken before close and unlink, which may change errno.
      reason = systemReason(errno);
      close(fd);
      unlink(candidate.c_str());
      return false;
    }
    path_ = path;
    temporary_ = candidate;
    return true;
  }
  reason = "no free temporary name";
  return false;
}

bool PendingFile::commit(std::string& reason) {
  if (file_ == nullptr) return false;
  // Buffered data may reach the disk only here, so a failed close must prevent the rename. The
  // stream is gone even then and must not be closed again.
  const bool closed = std::fclose(file_) == 0;
  const int closeError = errno;
  file_ = nullptr;
  if (!closed) {
    reason = systemReason(closeError);
  } else if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    reason = systemReason(errno);
  } else {
    // With the name cleared, a later discard has nothing to unlink.
    temporary_.clear();
    return true;
  }
  unlink(temporary_.c_str());
  temporary_.clear();
  return false;
}

void PendingFile::discard() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace kqx
