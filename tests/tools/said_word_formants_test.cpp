// Words said in English, rendered by the synthesizer's speech voice, against the same words
// written in the phoneme notation by hand: the formant tracks (F1 and F2 every 20 ms, read from
// the voice's resonators) of each said word lie nearest its own hand-written track.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "../synth/synth_test_support.h"
#include "tools/english_speech.h"

namespace kqx {
namespace {

using test::SynthHarness;
using test::TestPatch;

using FormantTrack = std::vector<std::array<double, 2>>;  // F1, F2 in Hz per frame

constexpr int kFrame = 882;      // 20 ms at 44100 Hz
constexpr int kWordFrames = 35;  // one note of 700 ms
constexpr double kPi = 3.14159265358979323846;

// The frequency resonator `i` is tuned to, from its coefficients b = 2r cos w and c = -r^2.
double resonatorFrequency(const FormantParams& params, int i) {
  const double b = params[std::size_t(3 * i + 1)];
  const double c = params[std::size_t(3 * i + 2)];
  return std::acos(b / (2.0 * std::sqrt(-c))) * 44100.0 / (2.0 * kPi);
}

// One word ("!...") spoken through one channel-16 note of a held patch.
FormantTrack formantTrack(const std::string& text) {
  TestPatch patch;
  patch.set(patch::kPolyphony, 4).env(0, env_field::kSustain, 127).env(0, env_field::kAmount, 127);
  SynthHarness h({patch});
  std::array<const char*, kSpeechTextSlots> texts{};
  texts[0] = text.c_str();
  SynthSetSpeechTexts(h.synth(), texts.data());
  h.render(kFrame);  // reads the "!" and waits
  h.send({0x9F, 60, 100, 0xFD});
  FormantTrack track;
  for (int f = 0; f < kWordFrames; ++f) {
    h.render(kFrame);
    const FormantParams& p = h.core().speech.currentParams;
    track.push_back({resonatorFrequency(p, 1), resonatorFrequency(p, 2)});
  }
  return track;
}

// Mean distance in octaves (F1 and F2 added) along the best time alignment of the two tracks.
double trackDistance(const FormantTrack& a, const FormantTrack& b) {
  const std::size_t n = a.size(), m = b.size();
  const double inf = 1e300;
  std::vector<double> cost((n + 1) * (m + 1), inf);
  auto at = [&](std::size_t i, std::size_t j) -> double& { return cost[i * (m + 1) + j]; };
  at(0, 0) = 0.0;
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j) {
      const double d = std::abs(std::log2(a[i - 1][0] / b[j - 1][0])) +
                       std::abs(std::log2(a[i - 1][1] / b[j - 1][1]));
      at(i, j) = d + std::min({at(i - 1, j), at(i, j - 1), at(i - 1, j - 1)});
    }
  return at(n, m) / double(n + m);
}

TEST(SaidWordFormants, EachSaidWordIsNearestItsHandWrittenSpelling) {
  struct Word {
    const char* english;
    const char* byHand;
  };
  const Word words[] = {
      {"hello", "!hehlow_"},
      {"play", "!pley_"},
      {"music", "!myuwzihk_"},
      {"seven", "!sehvehn_"},
      {"water", "!waoter_"},
      {"yes", "!yehs_"},
      {"go", "!gow_"},
      {"down", "!dawn_"},
      {"see", "!siy_"},
      {"one", "!wahn_"},
      {"computer", "!kaxmpyuwter_"},
      {"morning", "!maorrnihng_"},
  };
  std::vector<FormantTrack> handTracks;
  for (const Word& w : words) handTracks.push_back(formantTrack(w.byHand));

  for (std::size_t i = 0; i < std::size(words); ++i) {
    std::string notation, error;
    ASSERT_TRUE(englishToNotation(words[i].english, notation, error)) << error;
    const FormantTrack said = formantTrack(notation);
    const double own = trackDistance(said, handTracks[i]);
    EXPECT_LT(own, 0.04) << words[i].english << " said as " << notation;
    for (std::size_t j = 0; j < std::size(words); ++j) {
      if (j == i) continue;
      EXPECT_GT(trackDistance(said, handTracks[j]), own + 0.04)
          << words[i].english << " said as " << notation << " against " << words[j].byHand;
    }
  }
}

}  // namespace
}  // namespace kqx
