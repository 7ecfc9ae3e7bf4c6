// Reads a whole file into memory, refusing what no module can be (empty, or larger than
// kMaxModuleFileSize).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kqx {

// Files larger than this are not read (no module comes near it; it keeps memory bounded).
inline constexpr std::size_t kMaxModuleFileSize = std::size_t(256) << 20;

// On failure returns false and sets `reason` ("cannot open", "empty file", ...).
bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& reason);

}  // namespace kqx
