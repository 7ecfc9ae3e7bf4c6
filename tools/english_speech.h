// English text in the speech voice's phoneme notation, through espeak-ng's English (en-us)
// pronunciation: each word becomes "!" + its phoneme symbols + "_", so every channel-16 note
// speaks the next word and holds its last sound until the note ends.
#pragma once

#include <string>

namespace kqx {

// espeak-ng's ASCII phoneme names for some text, phonemes apart by '+' and words by spaces, in
// the notation. Stress marks and pauses are dropped; a word with nothing left is left out.
std::string phonemesToNotation(const std::string& phonemes);

// Starts espeak-ng once per process (no sound output) and serialises every use of it. False
// with `error` set when it cannot start; an empty `notation` when the text has no word.
bool englishToNotation(const std::string& english, std::string& notation, std::string& error);

}  // namespace kqx
