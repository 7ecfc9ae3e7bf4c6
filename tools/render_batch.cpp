/*
 * Renders a list of songs on a pool of worker threads while the calling thread does nothing but
 * report. Outputs are named and checked for clashes and existing files before the first thread
 * starts, so a refused batch renders nothing. Workers take songs through a shared index, render
 * each into its own record without holding the lock, then set its finished flag under the lock.
 * The calling thread wakes on that signal or on a timer, prints the messages of finished songs and
 * redraws the bar. Statuses are summed up only after the workers have been joined.
 */
#include "tools/render_batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "player/file_reader.h"
#include "tools/interrupt_guard.h"

namespace kqx {

namespace {

// Workers signal only when a song ends, so this timeout is what keeps the bar moving during long
// songs.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

// One song of the batch: its output, its progress, and once done its status and messages.
struct BatchSong {
  std::string input;
  std::string output;
  RenderProgress progress;
  bool finished = false;  // under BatchState::lock
  bool reported = false;  // messages printed (main thread only)
  // The worker writes the status and messages before it sets `finished` under the lock, so whoever
  // sees `finished` under that lock may read both.
  int status = 0;
  std::string messages;
};

struct BatchState {
  std::mutex lock;
  std::condition_variable changed;
  // Filled before the workers start and not resized afterwards; the pointers let a worker use its
  // song without holding the lock.
  std::vector<std::unique_ptr<BatchSong>> songs;
  std::size_t next = 0;  // the next song a worker takes, under `lock`
};

void renderOne(const RenderOptions& shared, BatchSong& song) {
  // Messages are collected per song and printed whole later, so lines from songs rendered at the
  // same time do not mix.
  std::ostringstream messages;
  std::vector<std::uint8_t> bytes;
  Module module;
  int status = 1;
  if (loadModule(song.input, bytes, module, messages)) {
    RenderOptions options = shared;
    options.path = song.input;
    options.outPath = song.output;
    status = renderToFile(options, bytes, messages, messages, false, &song.progress);
  }
  song.status = status;
  song.messages = messages.str();
}

void work(const RenderOptions& options, BatchState& state) {
  for (;;) {
    BatchSong* song;
    {
      // The lock covers only the taking of a song, so two workers cannot get the same one and
      // rendering stays parallel.
      std::lock_guard hold(state.lock);
      if (state.next == state.songs.size()) return;
      song = state.songs[state.next++].get();
    }
    // After a signal the remaining songs are still taken and marked finished, because the
    // reporting loop ends only when the finished count reaches the number of songs.
    if (InterruptGuard::interrupted()) {
      song->status = kInterruptedStatus;
    } else {
      renderOne(options, *song);
    }
    {
      std::lock_guard hold(state.lock);
      song->finished = true;
    }
    // Only the reporting thread waits on this condition, so waking one is enough.
    state.changed.notify_one();
  }
}

// How much of the batch is done, 0 to 1: finished songs whole, the others by their frames.
double batchFraction(const BatchState& state) {
  double sum = 0.0;
  for (const auto& song : state.songs) {
    // The bound is zero until the render has worked out its length, so a song still loading counts
    // as nothing. With four songs, two finished, one half done and one loading, the result is 2.5
    // / 4 = 0.625.
    const std::uint64_t bound = song->progress.bound;
    if (song->finished)
      sum += 1.0;
    else if (bound > 0)
      sum += std::min(1.0, double(song->progress.done) / double(bound));
  }
  return state.songs.empty() ? 1.0 : sum / double(state.songs.size());
}

void drawBatchProgress(std::ostream& err, double fraction, std::size_t finished,
                       std::size_t count) {
  const int width = 40;
  // A fraction of 0.625 draws 25 of the 40 marks and prints 62%, both rounded down.
  const int filled = int(fraction * width);
  err << "\r[" << std::string(std::size_t(filled), '#')
      << std::string(std::size_t(width - filled), ' ') << "] " << int(fraction * 100.0) << "% "
      << finished << " of " << count << " songs" << std::flush;
}

// Prints the messages of songs that finished since the last call (under `state.lock`), above
// the progress line. Returns how many songs have finished.
std::size_t reportFinished(BatchState& state, std::ostream& err, bool showProgress) {
  std::size_t finished = 0;
  for (const auto& song : state.songs) {
    if (!song->finished) continue;
    ++finished;
    if (song->reported) continue;
    song->reported = true;
    // A song a signal stopped says nothing of its own: the batch's last line says it.
    if (song->messages.empty() || song->status == kInterruptedStatus) continue;
    // Clears the bar first, so that the messages start on an empty line; the caller draws the bar
    // again below them.
    if (showProgress) err << "\r\033[K";
    err << song->messages;
  }
  return finished;
}

// Refuses inputs the batch cannot name (stdin) or that would write one file twice. Fills the
// songs' outputs.
int nameOutputs(const RenderOptions& options, BatchState& state, std::ostream& err) {
  std::map<std::string, std::string> writer;  // output -> the input writing it
  for (const auto& song : state.songs) {
    if (song->input == "-") {
      return reportOptionError({"--out-dir renders files; stdin (-) has no name to give"}, "render",
                               err);
    }
    song->output =
        batchOutputPath(*options.outDir, song->input, extensionOf(options.format.container));
    // A failed insertion leaves the first entry in place, so the message can name both inputs. For
    // example, a/x.kqx and b/x.kqx both map to x in the output directory.
    auto [it, added] = writer.emplace(song->output, song->input);
    if (!added) {
      err << "kqx: " << it->second << " and " << song->input << " would both be written to "
          << song->output << "; nothing rendered\n";
      return 1;
    }
  }
  return 0;
}

// Existing outputs are refused, every one named, unless --force.
bool anyOutputExists(const RenderOptions& options, const BatchState& state, std::ostream& err) {
  // The check is called before `exists` is looked at; the other way round, the `||` would stop
  // after the first existing file and leave the rest unnamed.
  bool exists = false;
  for (const auto& song : state.songs)
    exists = refuseOverwrite(song->output, options.force, err) || exists;
  return exists;
}

}  // namespace

std::optional<int> batchJobsOption(const CliArgs& args, OptionError& problem) {
  // The core count may be reported as 0 when it is unknown; the clamp turns that into one job.
  auto it = args.values.find("-j");
  if (it == args.values.end())
    return int(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kMaxJobs));
  const auto parsed = parseInteger(it->second);
  if (!parsed || *parsed < 1 || *parsed > kMaxJobs) {
    problem = {"-j needs a number of jobs from 1 to " + std::to_string(kMaxJobs)};
    return std::nullopt;
  }
  return int(*parsed);
}

std::string batchOutputPath(const std::string& dir, const std::string& input,
                            const char* extension) {
  const std::size_t slash = input.rfind('/');
  std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // Only the last extension goes: songs/a.b.kqx gives a.b. A name whose only dot comes first, such
  // as .kqx, is kept whole instead of becoming empty.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return dir + "/" + name + extension;
}

int renderBatch(const RenderOptions& options, const std::vector<std::string>& inputs, int jobs,
                std::ostream& err, bool showProgress) {
  BatchState state;
  for (const std::string& input : inputs) {
    state.songs.push_back(std::make_unique<BatchSong>());
    state.songs.back()->input = input;
  }
  // Done before the directory is created, so a refused list of inputs leaves no new directory
  // behind.
  if (const int refused = nameOutputs(options, state, err); refused != 0) return refused;
  const std::string& dir = *options.outDir;
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    err << "kqx: " << dir << ": cannot create: " << systemReason(errno) << "\n";
    return 1;
  }
  if (anyOutputExists(options, state, err)) return 1;

  std::vector<std::thread> workers;
  // More threads than songs would have nothing to take.
  const std::size_t count = std::min(std::size_t(jobs), state.songs.size());
  for (std::size_t i = 0; i < count; ++i)
    workers.emplace_back(work, std::cref(options), std::ref(state));
  {
    // Held through reporting and drawing; only the wait lets it go, which is when workers can take
    // or finish a song.
    std::unique_lock hold(state.lock);
    for (;;) {
      const std::size_t finished = reportFinished(state, err, showProgress);
      if (showProgress) drawBatchProgress(err, batchFraction(state), finished, state.songs.size());
      if (finished == state.songs.size()) break;
      // An early or spurious wakeup does no harm, because each turn counts the finished songs
      // afresh.
      state.changed.wait_for(hold, kRedrawEvery);
    }
  }
  for (std::thread& worker : workers) worker.join();
  if (showProgress) err << "\n";

  // A signal decides the exit status even when some songs failed or all had finished by then.
  if (InterruptGuard::interrupted()) {
    err << "kqx: interrupted; the songs not finished were not written\n";
    return kInterruptedStatus;
  }
  std::vector<std::string> failed;
  for (const auto& song : state.songs) {
    if (song->status != 0)
      failed.push_back(song->input);
    else if (options.verbose)
      err << "kqx: " << song->output << "\n";
  }
  if (failed.empty()) return 0;
  err << "kqx: " << failed.size() << " of " << state.songs.size() << " songs failed:";
  for (const std::string& input : failed) err << " " << input;
  err << "\n";
  return 1;
}

}  // namespace kqx
