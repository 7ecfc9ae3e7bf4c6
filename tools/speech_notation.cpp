/*
 * Walks the text token by token, each being optional digits followed by a pause mark or a phoneme
 * symbol, and stops at the first problem.
 */
#include "tools/speech_notation.h"

#include <cstdio>
#include <cstring>

#include "speech/phoneme_tables.h"

namespace kqx {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The character as the message quotes it: itself when printable ASCII, else its byte value.
std::string shown(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte > 0x20 && byte < 0x7F) return std::string("\"") + c + "\"";
  char hex[16];
  std::snprintf(hex, sizeof hex, "byte 0x%02X", unsigned(byte));
  return hex;
}

}  // namespace

std::optional<NotationProblem> checkSpeechNotation(const std::string& text) {
  const char* start = text.c_str();
  const char* end = start + text.size();
  for (const char* p = start; p != end;) {
    const char* digits = p;
    while (p != end && isDigit(*p)) ++p;
    // Points at the character after the digits, while digits that end the text are reported at
    // their first one: 2 for a space followed by 12.
    const std::size_t position = std::size_t(p - start) + 1;
    if (p == end) return NotationProblem{std::size_t(digits - start) + 1, "digits end the text"};
    if (p != digits && (*p == '!' || *p == '_'))
      return NotationProblem{position, "digits before " + shown(*p) + " make a pause, not a hold"};
    // strchr also finds the string's closing zero, so without the test a zero byte in the text
    // would pass as a pause mark.
    if (*p == '!' || *p == '_' || (*p != '\0' && std::strchr(kSpeechPauseMarks, *p))) {
      ++p;
      continue;
    }
    int length = 1;
    if (matchPhonemeSymbol(p, length) == kUnmatchedSymbol)
      return NotationProblem{position, shown(*p) + " is not a phoneme symbol"};
    p += length;
  }
  return std::nullopt;
}

}  // namespace kqx
