/*
 * Takes the length from the end position, checks it, then allocates and reads the whole file at
 * once.
 */
#include "player/file_reader.h"

#include <fstream>
#include <new>

namespace kqx {

bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& reason) {
  if (path.empty()) {
    reason = "cannot open";
    return false;
  }
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    reason = "cannot open";
    return false;
  }
  const std::streamoff length = in.tellg();
  if (length < 0) {
    reason = "cannot read";
    return false;
  }
  if (length == 0) {
    reason = "empty file";
    return false;
  }
  // Tested before allocating, so an oversized file costs no memory; exactly 256 MiB still passes.
  if (std::uint64_t(length) > kMaxModuleFileSize) {
    reason = "file too large";
    return false;
  }
  try {
    bytes.assign(std::size_t(length), 0);
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
    return false;
  }
  in.seekg(0);
  // A file that shrank since tellg fails here, leaving bytes partly filled.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), length)) {
    reason = "cannot read";
    return false;
  }
  return true;
}

}  // namespace kqx
