// `kqx render A.kqx B.kqx ... --out-dir DIR [-j N]`: many songs rendered side by side, each into
// DIR/<its base name>.<the format's extension>, each file exactly what a render of that song
// alone with -o writes. A song that fails fails alone.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/cli_args.h"
#include "tools/commands.h"
#include "tools/render_job.h"

namespace kqx {

inline constexpr int kMaxJobs = 256;

// -j N (1 to kMaxJobs); without it, one job per core. nullopt with `problem` set when bad.
std::optional<int> batchJobsOption(const CliArgs& args, OptionError& problem);

// DIR/<the input's file name without its extension><extension>.
std::string batchOutputPath(const std::string& dir, const std::string& input,
                            const char* extension);

// Returns 0 when every song was written, 1 when any failed (the summary names them) or nothing
// could start, 2 for a usage error, 130 when a signal stopped it.
int renderBatch(const RenderOptions& options, const std::vector<std::string>& inputs, int jobs,
                std::ostream& err, bool showProgress);

}  // namespace kqx
