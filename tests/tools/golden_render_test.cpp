// Output hashes of `kqx render` for songs that between them use every part of the synthesizer,
// of the whole files and of their samples. They were recorded from the plain scalar code; any
// change of arithmetic, order of operations or scheduling that moves a single sample shows here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "../synth/simd_paths.h"
#include "dsp/simd_path.h"
#include "tests/fixtures/golden_songs.h"
#include "tests/fixtures/run_kqx.h"

namespace kqx {
namespace {

// The samples of a WAV file: the payload of its data chunk.
std::string dataChunk(const std::string& wav) {
  std::size_t at = 12;  // after RIFF, size, WAVE
  while (at + 8 <= wav.size()) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(wav.data() + at + 4);
    const std::size_t size = p[0] | p[1] << 8 | p[2] << 16 | std::size_t(p[3]) << 24;
    if (wav.compare(at, 4, "data") == 0) return wav.substr(at + 8, size);
    at += 8 + size + (size & 1);
  }
  ADD_FAILURE() << "no data chunk";
  return "";
}

std::string hex(std::uint64_t h) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(h));
  return text;
}

// Each song on each lane path: SSE2 everywhere, AVX2 where the processor has it.
class GoldenRender : public ::testing::TestWithParam<std::tuple<GoldenSong, SimdPath>> {};

TEST_P(GoldenRender, OutputHashesAreUnchanged) {
  const GoldenSong& g = std::get<0>(GetParam());
  const SimdPath simd = std::get<1>(GetParam());
  if (!simdPathAvailable(simd)) GTEST_SKIP() << simdPathName(simd) << " is not available here";
  const test::ScopedSimdPath scoped(simd);
  ASSERT_EQ(simdPath(), simd);
  const std::string path = g.path();
  for (const bool f32 : {false, true}) {
    const KqxRun run = kqx({"render", path, "-o", "-", "--format", f32 ? "f32" : "s16"});
    ASSERT_EQ(run.status, 0) << run.err;
    const char* format = f32 ? "f32" : "s16";
    const std::uint64_t wav = fnv1a(run.out), raw = fnv1a(dataChunk(run.out));
    EXPECT_EQ(wav, f32 ? g.wavF32 : g.wavS16)
        << g.name << " " << format << ": " << run.out.size() << " bytes, hash " << hex(wav);
    EXPECT_EQ(raw, f32 ? g.rawF32 : g.rawS16)
        << g.name << " " << format << " samples: hash " << hex(raw);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Songs, GoldenRender,
    ::testing::Combine(::testing::ValuesIn(kGoldenSongs),
                       ::testing::Values(SimdPath::sse2, SimdPath::avx2, SimdPath::avx512)),
    [](const ::testing::TestParamInfo<std::tuple<GoldenSong, SimdPath>>& param) {
      std::string name = std::get<0>(param.param).name;
      for (char& c : name) c = c == '-' ? '_' : c;
      return name + "_" + simdPathName(std::get<1>(param.param));
    });

}  // namespace
}  // namespace kqx
