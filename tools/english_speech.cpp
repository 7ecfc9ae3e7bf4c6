#include "tools/english_speech.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

#include "speech/phoneme_tables.h"

namespace kqx {
namespace {

struct PhonemeMapping {
  std::string_view espeak;    // an ASCII phoneme name of espeak-ng's English voices
  std::string_view notation;  // the same sound in the speech voice's symbols
};

// espeak-ng's English phonemes (its en and en-us tables and the shared consonants they use).
// American vowels: the lot vowel is "aa", r-coloured vowels end in "rx" (the r after a vowel).
constexpr std::array<PhonemeMapping, 77> kMappings = {{
    {"@", "ax"},     {"@2", "ax"},   {"@5", "ax"},   {"@#", "ax"},    {"a#", "ax"},
    {"a#2", "ax"},   {"@L", "el"},   {"3", "er"},    {"3:", "er"},    {"a", "ae"},
    {"a2", "ae"},    {"aa", "ae"},   {"A:", "aa"},   {"A#", "aa"},    {"A~", "aa"},
    {"A@", "aarx"},  {"0", "aa"},    {"0#", "aa"},   {"02", "aa"},    {"O", "ao"},
    {"O2", "ao"},    {"O:", "ao"},   {"O~", "ao"},   {"O@", "aorx"},  {"o@", "aorx"},
    {"o:", "ow"},    {"E", "eh"},    {"E#", "eh"},   {"E2", "eh"},    {"e", "eh"},
    {"e#", "eh"},    {"e:", "ey"},   {"e@", "ehrx"}, {"I", "ih"},     {"I#", "ih"},
    {"I2", "ix"},    {"I2#", "ix"},  {"i", "iy"},    {"i:", "iy"},    {"i@", "ihrx"},
    {"i@3", "ihrx"}, {"IR", "ihrx"}, {"V", "ah"},    {"VR", "ahrx"},  {"U", "uh"},
    {"u:", "uw"},    {"U@", "uhrx"}, {"aI", "ay"},   {"aI@", "ayax"}, {"aI3", "ayer"},
    {"eI", "ey"},    {"OI", "oy"},   {"aU", "aw"},   {"aU@", "awer"}, {"oU", "ow"},
    {"oU#", "ow"},   {"@U", "ow"},   {"T", "th"},    {"D", "dh"},     {"S", "sh"},
    {"Z", "zh"},     {"tS", "ch"},   {"dZ", "j"},    {"N", "ng"},     {"j", "y"},
    {"t#", "d"},     {"d#", "d"},    {"?", "q"},     {"n-", "n"},     {"m-", "m"},
    {"l-", "el"},    {"N-", "ng"},   {"r-", "r"},    {"w#", "w"},     {"z#", "z"},
    {"x", "h"},      {"C", "h"},
}};

// Letters that are the same symbol in both notations.
constexpr std::string_view kSameLetters = "pbtdkgfvszhmnlrw";

bool isStressMark(char c) {
  return c == '\'' || c == ',' || c == '%' || c == '=';
}

// The notation for one phoneme name; a name it does not know loses trailing marks until it is
// one it knows ("t2" -> "t", "l/2" -> "l"). Empty for pauses and marks.
std::string_view mapPhoneme(std::string_view name) {
  while (!name.empty()) {
    for (const PhonemeMapping& m : kMappings)
      if (m.espeak == name) return m.notation;
    if (name.size() == 1 && kSameLetters.find(name[0]) != std::string_view::npos) return name;
    name.remove_suffix(1);
  }
  return {};
}

// Appends one phoneme's symbols. A single letter and the next one may read as another symbol
// ("t" then "h" as "th"); a multiplier of 0, which counts as 1, keeps them apart.
void appendSymbols(std::string& symbols, bool& endsInLetter, std::string_view next) {
  if (next.empty()) return;
  if (endsInLetter) {
    const char joint[3] = {symbols.back(), next[0], '\0'};
    int length = 1;
    matchPhonemeSymbol(joint, length);
    if (length == 2) symbols += '0';
  }
  symbols += next;
  endsInLetter = next.size() == 1;
}

// One word: its phonemes apart by '+'.
std::string wordToNotation(std::string_view word) {
  std::string symbols;
  bool endsInLetter = false;
  while (!word.empty()) {
    const std::size_t end = std::min(word.find('+'), word.size());
    std::string_view name = word.substr(0, end);
    word.remove_prefix(std::min(end + 1, word.size()));
    while (!name.empty() && isStressMark(name[0])) name.remove_prefix(1);
    if (name.empty() || name[0] == '_' || name[0] == '|') continue;
    const std::string_view mapped = mapPhoneme(name);
    // The r that links an r-coloured vowel to what follows is already spoken.
    if (mapped == "r" && (symbols.ends_with("r") || symbols.ends_with("rx"))) continue;
    appendSymbols(symbols, endsInLetter, mapped);
  }
  return symbols;
}

std::mutex phonemizerMutex;
int phonemizerState = 0;  // 0 not started, 1 ready, -1 failed; under phonemizerMutex

bool startPhonemizer() {
  if (phonemizerState == 0) {
    const bool started =
        espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT) > 0 &&
        (espeak_SetVoiceByName("en-us") == EE_OK || espeak_SetVoiceByName("en") == EE_OK);
    phonemizerState = started ? 1 : -1;
  }
  return phonemizerState == 1;
}

}  // namespace

std::string phonemesToNotation(const std::string& phonemes) {
  std::string notation;
  std::string_view rest = phonemes;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
    const std::string symbols = wordToNotation(rest.substr(0, end));
    if (!symbols.empty()) notation += "!" + symbols + "_";
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return notation;
}

bool englishToNotation(const std::string& english, std::string& notation, std::string& error) {
  std::string phonemes;
  {
    const std::lock_guard<std::mutex> lock(phonemizerMutex);
    if (!startPhonemizer()) {
      error = "cannot start espeak-ng's English voice (is espeak-ng-data installed?)";
      return false;
    }
    // A clause at a time, up to a comma or the end of a sentence.
    constexpr int kAsciiNamesApartByPlus = '+' << 8;
    const void* text = english.c_str();
    while (text != nullptr) {
      const char* clause = espeak_TextToPhonemes(&text, espeakCHARS_UTF8, kAsciiNamesApartByPlus);
      if (clause != nullptr) phonemes += std::string(clause) + " ";
    }
  }
  notation = phonemesToNotation(phonemes);
  return true;
}

}  // namespace kqx
