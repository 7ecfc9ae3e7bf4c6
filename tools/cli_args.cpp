/*
 * Splits a command line into positionals, valued options and switches, and converts option text to
 * numbers or a channel mask. Bad input yields nullopt; only the splitter also supplies a message.
 */
#include "tools/cli_args.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace kqx {

std::optional<CliArgs> parseCli(int argc, const char* const* argv, int first,
                                const std::set<std::string>& valueOptions,
                                const std::set<std::string>& switchOptions, std::string& error) {
  CliArgs args;
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" is positional, while "-5" counts as an option here.
    if (arg.size() > 1 && arg[0] == '-') {
      if (switchOptions.count(arg)) {
        args.switches.insert(arg);
      } else if (valueOptions.count(arg)) {
        if (i + 1 >= argc) {
          error = "option " + arg + " needs a value";
          return std::nullopt;
        }
        // The next argument is taken whatever it looks like, so "-o -" and negative numbers work.
        // A repeated option keeps its last value.
        args.values[arg] = argv[++i];
      } else {
        error = "unknown option " + arg;
        return std::nullopt;
      }
    } else {
      args.positional.push_back(arg);
    }
  }
  return args;
}

std::optional<std::int64_t> parseInteger(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // Refuses values out of range (errno), text without digits, and trailing text such as "12x".
  if (errno != 0 || end == text.c_str() || *end != '\0') return std::nullopt;
  return std::int64_t(v);
}

std::optional<double> parseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod also accepts "inf" and "nan", hence the isfinite test.
  if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<std::uint16_t> parseChannelList(const std::string& text) {
  std::uint16_t mask = 0;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = text.find(',', at);
    const std::string item = text.substr(at, comma == std::string::npos ? comma : comma - at);
    const std::size_t dash = item.find('-');
    auto channel = [](const std::string& digits) -> std::optional<int> {
      // Two digits at most, so std::stoi cannot overflow.
      if (digits.empty() || digits.size() > 2 ||
          digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
      const int c = std::stoi(digits);
      if (c < 1 || c > 16) return std::nullopt;
      return c;
    };
    // A single channel is a range of one. "3-" and "1-2-3" fail because the part after the first
    // dash is no plain number.
    const auto first = channel(item.substr(0, dash));
    const auto last = dash == std::string::npos ? first : channel(item.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    // "1,3-5" sets bits 0, 2, 3 and 4, giving 0x1D.
    for (int c = *first; c <= *last; ++c) mask = std::uint16_t(mask | 1u << (c - 1));
    if (comma == std::string::npos) return mask;
    // After a trailing comma this equals the text's length; substr then returns an empty item,
    // which is refused.
    at = comma + 1;
  }
}

}  // namespace kqx
