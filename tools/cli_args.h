// Command-line parsing for `kqx`: one positional file, then options in any order. Every option
// takes one value except the listed switches. Numbers are checked whole (no trailing text).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kqx {

struct CliArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // "--from" -> "1000"; "-o" -> "out.wav"
  std::set<std::string> switches;             // "--json"

  bool has(const std::string& name) const { return values.count(name) || switches.count(name); }
};

// Parses argv[first..]. `valueOptions` take a value, `switchOptions` do not. Returns nullopt and
// sets `error` for an unknown option or a missing value.
std::optional<CliArgs> parseCli(int argc, const char* const* argv, int first,
                                const std::set<std::string>& valueOptions,
                                const std::set<std::string>& switchOptions, std::string& error);

std::optional<std::int64_t> parseInteger(const std::string& text);
std::optional<double> parseNumber(const std::string& text);
// "1,3-5" -> bit c-1 set for each channel c listed (1..16). Empty items, reversed ranges and
// channels outside 1..16 are refused.
std::optional<std::uint16_t> parseChannelList(const std::string& text);

}  // namespace kqx
