/*
 * Reads a path or stdin into a byte vector with POSIX calls, turning each failure into a short
 * reason. Failures inside the read loop break out of it, so they share one close.
 */
#include "song/read_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace kqx {

std::string systemReason(int error) {
  std::string text = std::strerror(error);
  // tolower is undefined for negative values, hence the unsigned char.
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
  // Zeroed so that when fstat fails, the regular file test below is false and nothing is reserved.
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
    // A signal interrupted the read before any data came; try again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = "cannot read: " + systemReason(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    // Checked before inserting, so bytes never exceeds maxSize: with a limit of 10 and 8 held, a
    // chunk of 3 fails and the 8 stay.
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

}  // namespace kqx
