// The check of --speech texts: what it refuses, at which position, and that the bundled demo's
// text and every kind of accepted character pass.
#include "tools/speech_notation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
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

// songs/README.md shows every symbol in a word written in the notation; each of those words
// must pass the check and speak the symbol it stands for.
TEST(SpeechNotation, EverySymbolHasADocumentedExampleThatSpeaksIt) {
  std::ifstream readme(std::string(KQX_SOURCE_DIR) + "/songs/README.md");
  const std::regex example("\\| `([a-z]+)` \\| [^|]+ \\| `([a-z ]+)` \\|");
  std::set<std::string> shown;
  for (std::string line; std::getline(readme, line);) {
    for (auto it = std::sregex_iterator(line.begin(), line.end(), example);
         it != std::sregex_iterator(); ++it) {
      const std::string symbol = (*it)[1], written = (*it)[2];
      EXPECT_FALSE(checkSpeechNotation(written).has_value()) << written;
      const std::vector<std::string> spoken = symbolsOf(written);
      EXPECT_NE(std::find(spoken.begin(), spoken.end(), symbol), spoken.end())
          << symbol << " in " << written;
      shown.insert(symbol);
    }
  }
  EXPECT_EQ(shown.size(), std::size_t(kUnmatchedSymbol));  // all but the pause
}

}  // namespace
}  // namespace kqx
