#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/convert_block.h"
#include "player/file_reader.h"
#include "tools/audio_file_writer.h"
#include "tools/bank.h"
#include "tools/commands.h"
#include "tools/instrument_names.h"
#include "tools/render_stream.h"
#include "tools/resampler.h"

namespace kqx {

namespace {

constexpr std::uint64_t kDefaultSeed = 0x5EED;
constexpr int kChunkFrames = 4096;
constexpr std::int64_t kMinRate = 8000, kMaxRate = 384000;

void drawProgress(std::ostream& err, std::uint64_t done, std::uint64_t total) {
  const int width = 40;
  done = std::min(done, total);
  const int percent = total ? int(done * 100 / total) : 100;
  const int filled = total ? int(done * width / total) : width;
  err << "\r[" << std::string(std::size_t(filled), '#')
      << std::string(std::size_t(width - filled), ' ') << "] " << percent << "%" << std::flush;
}

struct FileOptions {
  FileFormat format;
  int rate;
  float gain;  // on float frames (s24); the s16 samples have the volume already
};

bool refuseOverwrite(const std::string& path, bool force, std::ostream& err) {
  struct stat existing {};
  if (path == "-" || force || stat(path.c_str(), &existing) != 0) return false;
  err << "kqx: " << path << ": exists (--force overwrites it)\n";
  return true;
}

// Writes all of `stream` to `outPath` (or `toStream`); false after the one-line error.
bool renderFile(RenderStream& stream, const std::string& outPath, std::ostream* toStream,
                const FileOptions& options, std::ostream& err, bool showProgress) {
  // The adaptive tail adds at most its cap to what is known.
  const std::int64_t bound = stream.knownLength().value_or(stream.songFrames() + kMaxTailFrames);
  if (bound > 0x7FFFFFFF) {
    err << "kqx: " << outPath << ": too long for a WAV file\n";
    return false;
  }
  AudioFileWriter file;
  if (!file.open(outPath, toStream, options.format, options.rate)) {
    err << "kqx: " << outPath << ": cannot write\n";
    return false;
  }
  std::vector<float> block(2 * std::size_t(kChunkFrames));
  std::vector<std::int16_t> samples(2 * std::size_t(kChunkFrames));
  std::vector<float> scaled;
  std::vector<std::int16_t> converted;
  // `s16` null: convert here (frames that were resampled).
  auto write = [&](const float* frames, const std::int16_t* s16, std::size_t n) {
    if (options.format == FileFormat::S24 || options.format == FileFormat::F32) {
      if (options.gain == 1.0f) return file.writeFloat(frames, n);
      scaled.assign(frames, frames + 2 * n);
      for (float& v : scaled) v *= options.gain;
      return file.writeFloat(scaled.data(), n);
    }
    if (s16 == nullptr) {
      converted.resize(2 * n);
      convertBlock(frames, converted.data(), int(2 * n), stream.volumeScale());
      s16 = converted.data();
    }
    return file.writeS16(s16, n);
  };
  std::optional<Resampler> resampler;
  if (options.rate != kPlayerSampleRate) {
    resampler.emplace(kPlayerSampleRate, options.rate);
    if (!resampler->ok()) {
      err << "kqx: cannot resample to " << options.rate << " Hz\n";
      return false;
    }
  }
  std::int64_t done = 0;
  bool ok = true;
  for (int n; ok && (n = stream.next(block.data(), samples.data(), kChunkFrames)) > 0;) {
    if (resampler) {
      const std::vector<float>& r = resampler->process(block.data(), std::size_t(n));
      ok = write(r.data(), nullptr, r.size() / 2);
    } else {
      ok = write(block.data(), samples.data(), std::size_t(n));
    }
    done += n;
    if (showProgress) drawProgress(err, std::uint64_t(done), std::uint64_t(bound));
  }
  if (ok && resampler) {
    const std::vector<float>& r = resampler->finish();
    ok = write(r.data(), nullptr, r.size() / 2);
  }
  if (showProgress) err << "\n";
  ok = file.close() && ok;
  if (!ok) err << "kqx: " << outPath << ": cannot write\n";
  return ok;
}

}  // namespace

bool readSong(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& reason) {
  if (path != "-") return readWholeFile(path, bytes, reason);
  std::cin >> std::noskipws;
  bytes.assign(std::istreambuf_iterator<char>(std::cin), {});
  if (bytes.empty()) {
    reason = "empty file";
    return false;
  }
  return true;
}

std::optional<std::uint16_t> mutedChannelsOption(const CliArgs& args, std::string& error) {
  std::uint16_t muted = 0;
  if (auto it = args.values.find("--mute"); it != args.values.end()) {
    auto mask = parseChannelList(it->second);
    if (!mask) {
      error = "--mute needs channels 1-16 such as 1,3-5";
      return std::nullopt;
    }
    muted = *mask;
  }
  if (auto it = args.values.find("--solo"); it != args.values.end()) {
    auto mask = parseChannelList(it->second);
    if (!mask) {
      error = "--solo needs channels 1-16 such as 1,3-5";
      return std::nullopt;
    }
    muted = std::uint16_t(muted | ~*mask);
  }
  return muted;
}

std::optional<std::int64_t> repeatOption(const CliArgs& args) {
  auto it = args.values.find("--repeat");
  if (it == args.values.end()) return 1;
  auto parsed = parseInteger(it->second);
  if (!parsed || *parsed < 1 || *parsed > kMaxRepeat) return std::nullopt;
  return parsed;
}

int renderCommand(const CliArgs& args, std::ostream& out, std::ostream& err, bool showProgress) {
  const std::string& path = args.positional[0];
  const std::string outPath = args.has("-o") ? args.values.at("-o") : "";
  auto usage = [&](const std::string& what) {
    err << "kqx: " << what << "\n";
    printUsage(err);
    return 2;
  };
  auto integerOption = [&](const char* name, std::int64_t max, std::optional<std::int64_t>& value) {
    auto it = args.values.find(name);
    if (it == args.values.end()) return true;
    auto parsed = parseInteger(it->second);
    if (!parsed || *parsed < 0 || *parsed > max) return false;
    value = *parsed;
    return true;
  };
  const std::int64_t maxMs = 0x7FFFFFFF;
  std::optional<std::int64_t> fromMs, durationMs, tailMs, seed;
  if (!integerOption("--from", maxMs, fromMs)) return usage("--from needs milliseconds >= 0");
  if (!integerOption("--duration", maxMs, durationMs))
    return usage("--duration needs milliseconds >= 0");
  if (!integerOption("--tail", maxMs, tailMs)) return usage("--tail needs milliseconds >= 0");
  if (!integerOption("--seed", INT64_MAX, seed)) return usage("--seed needs a number >= 0");
  std::optional<std::int64_t> rateOption;
  if (!integerOption("--rate", kMaxRate, rateOption) || rateOption.value_or(kMinRate) < kMinRate)
    return usage("--rate needs a sample rate from 8000 to 384000 Hz");
  const int rate = int(rateOption.value_or(kPlayerSampleRate));
  const auto repeat = repeatOption(args);
  if (!repeat) return usage("--repeat needs a count from 1 to " + std::to_string(kMaxRepeat));
  std::string error;
  const auto muted = mutedChannelsOption(args, error);
  if (!muted) return usage(error);

  FileFormat format = fileFormatForPath(outPath);
  if (auto it = args.values.find("--format"); it != args.values.end()) {
    const auto named = fileFormatNamed(it->second);
    if (!named) return usage("--format must be s16, s24, f32, flac or raw");
    format = *named;
  }
  const bool toStdout = outPath == "-";
  float volume = 1.0f;
  if (auto it = args.values.find("--volume"); it != args.values.end()) {
    auto parsed = parseNumber(it->second);
    if (!parsed || *parsed < 0.0 || *parsed > 1000.0)
      return usage("--volume needs a gain from 0 to 1000");
    volume = float(*parsed);
  }

  RenderPlan plan;
  plan.fromMs = std::int32_t(fromMs.value_or(0));
  plan.repeat = *repeat;
  if (durationMs) plan.durationFrames = framesForMs(*durationMs);
  if (tailMs) plan.tailFrames = framesForMs(*tailMs);
  plan.volume = volume;
  plan.seed = std::uint64_t(seed.value_or(std::int64_t(kDefaultSeed)));
  plan.mutedChannels = *muted;

  const bool force = args.has("--force");
  std::optional<std::string> stemsDir;
  if (auto it = args.values.find("--stems"); it != args.values.end()) stemsDir = it->second;
  if (!stemsDir && refuseOverwrite(outPath, force, err)) return 1;

  std::vector<std::uint8_t> bytes;
  std::string reason;
  if (!readSong(path, bytes, reason)) {
    err << "kqx: " << path << ": " << reason << "\n";
    return 1;
  }
  Module module;
  if (!parseModule(bytes.data(), bytes.size(), module, &reason)) {
    err << "kqx: " << path << ": not a kqx module: " << reason << "\n";
    return 1;
  }
  const FileOptions options{format, rate, format == FileFormat::S24 ? volume : 1.0f};
  const bool verbose = args.has("-v");

  if (!stemsDir) {
    RenderStream stream;
    stream.open(bytes, plan, nullptr);
    if (!renderFile(stream, outPath, toStdout ? &out : nullptr, options, err, showProgress))
      return 1;
    if (verbose) {
      const std::int64_t tailMsUsed = (stream.tailFramesRendered() * 1000 + 22050) / 44100;
      const char* why = durationMs                             ? "cut by --duration"
                        : tailMs                               ? "fixed by --tail"
                        : stream.tailEnd() == TailEnd::Silence ? "until 500 ms of silence"
                                                               : "capped at 30 s";
      err << "kqx: tail " << tailMsUsed << " ms (" << why << ")\n";
    }
    return 0;
  }

  // Stems: the mix first, which fixes the length; then one file of that length per channel
  // with notes, every other channel muted.
  if (mkdir(stemsDir->c_str(), 0777) != 0 && errno != EEXIST) {
    err << "kqx: " << *stemsDir << ": cannot create\n";
    return 1;
  }
  const char* extension = format == FileFormat::Flac  ? ".flac"
                          : format == FileFormat::Raw ? ".raw"
                                                      : ".wav";
  std::vector<std::pair<std::string, std::uint16_t>> files = {
      {*stemsDir + "/mix" + extension, plan.mutedChannels}};
  const Bank& bank = defaultBank();
  for (int c = 0; c < kChannelCount; ++c) {
    const ChannelBlock& block = module.channels[std::size_t(c)];
    if (block.notes.count == 0 || (plan.mutedChannels >> c & 1u) != 0) continue;
    std::string name =
        block.programs.count > 0 ? instrumentName(module, block.programs.byte(0, 3), bank) : "";
    if (name.empty()) name = "channel";
    std::replace(name.begin(), name.end(), '/', '-');
    char number[4];
    std::snprintf(number, sizeof number, "%02d", c + 1);
    files.push_back({*stemsDir + "/" + number + "-" + name + extension, std::uint16_t(~(1u << c))});
  }
  for (const auto& [file, mask] : files)
    if (refuseOverwrite(file, force, err)) return 1;
  std::optional<std::int64_t> length;
  for (const auto& [file, mask] : files) {
    RenderPlan stem = plan;
    stem.mutedChannels = mask;
    if (length) stem.durationFrames = *length;
    RenderStream stream;
    stream.open(bytes, stem, nullptr);
    if (!renderFile(stream, file, nullptr, options, err, false)) return 1;
    if (!length) length = stream.framesRendered();
    if (verbose) err << "kqx: " << file << "\n";
  }
  return 0;
}

}  // namespace kqx
