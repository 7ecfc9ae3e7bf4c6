// Output hashes of `kqx render` for songs that between them use every part of the synthesizer.
// They were recorded from the plain scalar code; any change of arithmetic, order of operations
// or scheduling that moves a single sample shows here. A new hash is only ever recorded on
// purpose, for a change of the synthesizer's behaviour.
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
#include "player/module_writer.h"
#include "tests/fixtures/feature_tour_song.h"
#include "tests/fixtures/run_kqx.h"
#include "tests/fixtures/short_song.h"

namespace kqx {
namespace {

std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : bytes) {
    h ^= std::uint8_t(c);
    h *= 1099511628211ull;
  }
  return h;
}

std::string writeSong(const std::string& name, const Song& song) {
  const std::string path = ::testing::TempDir() + "kqx_golden_" + name + ".kqx";
  const std::vector<std::uint8_t> bytes = writeModule(song);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

std::string importMidi(const std::string& name, const std::string& midi) {
  const std::string path = ::testing::TempDir() + "kqx_golden_" + name + ".kqx";
  const KqxRun run = kqx({"import-midi", midi, "-o", path, "--force"});
  EXPECT_EQ(run.status, 0) << run.err;
  return path;
}

struct Golden {
  const char* name;
  std::string (*song)();
  std::uint64_t s16, f32;
};

const Golden kGolden[] = {
    // The bundled demo: imported MIDI with the default bank, chorus, reverb, delay, master
    // compressor and a spoken line.
    {"demo", [] { return std::string(KQX_SOURCE_DIR "/songs/demo.kqx"); }, 0xb633f7476f775f5d,
     0xe7f51b719ead8f51},
    // Every waveform, filter mode and routing, distortion mode, compressor mode, effect order,
    // the buses, the chorus, bass boost, three tempos and three speech texts.
    {"feature", [] { return writeSong("feature", featureTourSong()); }, 0x3fcd4c9e420f1244,
     0xf13968b1926234c6},
    // The tools' fixture: overdrive, RMS compressor, LFO sweeps and speech waiting for notes.
    {"fixture", [] { return writeSong("fixture", shortSong()); }, 0x836f7e9f2a098e78,
     0x3c58bd2987800498},
    // Thirty seconds of a dense General MIDI song through the importer: 15 channels, drums,
    // about 35 notes at once.
    {"dense-midi", [] { return importMidi("dense", KQX_SOURCE_DIR "/tests/golden/dense.mid"); },
     0x6ed50c5d0d4385d8, 0x637e40890c421bd9},
};

// Each song on each lane path: SSE2 everywhere, AVX2 where the processor has it.
class GoldenRender : public ::testing::TestWithParam<std::tuple<Golden, SimdPath>> {};

TEST_P(GoldenRender, OutputHashesAreUnchanged) {
  const Golden& g = std::get<0>(GetParam());
  const SimdPath simd = std::get<1>(GetParam());
  if (!simdPathAvailable(simd)) GTEST_SKIP() << simdPathName(simd) << " is not available here";
  const test::ScopedSimdPath scoped(simd);
  ASSERT_EQ(simdPath(), simd);
  const std::string path = g.song();
  for (const bool f32 : {false, true}) {
    const KqxRun run = kqx({"render", path, "-o", "-", "--format", f32 ? "f32" : "s16"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string& out = run.out;
    const std::uint64_t expected = f32 ? g.f32 : g.s16;
    char got[32];
    std::snprintf(got, sizeof got, "0x%016llx", static_cast<unsigned long long>(fnv1a(out)));
    EXPECT_EQ(fnv1a(out), expected)
        << g.name << " " << (f32 ? "f32" : "s16") << ": " << out.size() << " bytes, hash " << got;
  }
}

INSTANTIATE_TEST_SUITE_P(Songs, GoldenRender,
                         ::testing::Combine(::testing::ValuesIn(kGolden),
                                            ::testing::Values(SimdPath::sse2, SimdPath::avx2)),
                         [](const ::testing::TestParamInfo<std::tuple<Golden, SimdPath>>& param) {
                           std::string name = std::get<0>(param.param).name;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name + "_" + simdPathName(std::get<1>(param.param));
                         });

}  // namespace
}  // namespace kqx
