#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "audio/convert_block.h"
#include "audio/offline_output.h"
#include "player/player.h"
#include "tools/commands.h"
#include "tools/wav_writer.h"

namespace kqx {

namespace {

constexpr std::uint64_t kDefaultSeed = 0x5EED;
constexpr std::int64_t kDefaultTailMs = 3000;
constexpr int kChunkFrames = 4096;

// round(ms * 44.1) with ties to even, in integers.
std::int64_t framesForMs(std::int64_t ms) {
  const std::int64_t n = ms * 441;
  std::int64_t q = n / 10;
  const std::int64_t r = n % 10;
  if (r > 5 || (r == 5 && (q & 1))) ++q;
  return q;
}

void drawProgress(std::ostream& err, std::uint64_t done, std::uint64_t total) {
  const int width = 40;
  const int percent = total ? int(done * 100 / total) : 100;
  const int filled = total ? int(done * width / total) : width;
  err << "\r[" << std::string(std::size_t(filled), '#')
      << std::string(std::size_t(width - filled), ' ') << "] " << percent << "%" << std::flush;
}

}  // namespace

int renderCommand(const CliArgs& args, std::ostream& err, bool showProgress) {
  const std::string& path = args.positional[0];
  const std::string& outPath = args.values.at("-o");
  auto usage = [&](const std::string& what) {
    err << "kqx: " << what << "\n";
    printUsage(err);
    return 2;
  };
  auto integerOption = [&](const char* name, std::int64_t fallback, std::int64_t max,
                           std::int64_t& value) {
    value = fallback;
    auto it = args.values.find(name);
    if (it == args.values.end()) return true;
    auto parsed = parseInteger(it->second);
    if (!parsed || *parsed < 0 || *parsed > max) return false;
    value = *parsed;
    return true;
  };
  const std::int64_t maxMs = 0x7FFFFFFF;
  std::int64_t fromMs = 0, durationMs = 0, tailMs = 0, seed = 0;
  if (!integerOption("--from", 0, maxMs, fromMs)) return usage("--from needs milliseconds >= 0");
  if (!integerOption("--duration", -1, maxMs, durationMs))
    return usage("--duration needs milliseconds >= 0");
  if (!integerOption("--tail", kDefaultTailMs, maxMs, tailMs))
    return usage("--tail needs milliseconds >= 0");
  if (!integerOption("--seed", std::int64_t(kDefaultSeed), INT64_MAX, seed))
    return usage("--seed needs a number >= 0");
  const bool hasDuration = args.values.count("--duration") > 0;

  SampleFormat format = SampleFormat::S16;
  if (auto it = args.values.find("--format"); it != args.values.end()) {
    if (it->second == "f32")
      format = SampleFormat::F32;
    else if (it->second != "s16")
      return usage("--format must be s16 or f32");
  }
  float volume = 1.0f;
  if (auto it = args.values.find("--volume"); it != args.values.end()) {
    auto parsed = parseNumber(it->second);
    if (!parsed || *parsed < 0.0 || *parsed > 1000.0)
      return usage("--volume needs a gain from 0 to 1000");
    volume = float(*parsed);
  }

  OfflineOutput output;
  Player player(output);
  player.setSeed(std::uint64_t(seed));
  if (!openSong(path, player, err)) return 1;
  const std::int64_t playMs =
      hasDuration ? durationMs : std::max<std::int64_t>(player.lengthMs() - fromMs, 0) + tailMs;
  const std::int64_t totalFrames = framesForMs(playMs);
  if (totalFrames > 0x7FFFFFFF) {
    err << "kqx: " << outPath << ": too long for a WAV file\n";
    return 1;
  }

  WavWriter wav;
  if (!wav.open(outPath, format, std::uint32_t(totalFrames), kPlayerSampleRate)) {
    err << "kqx: " << outPath << ": cannot write\n";
    return 1;
  }
  player.playFrom(std::int32_t(fromMs));
  player.setVolume(volume);

  std::vector<float> block(2 * std::size_t(kChunkFrames));
  std::vector<std::int16_t> samples(2 * std::size_t(kChunkFrames));
  const float volumeScale = volumeScaleFor(output.volume());
  std::int64_t done = 0;
  bool ok = true;
  while (ok && done < totalFrames) {
    const int n = int(std::min<std::int64_t>(kChunkFrames, totalFrames - done));
    output.pull(block.data(), n);
    if (format == SampleFormat::S16) {
      convertBlock(block.data(), samples.data(), 2 * n, volumeScale);
      ok = wav.writeS16(samples.data(), 2 * std::size_t(n));
    } else {
      ok = wav.writeF32(block.data(), 2 * std::size_t(n));
    }
    done += n;
    if (showProgress) drawProgress(err, std::uint64_t(done), std::uint64_t(totalFrames));
  }
  if (showProgress) err << "\n";
  ok = wav.close() && ok;
  player.close();
  if (!ok) {
    err << "kqx: " << outPath << ": cannot write\n";
    return 1;
  }
  return 0;
}

}  // namespace kqx
