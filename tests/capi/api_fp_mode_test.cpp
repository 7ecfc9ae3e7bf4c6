// Whatever floating-point mode the caller runs in (flush-to-zero and denormals-are-zero as audio
// hosts set them, another rounding direction, exceptions unmasked), the library's samples are
// the same bits, nothing traps, and the caller gets its mode back from every call.
#include <gtest/gtest.h>
#include <kqx/kqx.h>

#include <cfenv>
#include <cstdint>
#include <string>

#include "player/module_writer.h"
#include "tests/capi/api_song.h"
#include "tests/common/host_fp_modes.h"
#include "tests/fixtures/golden_songs.h"
#include "tests/fixtures/short_song.h"

namespace kqx {
namespace {

using test::FpRegisters;
using test::fpRegisters;
using test::HostFpMode;

// Everything the song handle offers that computes, in one run under `enter`'s mode: a seek and
// the whole song at 44100 Hz in both formats, then a seek and two seconds resampled to 48000 Hz.
// The samples' bytes; `modeKept` says whether every call left the mode as it found it.
std::string exercise(const std::string& path, void (*enter)(), FpRegisters& entered,
                     bool& modeKept) {
  std::fenv_t saved;
  std::fegetenv(&saved);
  enter();
  entered = fpRegisters();
  modeKept = true;
  auto check = [&] { modeKept = modeKept && fpRegisters() == entered; };
  kqx_song* song = kqx_load_file(path.c_str(), nullptr);
  check();
  std::string out;
  if (song != nullptr) {
    kqx_set_volume(song, 0.7f);
    kqx_set_muted_channels(song, 0x0004);
    kqx_set_seed(song, 99);
    kqx_seek_ms(song, 300);
    check();
    static std::int16_t samples[2 * 4096];
    static float floats[2 * 4096];
    std::int64_t n;
    while ((n = kqx_render_s16(song, samples, 4096)) > 0) {
      check();
      out.append(reinterpret_cast<const char*>(samples), 4 * std::size_t(n));
      n = kqx_render_f32(song, floats, 1000);
      check();
      out.append(reinterpret_cast<const char*>(floats), 8 * std::size_t(n));
    }
    float l = 0.0f, r = 0.0f;
    kqx_master_level(song, &l, &r);
    kqx_channel_level(song, 1, &l, &r);
    kqx_position_ms(song);
    check();
    kqx_set_sample_rate(song, 48000);
    kqx_seek_ms(song, 1000);
    check();
    for (int i = 0; i < 24; ++i) {
      n = kqx_render_f32(song, floats, 4000);
      check();
      out.append(reinterpret_cast<const char*>(floats), 8 * std::size_t(n));
    }
    kqx_position_ms(song);
    kqx_free(song);
    check();
  }
  std::fesetenv(&saved);
  return out;
}

const std::string& plainRender() {
  static const std::string out = [] {
    FpRegisters entered;
    bool kept = false;
    return exercise(
        writeSongFile("api_fp", shortSong()), [] {}, entered, kept);
  }();
  return out;
}

class ApiFloatingPointMode : public ::testing::TestWithParam<HostFpMode> {};

TEST_P(ApiFloatingPointMode, SamplesAndTheCallersModeAreKept) {
  const std::string& plain = plainRender();
  ASSERT_GT(plain.size(), 500000u);
  const FpRegisters normal = fpRegisters();
  FpRegisters entered;
  bool kept = false;
  const std::string out =
      exercise(writeSongFile("api_fp", shortSong()), GetParam().enter, entered, kept);
  EXPECT_NE(entered, normal) << "the mode was not set";
  EXPECT_TRUE(out == plain) << out.size() << " bytes against " << plain.size();
  EXPECT_TRUE(kept);
  EXPECT_EQ(fpRegisters(), normal);
}

INSTANTIATE_TEST_SUITE_P(HostModes, ApiFloatingPointMode, ::testing::ValuesIn(test::kHostFpModes),
                         [](const auto& mode) { return std::string(mode.param.name); });

}  // namespace
}  // namespace kqx
