/*
 * Turns parsed command-line options into rendered audio: one file, a set of stems, or a batch
 * handed to renderBatch. Frames flow from a RenderStream in chunks, through a resampler when the
 * rates differ, and into an AudioFileWriter in the chosen sample format. Files are written under
 * temporary names and renamed only once complete, so an early return cleans up after itself.
 * Normalizing runs a measuring pass first and then changes the volume and length of the real
 * render. The interrupt flag is polled between chunks and turned into an exit status by
 * failureStatus.
 */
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

#include "song/bank.h"
#include "song/convert_block.h"
#include "song/instrument_names.h"
#include "song/render_stream.h"
#include "song/resampler.h"
#include "synth/synth.h"
#include "tools/audio_file_writer.h"
#include "tools/commands.h"
#include "tools/interrupt_guard.h"
#include "tools/pending_file.h"
#include "tools/render_batch.h"
#include "tools/render_job.h"
#include "tools/render_loudness.h"
#include "tools/song_input.h"

namespace kqx {

namespace {

// Also sets how often a render looks at the interrupt flag and updates its progress.
constexpr int kChunkFrames = 4096;
constexpr std::int64_t kMinRate = 8000, kMaxRate = 384000;

void drawProgress(std::ostream& err, std::uint64_t done, std::uint64_t total) {
  const int width = 40;
  // The total is an estimate from above, and a zero total draws a full bar instead of dividing by
  // zero. With 11025 of 44100 done, the bar shows 10 marks and 25%.
  done = std::min(done, total);
  const int percent = total ? int(done * 100 / total) : 100;
  const int filled = total ? int(done * width / total) : width;
  err << "\r[" << std::string(std::size_t(filled), '#')
      << std::string(std::size_t(width - filled), ' ') << "] " << percent << "%" << std::flush;
}

// A stem's name part: the instrument's name with every character a shell or another program
// would trip over (spaces, slashes, quotes) turned into one '-'.
std::string fileNamePart(const std::string& name) {
  // A dash is added only after something else, so runs collapse and none leads: "Piano (Bright)"
  // becomes "Piano-Bright". Bytes from 0x80 up are kept, which leaves UTF-8 names intact. A name
  // with no usable character comes back empty, and the caller must supply another.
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
                bool showProgress, std::uint64_t& clamped, std::uint64_t& written,
                RenderProgress* progress = nullptr) {
  // The adaptive tail adds at most its cap to what is known. The frames at the file's rate
  // decide whether a WAV file needs RF64.
  const std::optional<std::int64_t> known = stream.knownLength();
  // An upper limit, not a promise: when the tail falls silent before its cap, the render ends
  // below it and the bar stops short of 100%.
  const std::int64_t bound = known.value_or(stream.songFrames() + kMaxTailFrames);
  if (progress) progress->bound = std::uint64_t(bound);
  // Rounded up so that the header choice does not rest on too small a size. From 44100 to 48000
  // Hz, 1000 frames count as 1089.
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
  // Two interleaved values per frame, hence twice the chunk size.
  std::vector<float> block(2 * std::size_t(kChunkFrames));
  std::vector<std::int16_t> samples(2 * std::size_t(kChunkFrames));
  std::vector<float> scaled;
  std::vector<std::int16_t> converted;
  clamped = 0;
  written = 0;
  // `s16` null: convert here (frames that were resampled).
  auto write = [&](const float* frames, const std::int16_t* s16, std::size_t n) {
    // Counts samples, not frames, to match the clamped count it is later compared with.
    written += 2 * n;
    // The formats other than s16 start from the float frames, so the gain is applied here, on a
    // copy that leaves the stream's block unchanged.
    if (sample != SampleFormat::S16) {
      scaled.assign(frames, frames + 2 * n);
      for (float& v : scaled) {
        v *= options.gain;
        // Written as a negated comparison so that a NaN is counted as well as values beyond full
        // scale.
        if (sample == SampleFormat::S24 && !(std::fabs(v) <= 1.0f)) ++clamped;
      }
      return writer.writeFloat(scaled.data(), n);
    }
    if (s16 == nullptr) {
      // A resampled block seldom has the chunk's length, so the buffer is sized anew for each
      // call.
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
  // Counts frames before resampling, the same unit as `bound`, so progress is right at any output
  // rate.
  std::int64_t done = 0;
  bool ok = true;
  // The interrupt flag is tested before the next chunk is asked for, so a signal costs at most the
  // chunk in hand. A count of zero from the stream ends the song.
  for (int n; ok && !InterruptGuard::interrupted() &&
              (n = stream.next(block.data(), samples.data(), kChunkFrames)) > 0;) {
    if (resampler) {
      const std::vector<float>& r = resampler->process(block.data(), std::size_t(n));
      ok = write(r.data(), nullptr, r.size() / 2);
    } else {
      ok = write(block.data(), samples.data(), std::size_t(n));
    }
    done += n;
    if (progress) progress->done = std::uint64_t(done);
    if (showProgress) drawProgress(err, std::uint64_t(done), std::uint64_t(bound));
  }
  // Leaves without an error line of its own; the caller's failureStatus reports the interruption,
  // and the temporary file goes when its PendingFile is destroyed.
  if (InterruptGuard::interrupted()) {
    if (showProgress) err << "\n";
    return false;
  }
  // The resampler still holds the last frames when the stream ends; without this step the file
  // would lose its end.
  if (ok && resampler) {
    const std::vector<float>& r = resampler->finish();
    ok = write(r.data(), nullptr, r.size() / 2);
  }
  if (showProgress) err << "\n";
  // The close comes first in the expression so that it runs even after a failed write. Its own
  // failure counts too, since the last bytes may only be written then.
  ok = writer.close() && ok;
  if (!ok) {
    err << "kqx: " << outPath << ": cannot write: " << writer.reason() << "\n";
    return false;
  }
  // On this path the stream did the s16 conversion itself and `write` counted nothing, so the
  // stream's count is taken.
  if (sample == SampleFormat::S16 && !resampler) clamped = stream.clampedSamples();
  return true;
}

void warnClamped(const std::string& outPath, std::uint64_t clamped, std::uint64_t written,
                 std::ostream& err) {
  // Past this point at least one sample was written, so the division below has a nonzero divisor.
  // With 44 of 882000 samples clamped, the text reads 0.005 %.
  if (clamped == 0) return;
  char percent[16];
  std::snprintf(percent, sizeof percent, "%.2g", 100.0 * double(clamped) / double(written));
  err << "kqx: " << outPath << ": " << clamped << " of " << written << " samples (" << percent
      << " %) clamped at full scale; a lower --volume avoids it\n";
}

}  // namespace

bool refuseOverwrite(const std::string& path, bool force, std::ostream& err) {
  struct stat existing {};
  // Standard output has no file to protect. A path that stat cannot read is let through, and
  // creating the file then reports any real trouble.
  if (path == "-" || force || stat(path.c_str(), &existing) != 0) return false;
  err << "kqx: " << path << ": exists (--force overwrites it)\n";
  return true;
}

bool parseRenderOptions(const CliArgs& args, RenderOptions& options, OptionError& problem) {
  // The caller must have made sure that there is at least one positional argument.
  options.path = args.positional[0];
  options.outPath = args.has("-o") ? args.values.at("-o") : "";
  auto refuse = [&](const std::string& message, int status = kUsageStatus) {
    problem = {message, status};
    return false;
  };
  // A missing option is a success that leaves `value` empty, so the code below can tell "not
  // given" from zero. False means a value that is malformed, negative or above `max`.
  auto integerOption = [&](const char* name, std::int64_t max, std::optional<std::int64_t>& value) {
    auto it = args.values.find(name);
    if (it == args.values.end()) return true;
    auto parsed = parseInteger(it->second);
    if (!parsed || *parsed < 0 || *parsed > max) return false;
    value = *parsed;
    return true;
  };
  // The largest value that fits the 32-bit field which --from is later narrowed to.
  const std::int64_t maxMs = 0x7FFFFFFF;
  std::optional<std::int64_t> fromMs, durationMs, tailMs, seed;
  if (!integerOption("--from", maxMs, fromMs)) return refuse("--from needs milliseconds >= 0");
  if (!integerOption("--duration", maxMs, durationMs))
    return refuse("--duration needs milliseconds >= 0");
  if (!integerOption("--tail", maxMs, tailMs)) return refuse("--tail needs milliseconds >= 0");
  if (!integerOption("--seed", INT64_MAX, seed)) return refuse("--seed needs a number >= 0");
  std::optional<std::int64_t> rateOption;
  // The helper checks only the upper limit. An absent rate stands in as the minimum here and so
  // passes the lower one.
  if (!integerOption("--rate", kMaxRate, rateOption) || rateOption.value_or(kMinRate) < kMinRate)
    return refuse("--rate needs a sample rate from 8000 to 384000 Hz");
  const auto repeat = repeatOption(args);
  if (!repeat) return refuse("--repeat needs a count from 1 to " + std::to_string(kMaxRepeat));
  std::string error;
  const auto muted = mutedChannelsOption(args, error);
  if (!muted) return refuse(error);

  if (auto it = args.values.find("--stems"); it != args.values.end()) options.stemsDir = it->second;
  if (auto it = args.values.find("--out-dir"); it != args.values.end()) options.outDir = it->second;
  // The container comes from the output's name; stdout, stems and --out-dir have none to give.
  std::optional<Container> container;
  // An unknown file name ending is an error only when --format does not settle the matter.
  if (!options.stemsDir && !options.outDir && !options.toStdout()) {
    container = containerForPath(options.outPath);
    if (!container && !args.has("--format"))
      return refuse(options.outPath +
                        ": unknown file type (name it .wav, .flac, .ogg, .opus, .mp3 or .raw, or "
                        "give --format)",
                    1);
  }
  const auto formatIt = args.values.find("--format");
  // The container found from the name and the --format text are weighed together; a null pointer
  // says that the option was not given.
  const auto format = chooseOutputFormat(
      container, formatIt == args.values.end() ? nullptr : &formatIt->second, error);
  if (!format) return refuse(error);
  options.format = *format;
  // The default rate depends on the container, so this has to wait until the format is chosen. The
  // check below then covers given and default rates alike.
  options.rate = int(rateOption.value_or(defaultRate(format->container)));
  if (!rateSupported(format->container, options.rate))
    return refuse(std::string(nameOf(format->container)) + " is written at " +
                  supportedRates(format->container));

  if (auto it = args.values.find("--volume"); it != args.values.end()) {
    auto parsed = parseNumber(it->second);
    if (!parsed || *parsed < 0.0 || *parsed > 1000.0)
      return refuse("--volume needs a gain from 0 to 1000");
    options.volume = float(*parsed);
  }
  if (auto it = args.values.find("--normalize"); it != args.values.end()) {
    auto parsed = parseNumber(it->second);
    if (!parsed || *parsed < kMinNormalizeLufs || *parsed > kMaxNormalizeLufs)
      return refuse("--normalize needs a loudness from -70 to 0 LUFS");
    options.normalizeLufs = *parsed;
  }
  // Must come after --normalize is parsed, because the flag is refused without it.
  options.allowClip = args.has("--allow-clip");
  if (options.allowClip && !options.normalizeLufs)
    return refuse("--allow-clip goes with --normalize");

  RenderPlan& plan = options.plan;
  plan.fromMs = std::int32_t(fromMs.value_or(0));
  plan.repeat = *repeat;
  // Left unset when not given, which lets the stream find its own end; a given zero is a real
  // length of zero.
  if (durationMs) plan.durationFrames = framesForMs(*durationMs);
  if (tailMs) plan.tailFrames = framesForMs(*tailMs);
  plan.volume = options.volume;
  plan.seed = std::uint64_t(seed.value_or(std::int64_t(kDefaultRenderSeed)));
  plan.mutedChannels = *muted;
  // Kept apart from the plan because normalizing fills in the plan's duration itself, and the -v
  // report must still know whether the user asked for one.
  options.durationGiven = durationMs.has_value();
  options.tailGiven = tailMs.has_value();
  options.force = args.has("--force");
  options.verbose = args.has("-v");
  return true;
}

bool loadModule(const std::string& path, std::vector<std::uint8_t>& bytes, Module& module,
                std::ostream& err) {
  // The raw bytes are handed back along with the parsed module: each render opens its stream from
  // the bytes, while the module tells which channels get a stem.
  std::string reason;
  if (!readSong(path, bytes, reason, err)) {
    err << "kqx: " << path << ": " << reason << "\n";
    return false;
  }
  if (!parseModule(bytes.data(), bytes.size(), module, &reason)) {
    err << "kqx: " << path << ": not a kqx module: " << reason << "\n";
    return false;
  }
  return true;
}

namespace {

// The exit status of a render that stopped: 130 when a signal stopped it.
int failureStatus(std::ostream& err) {
  // When no signal came, the step that failed has already printed its reason, so only the status
  // is returned.
  if (!InterruptGuard::interrupted()) return 1;
  err << "kqx: interrupted; nothing written\n";
  return kInterruptedStatus;
}

// A file render takes no meter readings, so its synthesizer keeps no meters.
void openUnmetered(RenderStream& stream, const std::vector<std::uint8_t>& bytes,
                   const RenderPlan& plan) {
  stream.open(bytes, plan, nullptr);
  SynthSetMetering(stream.player().synth(), false);
}

void warnNothingPlays(const RenderOptions& options, const RenderStream& stream, std::ostream& err) {
  const std::int32_t length = stream.player().lengthMs();
  const RenderPlan& plan = options.plan;
  // A start exactly at the end also warns. With more than one pass only the first is empty. This
  // is a warning only, and the render goes on.
  if (plan.fromMs < length) return;
  err << "kqx: " << options.path << ": --from " << plan.fromMs << " is past the song's end ("
      << length << " ms): " << (plan.repeat > 1 ? "the first pass plays nothing" : "nothing plays")
      << "\n";
}

// -v: how long the tail was and what decided it.
void reportTail(const RenderOptions& options, std::int64_t tailFrames, TailEnd end,
                std::ostream& err) {
  // Adding half of 44100 rounds to the nearest millisecond: 1000 frames are 22.7 ms and print as
  // 23, where plain division would give 22.
  const std::int64_t tailMsUsed = (tailFrames * 1000 + 22050) / 44100;
  // The first match wins, so a given duration is named ahead of a given tail, and the stream's own
  // reason counts only when neither was given.
  const char* why = options.durationGiven     ? "cut by --duration"
                    : options.tailGiven       ? "fixed by --tail"
                    : end == TailEnd::Silence ? "until 500 ms of silence"
                                              : "capped at 30 s";
  err << "kqx: tail " << tailMsUsed << " ms (" << why << ")\n";
}

std::string signedDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f", value);
  return text;
}

// --normalize: measures the render as it stands, then scales its volume so that the file
// reaches the target, and fixes its length to the one measured (louder, the tail would take
// longer to fall silent). False after the one-line message when the gain would take the true
// peak too high, or when a signal stopped the measurement. A silent render keeps its volume.
bool applyNormalize(RenderOptions& options, const std::vector<std::uint8_t>& bytes,
                    const std::string& shown, std::ostream& err,
                    std::optional<RenderLoudness>& measured) {
  // Measured with the plan as it stands, so the user's volume, muted channels and start are
  // already in the result.
  measured = measureRender(bytes, options.plan, kMeterTruePeak);
  if (!measured) return false;
  const Loudness& l = measured->loudness;
  // Set before the silence test, so a silent render gets the measured length too.
  options.plan.durationFrames = measured->frames;
  // Silence has no finite loudness, so no gain could be worked out from it.
  if (!std::isfinite(l.integratedLufs)) {
    err << "kqx: " << shown << ": silent; --normalize leaves it as it is\n";
    return true;
  }
  // In decibels a gain simply adds. For a target of -14 and a measured -20.5 LUFS it is +6.5 dB; a
  // true peak of -5 would then reach +1.5 dBTP and be refused unless clipping is allowed.
  const double gainDb = *options.normalizeLufs - l.integratedLufs;
  const double peak = l.truePeakDbtp + gainDb;
  if (peak > kMaxNormalizedPeak && !options.allowClip) {
    err << "kqx: " << shown << ": --normalize needs " << signedDecimal(gainDb)
        << " dB, which takes the true peak to " << signedDecimal(peak)
        << " dBTP, above -1 (--allow-clip allows it)\n";
    return false;
  }
  // The measurement already included the current volume, so the gain multiplies it instead of
  // replacing it.
  options.volume = float(double(options.volume) * linearGain(gainDb));
  // The volume is held in the options and in the plan, and the two must stay equal, as
  // parseRenderOptions leaves them.
  options.plan.volume = options.volume;
  if (options.verbose)
    err << "kqx: " << shown << ": " << signedDecimal(l.integratedLufs) << " LUFS, gain "
        << signedDecimal(gainDb) << " dB\n";
  return true;
}

}  // namespace

int renderToFile(const RenderOptions& asked, const std::vector<std::uint8_t>& bytes,
                 std::ostream& out, std::ostream& err, bool showProgress,
                 RenderProgress* progress) {
  const bool toStdout = asked.toStdout();
  const std::string shown = toStdout ? "stdout" : asked.outPath;
  // A private copy, because normalizing changes the volume and the length while the caller's
  // options must stay as asked.
  RenderOptions options = asked;
  std::optional<RenderLoudness> measured;
  // Runs before the temporary file is created, so a refused gain touches nothing on disk.
  if (asked.normalizeLufs && !applyNormalize(options, bytes, shown, err, measured))
    return failureStatus(err);
  RenderStream stream;
  openUnmetered(stream, bytes, options.plan);
  warnNothingPlays(options, stream, err);
  std::string reason;
  // Each return before the commit destroys this object and with it the temporary file. For
  // standard output it is never created, so its file stays null and renderFile writes to `out`.
  PendingFile pending;
  if (!toStdout && !pending.create(options.outPath, reason)) {
    err << "kqx: " << options.outPath << ": cannot write: " << reason << "\n";
    return 1;
  }
  std::uint64_t clamped = 0, written = 0;
  if (!renderFile(stream, shown, pending.file(), toStdout ? &out : nullptr, options.fileOptions(),
                  err, showProgress, clamped, written, progress))
    return failureStatus(err);
  // The writer was closed inside renderFile, so the data is complete before the rename gives it
  // its final name.
  if (!toStdout && !pending.commit(reason)) {
    err << "kqx: " << options.outPath << ": cannot write: " << reason << "\n";
    return 1;
  }
  warnClamped(shown, clamped, written, err);
  // After normalizing, the real render had a fixed length and can no longer tell why its tail
  // ended; the measuring pass still knows.
  if (options.verbose && measured)
    reportTail(options, measured->tailFrames, measured->tailEnd, err);
  else if (options.verbose)
    reportTail(options, stream.tailFramesRendered(), stream.tailEnd(), err);
  return 0;
}

namespace {

// In the mask, bit c set means that channel c + 1 is silent.
struct StemFile {
  std::string path;
  std::uint16_t mutedChannels;
};

// The mix first, then one file per channel with notes that is not muted, named for its first
// program's instrument in the bank a MIDI song was imported with.
std::vector<StemFile> stemFiles(const RenderOptions& options, const Module& module) {
  const std::string& dir = *options.stemsDir;
  const char* extension = extensionOf(options.format.container);
  const std::uint16_t muted = options.plan.mutedChannels;
  // The mix keeps the user's own muting. It has to stay first, because renderStemFiles takes the
  // common length from the first entry.
  std::vector<StemFile> files = {{dir + "/mix" + extension, muted}};
  const Bank& bank = songBank();
  for (int c = 0; c < kChannelCount; ++c) {
    const ChannelBlock& block = module.channels[std::size_t(c)];
    // A channel without notes would give a silent file, and a muted one is not part of the mix.
    if (block.notes.count == 0 || (muted >> c & 1u) != 0) continue;
    std::string name = block.programs.count > 0
                           ? fileNamePart(instrumentName(module, block.programs.byte(0, 3), bank))
                           : "";
    // Reached when the channel has no program or its instrument name has no usable character. The
    // number in front keeps names distinct even when channels share an instrument.
    if (name.empty()) name = "channel";
    char number[4];
    std::snprintf(number, sizeof number, "%02d", c + 1);
    // Every bit but the channel's own is set: for c = 2 the mask is 0xFFFB and the file name
    // starts with 03.
    files.push_back({dir + "/" + number + "-" + name + extension, std::uint16_t(~(1u << c))});
  }
  return files;
}

// Renders every stem under its temporary name; the mix's length is every stem's length.
// `clamps` gets each file's clamped samples, `written` the samples of one file.
bool renderStemFiles(const RenderOptions& options, const std::vector<std::uint8_t>& bytes,
                     const std::vector<StemFile>& files,
                     std::vector<std::unique_ptr<PendingFile>>& pending,
                     std::vector<std::uint64_t>& clamps, std::uint64_t& written,
                     std::ostream& err) {
  // Empty only while the mix is rendered, which is also how the loop knows to give the warning
  // about --from just once.
  std::optional<std::int64_t> length;
  std::string reason;
  for (const StemFile& file : files) {
    RenderPlan stem = options.plan;
    stem.mutedChannels = file.mutedChannels;
    // Each later stem is held to the mix's length; left alone, a quiet channel could fall silent
    // sooner and give a shorter file.
    if (length) stem.durationFrames = *length;
    // A fresh stream for each file, so that every stem starts from the same state, with the same
    // seed and volume.
    RenderStream stream;
    openUnmetered(stream, bytes, stem);
    if (!length) warnNothingPlays(options, stream, err);
    // Kept by the caller until all stems are done, at the same index as `files`; the rename waits
    // until then.
    pending.push_back(std::make_unique<PendingFile>());
    if (!pending.back()->create(file.path, reason)) {
      err << "kqx: " << file.path << ": cannot write: " << reason << "\n";
      return false;
    }
    std::uint64_t clamped = 0;
    // `written` is set anew by each call. As the stems share one length, the last value serves for
    // all of them.
    if (!renderFile(stream, file.path, pending.back()->file(), nullptr, options.fileOptions(), err,
                    false, clamped, written))
      return false;
    clamps.push_back(clamped);
    if (!length) length = stream.framesRendered();
  }
  return true;
}

// Gives every stem its name; false when one cannot be, with the ones already named removed.
bool commitStemFiles(const std::vector<StemFile>& files,
                     std::vector<std::unique_ptr<PendingFile>>& pending, std::ostream& err) {
  std::string reason;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // A failed commit removes its own temporary file. Those after it are still pending and go when
    // the caller clears the list.
    if (!pending[i]->commit(reason)) {
      err << "kqx: " << files[i].path << ": cannot write: " << reason << "\n";
      // The ones already renamed go too: a failure leaves nothing.
      for (std::size_t j = 0; j < i; ++j) unlink(files[j].path.c_str());
      return false;
    }
  }
  return true;
}

// Stems: the mix first, which fixes the length; then one file of that length per channel
// with notes, every other channel muted. They all appear at the end, or none does.
int renderStems(const RenderOptions& options, const std::vector<std::uint8_t>& bytes,
                const Module& module, std::ostream& err) {
  const std::string& dir = *options.stemsDir;
  // Remembers whether the directory is new, since only a directory made by this run may be removed
  // again on failure.
  const bool createdDir = mkdir(dir.c_str(), 0777) == 0;
  if (!createdDir && errno != EEXIST) {
    err << "kqx: " << dir << ": cannot create: " << systemReason(errno) << "\n";
    return 1;
  }
  auto fail = [&] {
    // rmdir removes only an empty directory, so the temporary files have to be gone before this is
    // called.
    if (createdDir) rmdir(dir.c_str());
    return failureStatus(err);
  };
  const std::vector<StemFile> files = stemFiles(options, module);
  // Stops at the first existing file, before anything is measured or rendered.
  for (const StemFile& file : files)
    if (refuseOverwrite(file.path, options.force, err)) return fail();
  // Every stem takes the mix's gain, so that the stems still add up to the mix.
  RenderOptions scaled = options;
  std::optional<RenderLoudness> measured;
  // The plan still has the user's muting here, so what is measured is the mix.
  if (options.normalizeLufs && !applyNormalize(scaled, bytes, files[0].path, err, measured))
    return fail();
  std::vector<std::unique_ptr<PendingFile>> pending;
  std::vector<std::uint64_t> clamps;
  std::uint64_t written = 0;
  // Renaming starts only once all stems have rendered completely.
  if (!renderStemFiles(scaled, bytes, files, pending, clamps, written, err) ||
      !commitStemFiles(files, pending, err)) {
    pending.clear();  // removes the temporary files before the directory
    return fail();
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    warnClamped(files[i].path, clamps[i], written, err);
    if (options.verbose) err << "kqx: " << files[i].path << "\n";
  }
  return 0;
}

}  // namespace

// Both options end up in one mask of silent channels, and an empty result means a bad list, not
// that nothing is muted. With --solo 1,2 the mask is 0xFFFC; adding --mute 2 makes it 0xFFFE, so
// only channel 1 sounds.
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
    // The complement is computed as an int, so the cast brings it back to the 16 channel bits.
    muted = std::uint16_t(muted | ~*mask);
  }
  return muted;
}

std::optional<std::int64_t> repeatOption(const CliArgs& args) {
  auto it = args.values.find("--repeat");
  // No option means one pass; an empty result is kept for a value that is malformed or out of
  // range.
  if (it == args.values.end()) return 1;
  auto parsed = parseInteger(it->second);
  if (!parsed || *parsed < 1 || *parsed > kMaxRepeat) return std::nullopt;
  return parsed;
}

int renderCommand(const CliArgs& args, std::ostream& out, std::ostream& err, bool showProgress) {
  RenderOptions options;
  OptionError problem;
  if (!parseRenderOptions(args, options, problem)) return reportOptionError(problem, "render", err);
  if (options.outDir) {
    std::optional<int> jobs = batchJobsOption(args, problem);
    if (!jobs) return reportOptionError(problem, "render", err);
    // Set up before the workers start and kept until renderBatch returns, so the flag they poll
    // covers the whole batch.
    InterruptGuard interrupts({SIGINT, SIGTERM, SIGHUP});
    return renderBatch(options, args.positional, *jobs, err, showProgress);
  }
  // Checked before the song is read, so a refusal comes at once. Stems have several names and are
  // checked in renderStems instead.
  if (!options.stemsDir && refuseOverwrite(options.outPath, options.force, err)) return 1;
  // Ctrl-C or a kill while rendering stops at the next chunk, so that the temporary files are
  // removed on the way out as after any other failure.
  InterruptGuard interrupts({SIGINT, SIGTERM, SIGHUP});
  std::vector<std::uint8_t> bytes;
  Module module;
  if (!loadModule(options.path, bytes, module, err)) return 1;
  if (options.stemsDir) return renderStems(options, bytes, module, err);
  return renderToFile(options, bytes, out, err, showProgress);
}

}  // namespace kqx
