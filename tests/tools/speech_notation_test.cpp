// The check of --speech texts: what it refuses, at which position, and that the bundled demo's
// text and every kind of accepted character pass.
#include "tools/speech_notation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "speech/phoneme_tables.h"

namespace kqx {
namespace {

TEST(SpeechNotation, RefusesWhatTheVoiceWouldNotSayAsMeant) {
  struct Case {
    std::string text;
    std::size_t position;
    const char* what;
  };
  const Case cases[] = {
      {"hehl#ow", 5, "\"#\" is not a phoneme symbol"},
      {"x", 1, "\"x\" is not a phoneme symbol"},
      {"!hehlo_", 6, "\"o\" is not a phoneme symbol"},  // "o" alone begins no symbol
      {"hello", 5, "\"o\" is not a phoneme symbol"},    // h, el, l, then "o"
      {"AA EH C", 7, "\"C\" is not a phoneme symbol"},
      {"aa\tiy", 3, "byte 0x09 is not a phoneme symbol"},
      {"caf\xC3\xA9", 1, "\"c\" is not a phoneme symbol"},
      {"kae\xC3\xA9", 4, "byte 0xC3 is not a phoneme symbol"},
      {std::string("aa\0iy", 5), 3, "byte 0x00 is not a phoneme symbol"},
      {"aa3!iy", 4, "digits before \"!\" make a pause, not a hold"},
      {"!aa12_", 6, "digits before \"_\" make a pause, not a hold"},
      {"aa iy12", 6, "digits end the text"},
      {"7", 1, "digits end the text"},
  };
  for (const Case& c : cases) {
    const auto problem = checkSpeechNotation(c.text);
    ASSERT_TRUE(problem.has_value()) << c.text;
    EXPECT_EQ(problem->position, c.position) << c.text;
    EXPECT_EQ(problem->what, c.what) << c.text;
  }
}

TEST(SpeechNotation, AcceptsSymbolsDigitsHoldsAndPauseMarks) {
  for (const std::string text : {
           "",
           "sil ng th sh dh zh ch ih eh ae ah oh uh ax iy er aa ao uw ey ay oy aw ow",
           "ia ea ua ll wh ix el rx h p t k b d g m n f s v z l r w q y j",
           "SH Aa 2aa 10iy 0eh 3 4,",  // case, multipliers, a long pause
           "!hh eh, ll.ow;ah:ax?iy-ey'_",
       })
    EXPECT_FALSE(checkSpeechNotation(text).has_value()) << text;

  std::ifstream demo(std::string(KQX_SOURCE_DIR) + "/songs/demo.speech");
  std::string text;
  ASSERT_TRUE(std::getline(demo, text));
  EXPECT_FALSE(checkSpeechNotation(text).has_value()) << text;
}

// The symbols a text speaks, in order, as the voice reads them.
std::vector<std::string> symbolsOf(const std::string& text) {
  std::vector<std::string> names;
  for (const char* p = text.c_str(); *p != '\0';) {
    int length = 1;
    const int symbol = matchPhonemeSymbol(p, length);
    if (symbol != kUnmatchedSymbol) names.emplace_back(kPhonemeSymbols[std::size_t(symbol)].name);
    p += length;
  }
  return names;
}

// The text between backticks of a table cell, if it is all lower-case letters (and spaces).
std::optional<std::string> codeCell(const std::string& cell, bool spaces) {
  const std::size_t first = cell.find_first_not_of(' '), last = cell.find_last_not_of(' ');
  if (first == std::string::npos || last - first < 2 || cell[first] != '`' || cell[last] != '`')
    return std::nullopt;
  const std::string inner = cell.substr(first + 1, last - first - 1);
  for (char c : inner)
    if (!((c >= 'a' && c <= 'z') || (spaces && c == ' '))) return std::nullopt;
  return inner;
}

// songs/README.md shows every symbol in a word written in the notation ("| `sym` | word |
// `written` |", two to a row); each of those words must pass the check and speak its symbol.
TEST(SpeechNotation, EverySymbolHasADocumentedExampleThatSpeaksIt) {
  std::ifstream readme(std::string(KQX_SOURCE_DIR) + "/songs/README.md");
  std::set<std::string> shown;
  for (std::string line; std::getline(readme, line);) {
    std::vector<std::string> cells;
    for (std::size_t from = 0, bar; (bar = line.find('|', from)) != std::string::npos;
         from = bar + 1)
      cells.push_back(line.substr(from, bar - from));
    for (std::size_t i = 1; i + 2 < cells.size(); ++i) {
      const auto symbol = codeCell(cells[i], false), written = codeCell(cells[i + 2], true);
      if (!symbol || !written || cells[i + 1].find_first_not_of(' ') == std::string::npos) continue;
      EXPECT_FALSE(checkSpeechNotation(*written).has_value()) << *written;
      const std::vector<std::string> spoken = symbolsOf(*written);
      EXPECT_NE(std::find(spoken.begin(), spoken.end(), *symbol), spoken.end())
          << *symbol << " in " << *written;
      shown.insert(*symbol);
      i += 2;
    }
  }
  EXPECT_EQ(shown.size(), std::size_t(kUnmatchedSymbol));  // all but the pause
}

}  // namespace
}  // namespace kqx
