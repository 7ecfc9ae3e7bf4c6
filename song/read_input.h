// Reads a whole file (or stdin) into memory with the system's reason when it cannot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kqx {

// Reads all of `path` (stdin for "-"), at most `maxSize` bytes. On failure sets `reason`:
// "is a directory", "cannot open: permission denied", "empty file", "file too large", ...
bool readInput(const std::string& path, std::size_t maxSize, std::vector<std::uint8_t>& bytes,
               std::string& reason);

// The system's reason for `error` (an errno value), in lower case: "no such file or directory".
std::string systemReason(int error);

}  // namespace kqx
