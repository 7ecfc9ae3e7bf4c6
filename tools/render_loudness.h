// The loudness of a render before anything is written: the plan rendered as `kqx render`
// renders it (44100 Hz, the float frames at the plan's volume) through a meter. `kqx info
// --loudness` prints it; `kqx render --normalize` takes its gain from it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "song/render_stream.h"
#include "tools/loudness_meter.h"

namespace kqx {

struct RenderLoudness {
  Loudness loudness;
  std::int64_t frames;      // all of the render, the tail included
  std::int64_t tailFrames;  // and what decided the tail, for -v
  TailEnd tailEnd;
};

// nullopt when the module does not open or a signal stopped the render (see InterruptGuard).
// `extras` as LoudnessMeter takes them.
std::optional<RenderLoudness> measureRender(const std::vector<std::uint8_t>& bytes,
                                            const RenderPlan& plan, unsigned extras);

}  // namespace kqx
