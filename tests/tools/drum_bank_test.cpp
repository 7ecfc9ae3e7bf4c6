// The default bank's drum groups, heard as the importer plays them: each General MIDI drum note
// alone on its group's instrument at its mapped note (velocity 100, centred, full expression, no
// global effects), measured by where its energy lies, how fast it dies and where its pitch goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "player/module_writer.h"
#include "player/player.h"
#include "song/bank.h"
#include "song/offline_output.h"

namespace kqx {
namespace {

// Sample counts written out below are times at this rate: 2205 is 50 ms, 4410 is 100 ms, 17640 is
// 400 ms and 22050 is 0.5 s. Changing the rate means changing those counts too.
constexpr double kRate = 44100.0;
constexpr int kFrames = 88200;  // 2 s: long enough for a crash to fall 30 dB

enum class Kind {
  kick,
  snare,
  sideStick,
  clap,
  closedHat,
  openHat,
  cymbal,
  tom,
  shaker,
  skin,
  metal,
  whistle,
  click,
  scrape,
  glide,
  rattle
};

// The enum value is the index into the table, so the names must stay in the order of Kind, and a
// new kind needs its entry at the same place.
const char* kindName(Kind k) {
  static const char* const names[] = {
      "kick",   "snare", "side stick", "clap",    "closed hat", "open hat", "cymbal", "tom",
      "shaker", "skin",  "metal",      "whistle", "click",      "scrape",   "glide",  "rattle"};
  return names[int(k)];
}

struct Row {
  int note;
  const char* name;
  Kind kind;
};

// One row for each note from 35 to 81. The note is the drum's number in a song; the note actually
// played comes from the bank's drumNotes entry for it.
const Row kRows[] = {
    {35, "Acoustic Bass Drum", Kind::kick},
    {36, "Bass Drum 1", Kind::kick},
    {37, "Side Stick", Kind::sideStick},
    {38, "Acoustic Snare", Kind::snare},
    {39, "Hand Clap", Kind::clap},
    {40, "Electric Snare", Kind::snare},
    {41, "Low Floor Tom", Kind::tom},
    {42, "Closed Hi-Hat", Kind::closedHat},
    {43, "High Floor Tom", Kind::tom},
    {44, "Pedal Hi-Hat", Kind::closedHat},
    {45, "Low Tom", Kind::tom},
    {46, "Open Hi-Hat", Kind::openHat},
    {47, "Low-Mid Tom", Kind::tom},
    {48, "Hi-Mid Tom", Kind::tom},
    {49, "Crash Cymbal 1", Kind::cymbal},
    {50, "High Tom", Kind::tom},
    {51, "Ride Cymbal 1", Kind::cymbal},
    {52, "Chinese Cymbal", Kind::cymbal},
    {53, "Ride Bell", Kind::cymbal},
    {54, "Tambourine", Kind::shaker},
    {55, "Splash Cymbal", Kind::cymbal},
    {56, "Cowbell", Kind::metal},
    {57, "Crash Cymbal 2", Kind::cymbal},
    {58, "Vibraslap", Kind::rattle},
    {59, "Ride Cymbal 2", Kind::cymbal},
    {60, "Hi Bongo", Kind::skin},
    {61, "Low Bongo", Kind::skin},
    {62, "Mute Hi Conga", Kind::skin},
    {63, "Open Hi Conga", Kind::skin},
    {64, "Low Conga", Kind::skin},
    {65, "High Timbale", Kind::skin},
    {66, "Low Timbale", Kind::skin},
    {67, "High Agogo", Kind::metal},
    {68, "Low Agogo", Kind::metal},
    {69, "Cabasa", Kind::shaker},
    {70, "Maracas", Kind::shaker},
    {71, "Short Whistle", Kind::whistle},
    {72, "Long Whistle", Kind::whistle},
    {73, "Short Guiro", Kind::scrape},
    {74, "Long Guiro", Kind::scrape},
    {75, "Claves", Kind::click},
    {76, "Hi Wood Block", Kind::click},
    {77, "Low Wood Block", Kind::click},
    {78, "Mute Cuica", Kind::glide},
    {79, "Open Cuica", Kind::glide},
    {80, "Mute Triangle", Kind::metal},
    {81, "Open Triangle", Kind::metal},
};

// One note as the importer plays it, mono (the hit is centred), 2 s from the note on.
struct Render {
  std::vector<double> mono;
  double peak = 0.0;  // largest sample of either side
};

// Builds a one-hit song, plays it through the real module writer and player, and pulls the first 2
// s as samples. An open that fails is reported but does not stop the function.
Render render(const Bank& bank, int instrument, std::uint8_t note) {
  Song song;
  song.globalParams = neutralGlobalParams();
  song.patches[0] = bank.instruments[std::size_t(instrument)].patch;
  ChannelSong& channel = song.channels[0];
  channel.controllers[2] = {{0, 64}};                 // pan: centre
  channel.controllers[5] = {{0, 127}};                // expression: full
  channel.notes = {{0, note, 100}, {10, note, 0}};    // a 52 ms hit, as drum tracks write them
  // With 10 ticks lasting 52 ms, tick 960 lies near 5 s, well past the 2 s pulled below.
  song.channels[1].notes = {{0, 1, 0}, {960, 1, 0}};  // keeps the song running for the tail
  OfflineOutput output;
  Player player(output);
  // A fixed seed, set before the module is opened, so that random parts of a sound do not differ
  // between runs and move a figure across its limit.
  player.setSeed(1);
  EXPECT_TRUE(player.open(writeModule(song)));
  player.playFrom(0);
  // The output is interleaved, left then right, hence two floats for each frame.
  std::vector<float> block(2 * std::size_t(kFrames));
  output.pull(block.data(), kFrames);
  Render r;
  r.mono.resize(std::size_t(kFrames));
  for (std::size_t i = 0; i < r.mono.size(); ++i) {
    // Averaging leaves a sound that is equal on both sides at its own level. The peak is taken
    // from each side separately, because the average could hide a peak that only one side has.
    r.mono[i] = 0.5 * (double(block[2 * i]) + double(block[2 * i + 1]));
    r.peak =
        std::max({r.peak, std::fabs(double(block[2 * i])), std::fabs(double(block[2 * i + 1]))});
  }
  return r;
}

// In-place forward transform without scaling. The size must be a power of two, since both the
// reordering and the merging work by halves and doublings.
void fft(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  // Puts the values in bit-reversed order: j counts up with its carry running from the top bit
  // down. For n = 8, i = 1, 2, 3 gives j = 4, 2, 6. Swapping only when i < j exchanges each pair
  // once; without the test a second swap would undo the first.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // Merges neighbouring transforms of half the length into one of length len, until a single one
  // spans the whole array. The factor wk is turned by w at each step instead of being computed
  // afresh.
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / double(len));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> wk = 1.0;
      for (std::size_t k = 0; k < len / 2; ++k, wk *= w) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

// Power by bin over the first 0.5 s: Hann frames of 2048 at half overlap, the first one centred
// on the note on so that the attack counts in full.
std::vector<double> powerSpectrum(const std::vector<double>& x) {
  constexpr int n = 2048;
  std::vector<double> sum(n / 2 + 1);
  // Starts run from -1024 to 19456 in steps of 1024, which makes 21 frames, the last ending at
  // sample 21504. Samples before 0 count as silence. In the first frame the window's top, i =
  // 1024, falls on sample 0, so the attack is not faded out by the window's edge.
  for (int at = -n / 2; at + n <= 22050; at += n / 2) {
    std::vector<std::complex<double>> f(n);
    for (int i = 0; i < n; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / n);
      f[std::size_t(i)] = at + i < 0 ? 0.0 : x[std::size_t(at + i)] * w;
    }
    fft(f);
    for (std::size_t k = 1; k < sum.size(); ++k) sum[k] += std::norm(f[k]);  // no DC
  }
  return sum;
}

// The caller must keep from + n within x and n above 0.
double frameRms(const std::vector<double>& x, std::size_t from, std::size_t n) {
  double sum = 0.0;
  for (std::size_t i = from; i < from + n; ++i) sum += x[i] * x[i];
  return std::sqrt(sum / double(n));
}

// Milliseconds until the 5 ms level last stands within 30 dB of its peak.
double decayMs(const std::vector<double>& x) {
  // 220 samples are 5 ms at 44.1 kHz; a remainder shorter than that at the end is left out.
  constexpr std::size_t n = 220;
  std::vector<double> level;
  for (std::size_t at = 0; at + n <= x.size(); at += n) level.push_back(frameRms(x, at, n));
  // 30 dB down is a factor of about 0.032 in amplitude. For a silent signal the floor is 0 and
  // every frame reaches it, so the result is the full length, about 1995 ms, as for a sound that
  // never falls 30 dB.
  const double floor = *std::max_element(level.begin(), level.end()) * std::pow(10.0, -30.0 / 20);
  // Keeps the last frame at or above the floor, so a dip between two bursts does not end the
  // decay. The time returned is that frame's end: last = 15 gives 16 * 220 samples, about 80 ms.
  std::size_t last = 0;
  for (std::size_t i = 0; i < level.size(); ++i)
    if (level[i] >= floor) last = i;
  return double((last + 1) * n) * 1000.0 / kRate;
}

// Separate attacks in the first 400 ms: rises of the 2 ms level to twice the low before them,
// read above 2 kHz so that a low tone's own cycles do not count.
int bursts(const std::vector<double>& mono) {
  constexpr std::size_t n = 88;
  std::vector<double> x(mono.size());
  // The second difference scales a frequency f by 4 sin²(πf / 44100): about 0.0002 at 100 Hz but
  // 0.49 at 5 kHz. That nearly removes a drum's low body and leaves its noise and clicks.
  for (std::size_t i = 2; i < x.size(); ++i) x[i] = mono[i] - 2 * mono[i - 1] + mono[i - 2];
  int count = 0;
  bool rising = false;
  // The huge low keeps the first frame from counting as a rise; it only sets the low that later
  // frames are compared with.
  double low = 1e9, high = 0.0;
  for (std::size_t at = 0; at + n <= 17640; at += n) {
    const double v = frameRms(x, at, n);
    // Two thresholds keep a wavering level from counting twice. From a low of 0.01 a rise counts
    // just above 0.02; if it then climbs to 0.06, the level must drop below 0.03 before another
    // rise can count. The added 1e-5 stops tiny ripples after silence, where twice the low is 0.
    if (!rising && v > 2.0 * low + 1e-5) {
      ++count;
      rising = true;
      high = v;
    } else if (rising && v < 0.5 * high) {
      rising = false;
      low = v;
    }
    if (rising) high = std::max(high, v);
    if (!rising) low = std::min(low, v);
  }
  return count;
}

struct Pitch {
  double hz = 0.0;
  double strength = 0.0;  // normalised autocorrelation at the period: 1 for a steady tone
};

// Pitch from the normalised autocorrelation over n samples from `from`, 60 Hz .. 5 kHz; the
// shortest lag whose peak comes within 10 % of the best, so an octave below never wins.
Pitch pitchOf(const std::vector<double>& x, std::size_t from, std::size_t n) {
  // Lag 9 is 4900 Hz and lag 735 is 60 Hz. One more lag is computed at each end so that every
  // candidate has both neighbours, so x must reach at least 736 samples past the window.
  const std::size_t minLag = 9, maxLag = 735;
  std::vector<double> r(maxLag + 2);
  for (std::size_t lag = minLag - 1; lag < r.size(); ++lag) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (std::size_t i = from; i < from + n; ++i) {
      xy += x[i] * x[i + lag];
      xx += x[i] * x[i];
      yy += x[i + lag] * x[i + lag];
    }
    // Dividing by the energy of both stretches makes the value independent of loudness, so a
    // decaying tone still scores high. If either stretch is silent the value is 0.
    r[lag] = xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
  }
  double best = 0.0;  // the highest peak: a smooth signal's slope at the shortest lags is none
  for (std::size_t lag = minLag; lag <= maxLag; ++lag)
    if (r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) best = std::max(best, r[lag]);
  for (std::size_t lag = minLag; lag <= maxLag; ++lag) {
    // A steady tone of period 100 peaks at lags 100, 200, 300 and so on with nearly equal height;
    // taking the first that reaches 0.8 of the best gives 441 Hz, not 220.5. With silence every
    // value is 0, so lag 9 is returned with strength 0, which pitched() turns down.
    if (r[lag] >= 0.8 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
      const double a = r[lag - 1], b = r[lag], c = r[lag + 1];
      // Fits a parabola through the peak and its neighbours to place it between whole lags: 0.80,
      // 0.90, 0.86 around lag 100 gives 100.21, or 440.1 Hz. When the three are level d is 0 and
      // the whole lag stands. The strength returned is the best peak's, even if a shorter lag was
      // chosen.
      const double d = a - 2 * b + c;
      return {kRate / (double(lag) + (d != 0.0 ? 0.5 * (a - c) / d : 0.0)), best};
    }
  }
  return {0.0, best};
}

// What measure() finds for one hit and expectKind() judges. The shares and the centroid describe
// the first 0.5 s only, while the decay covers the whole render.
struct Figures {
  double levelDb = 0.0;  // RMS of the first 100 ms, dB full scale
  double peak = 0.0;
  double low = 0.0;       // share of the energy below 150 Hz
  double above5k = 0.0;   // share above 5 kHz
  double above6k = 0.0;   // share above 6 kHz
  double centroid = 0.0;  // Hz
  double decay = 0.0;     // ms to fall 30 dB
  Pitch early, late;      // 10..60 ms and 110..160 ms
  int bursts = 0;
};

Figures measure(const Bank& bank, int instrument, std::uint8_t note) {
  const Render r = render(bank, instrument, note);
  Figures f;
  // The small offset keeps the logarithm finite: silence reads as -240 dB.
  f.levelDb = 20.0 * std::log10(frameRms(r.mono, 0, 4410) + 1e-12);
  f.peak = r.peak;
  const std::vector<double> power = powerSpectrum(r.mono);
  double total = 0.0, weighted = 0.0;
  for (std::size_t k = 0; k < power.size(); ++k) {
    const double hz = double(k) * kRate / 2048.0;
    total += power[k];
    weighted += power[k] * hz;
    // Bins are 21.5 Hz apart, so this sums bins 1 to 6. The sums become shares only after the
    // division by total below; for a silent render that is 0 / 0, and a comparison with the
    // resulting NaN fails its check.
    if (hz < 150.0) f.low += power[k];
    if (hz > 5000.0) f.above5k += power[k];
    if (hz > 6000.0) f.above6k += power[k];
  }
  f.low /= total;
  f.above5k /= total;
  f.above6k /= total;
  f.centroid = weighted / total;
  f.decay = decayMs(r.mono);
  // Starting 10 ms in leaves out the attack, whose noise would blur the period. The second window,
  // 100 ms later, shows whether the pitch has moved or died away.
  f.early = pitchOf(r.mono, 441, 2205);
  f.late = pitchOf(r.mono, 4851, 2205);
  f.bursts = bursts(r.mono);
  return f;
}

bool pitched(const Pitch& p) {
  return p.strength >= 0.6 && p.hz > 0.0;
}

// What each kind must measure. Every hit stays well below full scale.
void expectKind(Kind kind, const Figures& f, const std::string& what) {
  // The checks here are EXPECTs, so one run reports every limit a drum misses, each with its note
  // and name.
  EXPECT_LT(f.peak, 0.5) << what;
  switch (kind) {
    case Kind::kick:
      EXPECT_GE(f.low, 0.5) << what << ": energy below 150 Hz";
      EXPECT_LT(f.above5k, 0.01) << what;
      EXPECT_GE(f.decay, 80.0) << what;
      EXPECT_LE(f.decay, 1000.0) << what;
      break;
    case Kind::snare:
      EXPECT_GE(f.above5k, 0.3) << what << ": noise above 5 kHz";
      EXPECT_LE(f.low, 0.1) << what << ": a snare, not a kick";
      EXPECT_LE(f.decay, 500.0) << what;
      break;
    case Kind::sideStick:
      EXPECT_LE(f.decay, 80.0) << what << ": short";
      EXPECT_GE(f.centroid, 1500.0) << what << ": bright";
      break;
    case Kind::clap:
      EXPECT_GE(f.bursts, 3) << what << ": several bursts";
      EXPECT_GE(f.centroid, 1000.0) << what;
      EXPECT_FALSE(pitched(f.early)) << what << ": noise";
      EXPECT_LE(f.decay, 500.0) << what;
      break;
    case Kind::closedHat:
      EXPECT_GE(f.above6k, 0.5) << what << ": energy above 6 kHz";
      EXPECT_LE(f.decay, 150.0) << what << ": short";
      break;
    case Kind::openHat:
      EXPECT_GE(f.above6k, 0.5) << what << ": energy above 6 kHz";
      EXPECT_GE(f.decay, 300.0) << what << ": rings";
      break;
    case Kind::cymbal:
      EXPECT_GE(f.above5k, 0.4) << what << ": bright";
      EXPECT_GE(f.decay, 700.0) << what << ": long";
      break;
    case Kind::tom:
      EXPECT_TRUE(pitched(f.early)) << what;
      // At least 5 % higher early than late: a tom at 100 Hz late must have started at 105 Hz or
      // more.
      EXPECT_GE(f.early.hz, 1.05 * f.late.hz) << what << ": falls";
      EXPECT_LE(f.above5k, 0.05) << what;
      EXPECT_GE(f.decay, 100.0) << what;
      break;
    case Kind::shaker:
      EXPECT_GE(f.above5k, 0.4) << what << ": bright noise";
      EXPECT_FALSE(pitched(f.early)) << what << ": noise";
      EXPECT_LE(f.decay, 500.0) << what;
      break;
    case Kind::skin:
      EXPECT_TRUE(pitched(f.early)) << what;
      EXPECT_GE(f.early.hz, 120.0) << what;
      EXPECT_LE(f.early.hz, 1000.0) << what;
      EXPECT_LE(f.above5k, 0.05) << what;
      EXPECT_LE(f.decay, 600.0) << what;
      break;
    case Kind::metal:
      EXPECT_TRUE(pitched(f.early)) << what;
      EXPECT_GE(f.early.hz, 450.0) << what;
      EXPECT_GE(f.centroid, 1000.0) << what << ": metallic overtones";
      break;
    case Kind::whistle:
      EXPECT_TRUE(pitched(f.early)) << what;
      EXPECT_GE(f.early.hz, 1000.0) << what;
      EXPECT_TRUE(pitched(f.late)) << what << ": long";
      EXPECT_GE(f.decay, 150.0) << what;
      break;
    case Kind::click:
      EXPECT_LE(f.decay, 100.0) << what << ": short";
      EXPECT_GE(f.centroid, 800.0) << what << ": high";
      break;
    case Kind::scrape:
      EXPECT_GE(f.bursts, 3) << what << ": scraped";
      EXPECT_FALSE(pitched(f.early)) << what << ": noise";
      EXPECT_GE(f.centroid, 1500.0) << what;
      break;
    case Kind::glide:
      EXPECT_TRUE(pitched(f.early)) << what;
      EXPECT_TRUE(pitched(f.late)) << what;
      // The distance is in octaves and its sign is dropped, so a glide may go up or down. 0.2
      // octave is a ratio of about 1.15, such as 460 Hz to 400 Hz.
      EXPECT_GE(std::fabs(std::log2(f.early.hz / f.late.hz)), 0.2) << what << ": glides";
      break;
    case Kind::rattle:
      EXPECT_GE(f.bursts, 4) << what << ": rattles";
      EXPECT_GE(f.decay, 300.0) << what;
      break;
  }
}

TEST(DrumBank, EveryDrumNoteIsTakenByAGroup) {
  const Bank& bank = defaultBank();
  for (int n = 35; n <= 81; ++n) {
    const DrumNote& d = bank.drumNotes[std::size_t(n)];
    EXPECT_GE(d.instrument, 0) << n;
    // The kit instrument does not count as a group, so a note that still points to it fails.
    EXPECT_NE(d.instrument, bank.drums) << n;
  }
}

TEST(DrumBank, EveryDrumNoteSoundsAsItsKind) {
  const Bank& bank = defaultBank();
  ASSERT_GE(bank.drums, 0);
  // The kit's kick at note 36 is the loudness reference for the level checks in the loop.
  const Figures kit = measure(bank, bank.drums, 36);
  std::printf("old kit kick: %.1f dB\n", kit.levelDb);
  std::printf(
      "note name                instrument  kind        level  peak  <150  >5k   >6k   "
      "centroid decay  early Hz (r)    late Hz (r)  bursts\n");
  // Indexed directly by drum note number, so the comparisons after the loop can look up any row.
  std::vector<Figures> figures(128);
  for (const Row& row : kRows) {
    const DrumNote& d = bank.drumNotes[std::size_t(row.note)];
    // Stops the test before a negative instrument could be used as an index.
    ASSERT_GE(d.instrument, 0) << row.note;
    // Plays the group's mapped note, while the result is filed under the drum's own number.
    const Figures f = measure(bank, d.instrument, d.note);
    figures[std::size_t(row.note)] = f;
    std::printf(
        "%3d  %-19s %-11s %-10s %6.1f %5.3f %5.2f %5.2f %5.2f %7.0f %6.0f %7.0f (%4.2f) %7.0f "
        "(%4.2f) %3d\n",
        row.note, row.name, bank.instruments[std::size_t(d.instrument)].name.c_str(),
        kindName(row.kind), f.levelDb, f.peak, f.low, f.above5k, f.above6k, f.centroid, f.decay,
        f.early.hz, f.early.strength, f.late.hz, f.late.strength, f.bursts);
    expectKind(row.kind, f, std::to_string(row.note) + " " + row.name);
    // If the kit's kick measures -20 dB, kicks and the two snares must lie between -23 and -17 dB,
    // and hats and cymbals below -23 dB.
    if (row.kind == Kind::kick || row.note == 38 || row.note == 40) {
      EXPECT_NEAR(f.levelDb, kit.levelDb, 3.0) << row.name << ": as loud as the old kit's kick";
    }
    if (row.kind == Kind::closedHat || row.kind == Kind::openHat || row.kind == Kind::cymbal) {
      EXPECT_LT(f.levelDb, kit.levelDb - 3.0) << row.name << ": below kick and snare";
    }
  }
  // Lower drums sound lower.
  const std::pair<int, int> higher[] = {{43, 41}, {45, 43}, {47, 45}, {48, 47}, {50, 48},
                                        {60, 61}, {63, 64}, {65, 66}, {67, 68}, {76, 77}};
  // Needs every row measured first. The first of each pair is the higher drum, which from the
  // bongos on is the one with the lower note number.
  for (const auto& [high, low] : higher)
    EXPECT_GT(figures[std::size_t(high)].early.hz, figures[std::size_t(low)].early.hz)
        << high << " above " << low;
  // Decay readings end near 1995 ms, so this can hold only while the muted triangle stays under
  // about 665 ms.
  EXPECT_GT(figures[81].decay, 3 * figures[80].decay) << "the open triangle rings";
  EXPECT_GT(figures[72].decay, figures[71].decay) << "the long whistle is longer";
  EXPECT_GT(figures[74].decay, figures[73].decay) << "the long guiro is longer";
}

}  // namespace
}  // namespace kqx
