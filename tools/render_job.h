// One song rendered into one file, as `kqx render -o` does it and `kqx render --out-dir` does it
// for each of its songs: the options checked, the song loaded, the file written whole or not at
// all.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "player/module.h"
#include "song/render_stream.h"
#include "tools/audio_file_writer.h"
#include "tools/cli_args.h"
#include "tools/commands.h"

namespace kqx {

// The sample-and-hold seed of a render without --seed.
inline constexpr std::uint64_t kDefaultRenderSeed = 0x5EED;

// The highest true peak --normalize goes to without --allow-clip, in dBTP: room for the
// overshoot of a lossy encoder or a resampler.
inline constexpr double kMaxNormalizedPeak = -1.0;
inline constexpr double kMinNormalizeLufs = -70.0, kMaxNormalizeLufs = 0.0;

// The exit status of a render a signal stopped.
inline constexpr int kInterruptedStatus = 130;

struct FileOptions {
  OutputFormat format;
  int rate;
  float gain;  // on float frames written as f32 or s24; the s16 samples have the volume already
};

// What `kqx render` was asked for, its options checked.
struct RenderOptions {
  std::string path;
  std::string outPath;                  // "-": stdout; "" with --stems or --out-dir
  std::optional<std::string> stemsDir;  // instead of outPath
  std::optional<std::string> outDir;    // several songs, each into DIR/<its base name>.<ext>
  OutputFormat format;
  int rate = kPlayerSampleRate;
  float volume = 1.0f;
  RenderPlan plan;
  bool durationGiven = false, tailGiven = false;  // the reason -v gives for the tail
  bool force = false, verbose = false;
  // --normalize: the integrated loudness each file is brought to, with one gain for all of it.
  std::optional<double> normalizeLufs;
  bool allowClip = false;  // a gain that takes the true peak above kMaxNormalizedPeak

  bool toStdout() const { return outPath == "-"; }
  FileOptions fileOptions() const {
    return {format, rate, format.sample == SampleFormat::S16 ? 1.0f : volume};
  }
};

// Checks the options in a fixed order: the first one refused is the one reported.
bool parseRenderOptions(const CliArgs& args, RenderOptions& options, OptionError& problem);

// The song's bytes and the module over them; false after the one-line error.
bool loadModule(const std::string& path, std::vector<std::uint8_t>& bytes, Module& module,
                std::ostream& err);

// How far one render is, in frames at 44100 Hz, for a progress line drawn by another thread.
struct RenderProgress {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> bound{0};  // the most it can render (the tail's cap included)
};

// The whole render into options.outPath (or `out` for "-"), written under a temporary name and
// renamed at the end. Returns the exit status: 0, 1 after the one-line error, 130 when a signal
// stopped it (see InterruptGuard). `progress`, when given, is kept up to date.
int renderToFile(const RenderOptions& options, const std::vector<std::uint8_t>& bytes,
                 std::ostream& out, std::ostream& err, bool showProgress,
                 RenderProgress* progress = nullptr);

bool refuseOverwrite(const std::string& path, bool force, std::ostream& err);

}  // namespace kqx
