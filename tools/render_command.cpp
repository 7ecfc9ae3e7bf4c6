#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audio/convert_block.h"
#include "tools/audio_file_writer.h"
#include "tools/bank.h"
#include "tools/commands.h"
#include "tools/instrument_names.h"
#include "tools/interrupt_guard.h"
#include "tools/pending_file.h"
#include "tools/render_stream.h"
#include "tools/resampler.h"
#include "tools/song_input.h"

namespace kqx {

namespace {

constexpr std::uint64_t kDefaultSeed = 0x5EED;
constexpr int kChunkFrames = 4096;
constexpr std::int64_t kMinRate = 8000, kMaxRate = 384000;

constexpr int kInterruptedStatus = 130;

void drawProgress(std::ostream& err, std::uint64_t done, std::uint64_t total) {
  const int width = 40;
  done = std::min(done, total);
  const int percent = total ? int(done * 100 / total) : 100;
  const int filled = total ? int(done * width / total) : width;
  err << "\r[" << std::string(std::size_t(filled), '#')
      << std::string(std::size_t(width - filled), ' ') << "] " << percent << "%" << std::flush;
}

struct FileOptions {
  OutputFormat format;
  int rate;
  float gain;  // on float frames written as s24; the s16 samples have the volume already
};

bool refuseOverwrite(const std::string& path, bool force, std::ostream& err) {
  struct stat existing {};
  if (path == "-" || force || stat(path.c_str(), &existing) != 0) return false;
  err << "kqx: " << path << ": exists (--force overwrites it)\n";
  return true;
}

// A stem's name part: the instrument's name with every character a shell or another program
// would trip over (spaces, slashes, quotes) turned into one '-'.
std::string fileNamePart(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    const bool plain = std::isalnum(c) || c == '_' || c == '.' || c == '+' || c >= 0x80;
    if (plain)
      out += char(c);
    else if (!out.empty() && out.back() != '-')
      out += '-';
  }
  while (!out.empty() && (out.back() == '-' || out.back() == '.')) out.pop_back();
  return out;
}

// Writes all of `stream` to `file` (or `toStream` when null); false after the one-line error.
// `clamped` gets how many written samples were clamped (s16) or clipped (s24).
bool renderFile(RenderStream& stream, const std::string& outPath, std::FILE* file,
                std::ostream* toStream, const FileOptions& options, std::ostream& err,
                bool showProgress, std::uint64_t& clamped, std::uint64_t& written) {
  // The adaptive tail adds at most its cap to what is known. The frames at the file's rate
  // decide whether a WAV file needs RF64.
  const std::optional<std::int64_t> known = stream.knownLength();
  const std::int64_t bound = known.value_or(stream.songFrames() + kMaxTailFrames);
  const auto fileFrames =
      std::uint64_t(std::ceil(double(bound) * options.rate / double(kPlayerSampleRate)));
  const SampleFormat sample = options.format.sample;
  const WavHeader header = options.format.container == Container::Wav
                               ? wavHeaderFor(fileFrames, known.has_value(), sample)
                               : WavHeader::Riff;
  AudioFileWriter writer;
  if (!writer.open(file, toStream, options.format, options.rate, header)) {
    err << "kqx: " << outPath << ": cannot write: " << writer.reason() << "\n";
    return false;
  }
  std::vector<float> block(2 * std::size_t(kChunkFrames));
  std::vector<std::int16_t> samples(2 * std::size_t(kChunkFrames));
  std::vector<float> scaled;
  std::vector<std::int16_t> converted;
  clamped = 0;
  written = 0;
  // `s16` null: convert here (frames that were resampled).
  auto write = [&](const float* frames, const std::int16_t* s16, std::size_t n) {
    written += 2 * n;
    if (sample == SampleFormat::F32) return writer.writeFloat(frames, n);
    if (sample == SampleFormat::S24) {
      scaled.assign(frames, frames + 2 * n);
      for (float& v : scaled) {
        v *= options.gain;
        if (!(std::fabs(v) <= 1.0f)) ++clamped;
      }
      return writer.writeFloat(scaled.data(), n);
    }
    if (s16 == nullptr) {
      converted.resize(2 * n);
      clamped +=
          std::uint64_t(convertBlock(frames, converted.data(), int(2 * n), stream.volumeScale()));
      s16 = converted.data();
    }
    return writer.writeS16(s16, n);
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
  for (int n; ok && !InterruptGuard::interrupted() &&
              (n = stream.next(block.data(), samples.data(), kChunkFrames)) > 0;) {
    if (resampler) {
      const std::vector<float>& r = resampler->process(block.data(), std::size_t(n));
      ok = write(r.data(), nullptr, r.size() / 2);
    } else {
      ok = write(block.data(), samples.data(), std::size_t(n));
    }
    done += n;
    if (showProgress) drawProgress(err, std::uint64_t(done), std::uint64_t(bound));
  }
  if (InterruptGuard::interrupted()) {
    if (showProgress) err << "\n";
    return false;
  }
  if (ok && resampler) {
    const std::vector<float>& r = resampler->finish();
    ok = write(r.data(), nullptr, r.size() / 2);
  }
  if (showProgress) err << "\n";
  ok = writer.close() && ok;
  if (!ok) {
    err << "kqx: " << outPath << ": cannot write: " << writer.reason() << "\n";
    return false;
  }
  if (sample == SampleFormat::S16 && !resampler) clamped = stream.clampedSamples();
  return true;
}

void warnClamped(const std::string& outPath, std::uint64_t clamped, std::uint64_t written,
                 std::ostream& err) {
  if (clamped == 0) return;
  char percent[16];
  std::snprintf(percent, sizeof percent, "%.2g", 100.0 * double(clamped) / double(written));
  err << "kqx: " << outPath << ": " << clamped << " of " << written << " samples (" << percent
      << " %) clamped at full scale; a lower --volume avoids it\n";
}

}  // namespace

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
    printUsage(err, "render");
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
  const auto repeat = repeatOption(args);
  if (!repeat) return usage("--repeat needs a count from 1 to " + std::to_string(kMaxRepeat));
  std::string error;
  const auto muted = mutedChannelsOption(args, error);
  if (!muted) return usage(error);

  std::optional<std::string> stemsDir;
  if (auto it = args.values.find("--stems"); it != args.values.end()) stemsDir = it->second;
  const bool toStdout = outPath == "-";
  // The container comes from the output's name; stdout and stems have none to give.
  std::optional<Container> container;
  if (!stemsDir && !toStdout) {
    container = containerForPath(outPath);
    if (!container && !args.has("--format")) {
      err << "kqx: " << outPath
          << ": unknown file type (name it .wav, .flac, .ogg, .opus, .mp3 or .raw, or give "
             "--format)\n";
      return 1;
    }
  }
  const auto formatIt = args.values.find("--format");
  const auto format = chooseOutputFormat(
      container, formatIt == args.values.end() ? nullptr : &formatIt->second, error);
  if (!format) return usage(error);
  const int rate = int(rateOption.value_or(defaultRate(format->container)));
  if (!rateSupported(format->container, rate))
    return usage(std::string(nameOf(format->container)) + " is written at " +
                 supportedRates(format->container));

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
  if (!stemsDir && refuseOverwrite(outPath, force, err)) return 1;
  // Ctrl-C or a kill while rendering stops at the next chunk, so that the temporary files are
  // removed on the way out as after any other failure.
  InterruptGuard interrupts({SIGINT, SIGTERM, SIGHUP});
  auto failed = [&] {
    if (!InterruptGuard::interrupted()) return 1;
    err << "kqx: interrupted; nothing written\n";
    return kInterruptedStatus;
  };

  std::vector<std::uint8_t> bytes;
  std::string reason;
  if (!readSong(path, bytes, reason, err)) {
    err << "kqx: " << path << ": " << reason << "\n";
    return 1;
  }
  Module module;
  if (!parseModule(bytes.data(), bytes.size(), module, &reason)) {
    err << "kqx: " << path << ": not a kqx module: " << reason << "\n";
    return 1;
  }
  const FileOptions options{*format, rate, format->sample == SampleFormat::S24 ? volume : 1.0f};
  const bool verbose = args.has("-v");
  auto warnNothingPlays = [&](const RenderStream& stream) {
    const std::int32_t length = stream.player().lengthMs();
    if (plan.fromMs < length) return;
    err << "kqx: " << path << ": --from " << plan.fromMs << " is past the song's end (" << length
        << " ms): " << (plan.repeat > 1 ? "the first pass plays nothing" : "nothing plays") << "\n";
  };
  std::uint64_t clamped = 0, written = 0;

  if (!stemsDir) {
    RenderStream stream;
    stream.open(bytes, plan, nullptr);
    warnNothingPlays(stream);
    PendingFile pending;
    if (!toStdout && !pending.create(outPath, reason)) {
      err << "kqx: " << outPath << ": cannot write: " << reason << "\n";
      return 1;
    }
    const std::string shown = toStdout ? "stdout" : outPath;
    if (!renderFile(stream, shown, pending.file(), toStdout ? &out : nullptr, options, err,
                    showProgress, clamped, written))
      return failed();
    if (!toStdout && !pending.commit(reason)) {
      err << "kqx: " << outPath << ": cannot write: " << reason << "\n";
      return 1;
    }
    warnClamped(shown, clamped, written, err);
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
  // with notes, every other channel muted. They all appear at the end, or none does.
  bool createdDir = mkdir(stemsDir->c_str(), 0777) == 0;
  if (!createdDir && errno != EEXIST) {
    err << "kqx: " << *stemsDir << ": cannot create: " << systemReason(errno) << "\n";
    return 1;
  }
  const char* extension = extensionOf(format->container);
  std::vector<std::pair<std::string, std::uint16_t>> files = {
      {*stemsDir + "/mix" + extension, plan.mutedChannels}};
  const Bank& bank = songBank();  // the bank a MIDI song was imported with names its stems
  for (int c = 0; c < kChannelCount; ++c) {
    const ChannelBlock& block = module.channels[std::size_t(c)];
    if (block.notes.count == 0 || (plan.mutedChannels >> c & 1u) != 0) continue;
    std::string name = block.programs.count > 0
                           ? fileNamePart(instrumentName(module, block.programs.byte(0, 3), bank))
                           : "";
    if (name.empty()) name = "channel";
    char number[4];
    std::snprintf(number, sizeof number, "%02d", c + 1);
    files.push_back({*stemsDir + "/" + number + "-" + name + extension, std::uint16_t(~(1u << c))});
  }
  auto fail = [&] {
    if (createdDir) rmdir(stemsDir->c_str());
    return failed();
  };
  for (const auto& [file, mask] : files)
    if (refuseOverwrite(file, force, err)) return fail();
  std::vector<std::unique_ptr<PendingFile>> pending;
  std::vector<std::uint64_t> clamps;
  std::optional<std::int64_t> length;
  for (const auto& [file, mask] : files) {
    RenderPlan stem = plan;
    stem.mutedChannels = mask;
    if (length) stem.durationFrames = *length;
    RenderStream stream;
    stream.open(bytes, stem, nullptr);
    if (!length) warnNothingPlays(stream);
    pending.push_back(std::make_unique<PendingFile>());
    if (!pending.back()->create(file, reason)) {
      err << "kqx: " << file << ": cannot write: " << reason << "\n";
      pending.clear();
      return fail();
    }
    if (!renderFile(stream, file, pending.back()->file(), nullptr, options, err, false, clamped,
                    written)) {
      pending.clear();
      return fail();
    }
    clamps.push_back(clamped);
    if (!length) length = stream.framesRendered();
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!pending[i]->commit(reason)) {
      err << "kqx: " << files[i].first << ": cannot write: " << reason << "\n";
      // The ones already renamed go too: a failure leaves nothing.
      for (std::size_t j = 0; j < i; ++j) unlink(files[j].first.c_str());
      pending.clear();
      return fail();
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    warnClamped(files[i].first, clamps[i], written, err);
    if (verbose) err << "kqx: " << files[i].first << "\n";
  }
  return 0;
}

}  // namespace kqx
