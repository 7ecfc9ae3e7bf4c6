// Whatever floating-point mode the caller runs in (flush-to-zero and denormals-are-zero as audio
// hosts set them, another rounding direction, exceptions unmasked), the library's samples are
// the same bits, and the caller gets its mode back from every call.
#include <gtest/gtest.h>
#include <kqx/kqx.h>

#include <cfenv>

#include "player/module_writer.h"
#include "tests/capi/api_song.h"
#include "tests/fixtures/golden_songs.h"
#include "tests/fixtures/short_song.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kqx {
namespace {

struct FpMode {
  unsigned csr = 0;
  std::uint16_t x87 = 0;
  int round = 0;
  int excepts = 0;  // the unmasked exceptions
  bool operator==(const FpMode&) const = default;
};

FpMode currentMode() {
  FpMode m;
#if defined(__x86_64__)
  m.csr = _mm_getcsr();
  asm volatile("fnstcw %0" : "=m"(m.x87));
#endif
  m.round = std::fegetround();
  m.excepts = fegetexcept();
  return m;
}

struct ModeCase {
  const char* name;
  void (*enter)();
};

void flushToZero() {
#if defined(__x86_64__)
  _mm_setcsr(_mm_getcsr() | 0x8040);  // FTZ and DAZ
#endif
}
void roundUpward() {
  std::fesetround(FE_UPWARD);
}
void roundTowardZero() {
  std::fesetround(FE_TOWARDZERO);
}
void unmaskExceptions() {
  feenableexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW | FE_UNDERFLOW | FE_INEXACT);
}

// Everything the song handle offers that computes, in one run; the render's samples.
std::string exercise(const std::string& path, const ModeCase& mode, bool& modeKept) {
  std::fenv_t saved;
  std::fegetenv(&saved);
  mode.enter();
  const FpMode entered = currentMode();
  modeKept = true;
  auto check = [&] { modeKept = modeKept && currentMode() == entered; };
  kqx_song* song = kqx_load_file(path.c_str(), nullptr);
  check();
  std::string out;
  if (song != nullptr) {
    kqx_set_volume(song, 0.7f);
    kqx_seek_ms(song, 300);
    check();
    static std::int16_t samples[2 * 4096];
    static float floats[2 * 4096];
    std::int64_t n;
    while ((n = kqx_render_s16(song, samples, 4096)) > 0) {
      check();
      out.append(reinterpret_cast<const char*>(samples), 4 * std::size_t(n));
      kqx_render_f32(song, floats, 1000);
      out.append(reinterpret_cast<const char*>(floats), 8 * 1000);
    }
    float l, r;
    kqx_master_level(song, &l, &r);
    kqx_position_ms(song);
    kqx_free(song);
    check();
  }
  std::fesetenv(&saved);
  return out;
}

TEST(ApiFloatingPointMode, SamplesAndTheCallersModeAreKept) {
  const std::string path = writeSongFile("api_fp", shortSong());
  bool kept = false;
  const std::string plain = exercise(path, {"plain", [] {}}, kept);
  ASSERT_GT(plain.size(), 100000u);
  const ModeCase modes[] = {{"flush to zero", flushToZero},
                            {"upward", roundUpward},
                            {"toward zero", roundTowardZero},
                            {"exceptions unmasked", unmaskExceptions},
                            {"all at once", [] {
                               flushToZero();
                               roundUpward();
                               unmaskExceptions();
                             }}};
  for (const ModeCase& mode : modes) {
    SCOPED_TRACE(mode.name);
    const std::string out = exercise(path, mode, kept);
    EXPECT_TRUE(out == plain) << out.size() << " bytes against " << plain.size();
    EXPECT_TRUE(kept);
  }
}

}  // namespace
}  // namespace kqx
