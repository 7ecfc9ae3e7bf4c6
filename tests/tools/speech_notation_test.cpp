// The check of --speech texts: what it refuses, at which position, and that the bundled demo's
// text and every kind of accepted character pass.
#include "tools/speech_notation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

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

}  // namespace
}  // namespace kqx
