// The speech voice's fixed tables: the 69 phoneme targets (stored compactly, expanded by the
// compiler) and the 52 phoneme symbols that the texts are written in.
#pragma once

#include <array>
#include <cstdint>

namespace kqx {

inline constexpr int kTargetCount = 69;
inline constexpr int kTargetFields = 19;
inline constexpr int kSymbolCount = 52;
inline constexpr int kUnmatchedSymbol = 51;  // the pause: every character no name matches
inline constexpr int kPauseTarget = 18;

// Field numbers of a target row.
enum TargetField : int {
  kF1,
  kB1,
  kF2,
  kB2,
  kF3,
  kB3,
  kFn,
  kAv,
  kAsp,
  kAf,
  kAb,
  kA1,
  kA2,
  kA3,
  kA4,
  kAn,
  kA56,
  kDur,
  kRank
};

using TargetRow = std::array<float, kTargetFields>;

struct PhonemeSymbol {
  char name[5];                        // up to four letters, zero-padded
  std::array<std::int8_t, 4> targets;  // -1 ends a shorter list
};

extern const std::array<PhonemeSymbol, kSymbolCount> kPhonemeSymbols;

// The first symbol in table order whose whole name begins `text` (letter case ignored), with
// the name's length; kUnmatchedSymbol and 1 when none does. Reads no further than the text's
// zero, which no name contains.
int matchPhonemeSymbol(const char* text, int& length);

// Row `index` (0..68) of the targets, expanded from the stored steps at compile time.
const TargetRow& phonemeTarget(int index);

}  // namespace kqx
