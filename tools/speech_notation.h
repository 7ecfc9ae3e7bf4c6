// Checks a speech text written in the phoneme notation before it goes into a module. The voice
// itself takes any bytes (what matches no symbol is a pause); this refuses what is most likely
// a slip: letters that begin no symbol, characters other than the few pause marks, and digits
// that would turn a hold into a pause or run off the end of the text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kqx {

// Characters that stand for a pause of 5 units (times the digits before them).
inline constexpr const char* kSpeechPauseMarks = " ,.;:?-'";

struct NotationProblem {
  std::size_t position;  // 1 = the first byte of the text
  std::string what;
};

std::optional<NotationProblem> checkSpeechNotation(const std::string& text);

}  // namespace kqx
