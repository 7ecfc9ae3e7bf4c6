// English to the phoneme notation: the mapping of espeak-ng's phoneme names, whole words through
// espeak-ng's en-us voice, and the phonemizer used from several threads at once.
#include "tools/english_speech.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tools/speech_notation.h"

namespace kqx {
namespace {

TEST(EnglishSpeech, MapsPhonemeNamesWordByWord) {
  struct Case {
    const char* phonemes;
    const char* notation;
  };
  const Case cases[] = {
      {"h+@+l+'oU", "!haxlow_"},                   // stress marks go
      {"D+I+s I+z", "!dhihs_!ihz_"},               // a note per word
      {"b+'E+t#+3 b+'V+?+n-", "!behder_!bahqn_"},  // flap, glottal stop, syllabic n
      {"tS+'3:+tS dZ+'V+dZ", "!cherch_!jahj_"},    // two-letter consonants
      {"s+'I+N T+'I+N m+'E+Z+3", "!sihng_!thihng_!mehzher_"},
      {"w+'e@+r A@", "!wehrx_!aarx_"},  // the linking r after an r-coloured vowel
      {"f+'aI3+r- 'aU+3", "!fayer_!awer_"},
      {"h+@+l+'oU+_:+_: h+i:", "!haxlow_!hiy_"},                 // pauses inside a clause
      {"p+,i:+;+'E+m", "!piyehm_"},                              // a mark no symbol stands for
      {"t2+'0+l/2 j+u:", "!taal_!yuw_"},                         // variants fall back to their base
      {"h+'0+t+h+aU+s m+I+s+h+'a+p", "!haat0haws_!mihs0haep_"},  // t h is not th
      {"'E+n+g+eI+dZ", "!ehn0geyj_"},
      {"_: ||", ""},  // a word of pauses is no word
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(phonemesToNotation(c.phonemes), c.notation) << c.phonemes;
}

std::string said(const std::string& english) {
  std::string notation, error;
  EXPECT_TRUE(englishToNotation(english, notation, error)) << error;
  return notation;
}

TEST(EnglishSpeech, EnglishWordsInTheNotation) {
  struct Case {
    const char* english;
    const char* notation;
  };
  const Case cases[] = {
      {"hello, this is kqx play", "!haxlow_!dhihs_!ihz_!keykyuwehks_!pley_"},
      {"the quick brown fox", "!dhax_!kwihk_!brawn_!faaks_"},
      {"church judge measure", "!cherch_!jahj_!mehzher_"},
      {"thin this singing", "!thihn_!dhihs_!sihngihng_"},
      {"car, hair, near, tour", "!kaarx_!hehrx_!nihrx_!tuhrx_"},
      {"fire hour", "!fayer_!awer_"},
      {"button bottle water", "!bahqn_!baadel_!waoder_"},
      {"hothouse", "!haat0haws_"},
      {"Yes or NO", "!yehs_!aorx_!now_"},
  };
  for (const Case& c : cases) EXPECT_EQ(said(c.english), c.notation) << c.english;
}

TEST(EnglishSpeech, WhatIsSaidPassesTheNotationCheck) {
  for (const char* english :
       {"The quick brown fox jumps over the lazy dog.", "Where are you going? Near, far!",
        "It's 3:45 pm on 12/24, caf\xC3\xA9 na\xC3\xAFve", "uh-oh; hmm... zzz",
        "Ok \"quoted\" (x)"}) {
    const std::string notation = said(english);
    const auto problem = checkSpeechNotation(notation);
    EXPECT_EQ(problem ? problem->what : "", "") << english << " -> " << notation;
  }
}

TEST(EnglishSpeech, NoWordsGiveAnEmptyText) {
  for (const char* english : {"", "   ", ",.;!?"}) EXPECT_EQ(said(english), "") << english;
}

// espeak-ng keeps one global state; every thread must get the words it asked for.
TEST(EnglishSpeech, ThreadsSayTheirOwnWords) {
  const std::vector<std::string> texts = {"one two three", "four five six", "seven eight nine",
                                          "ten eleven twelve"};
  std::vector<std::string> alone;
  for (const std::string& t : texts) alone.push_back(said(t));
  std::vector<int> wrong(texts.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < texts.size(); ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        std::string notation, error;
        if (!englishToNotation(texts[i], notation, error) || notation != alone[i]) ++wrong[i];
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(texts.size()));
}

}  // namespace
}  // namespace kqx
