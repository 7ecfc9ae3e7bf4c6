#include "synth/effects/voice_filter_batch.h"

#include <initializer_list>

#include "dsp/lane_kernels.h"
#include "dsp/simd_path.h"
#include "dsp/synth_constants.h"
#include "synth/effects/dc_filter_step.h"

namespace kqx {
namespace {

// A job's stages one after the other over the block.
void renderJobAlone(const FilterJob& job, int count) {
  job.filter->render(job.in, job.out, count);
  if (job.then != nullptr) job.then->render(job.out, job.out, count);
  if (job.finish == nullptr) return;
  const FilterFinish& f = *job.finish;
  float x1 = *f.previousInput, y1 = *f.previousOutput, a = *f.amp;
  for (int k = 0; k < count; ++k) {
    const float x = job.out[k];
    y1 = dc_steps::step(x, x1, y1, f.coefficient, kDenormalOffset);
    x1 = x;
    job.out[k] = y1 * a;
    a = a + f.ampStep;
  }
  *f.previousInput = x1;
  *f.previousOutput = y1;
  *f.amp = a;
}

}  // namespace

#if defined(__SSE2__)
namespace {

// One group of filters of one mode 1..5, of several of those (mode 0), or of ladders of either
// kind (mode 6 or 7), as many as the path runs together at most.
void renderGroup(int mode, const FilterJob* const* jobs, int used, int count) {
  if (used == 1) {
    renderJobAlone(*jobs[0], count);
    return;
  }
#if defined(KQX_HAVE_AVX512_LANES)
  if (simdPath() == SimdPath::avx512) {
    avx512::renderFilterLanes(mode, jobs, used, count);
    return;
  }
#endif
#if defined(KQX_HAVE_AVX2_LANES)
  if (simdPath() == SimdPath::avx2) {
    avx2::renderFilterLanes(mode, jobs, used, count);
    return;
  }
#endif
  sse2::renderFilterLanes(mode, jobs, used, count);
}

}  // namespace

void renderFilterBatch(const FilterJob* jobs, int jobCount, int count) {
  if (count <= 0) return;
  const int groupSize = maxLanesOnPath();
  // Off, and a mode written by hand outside 0..7, keep the single filter's handling.
  for (int j = 0; j < jobCount; ++j) {
    const std::int32_t mode = jobs[j].filter->mode;
    if (mode < 1 || mode >= VoiceFilter::kModeCount) {
      jobs[j].filter->render(jobs[j].in, jobs[j].out, count);
    }
  }
  // The state-variable modes share one recursion and so do the two ladders: each family runs in
  // groups of its own, mixed modes together.
  for (const bool ladders : {false, true}) {
    const FilterJob* group[kMaxLanesOfAnyPath];
    int used = 0;
    bool mixed = false;
    const auto flush = [&] {
      renderGroup(mixed && !ladders ? 0 : group[0]->filter->mode, group, used, count);
      used = 0;
      mixed = false;
    };
    for (int j = 0; j < jobCount; ++j) {
      const std::int32_t mode = jobs[j].filter->mode;
      if (mode < 1 || mode >= VoiceFilter::kModeCount || (mode >= 6) != ladders) continue;
      if (used > 0 && mode != group[0]->filter->mode) mixed = true;
      group[used++] = &jobs[j];
      if (used == groupSize) flush();
    }
    if (used > 0) flush();
  }
}

#else  // without SSE2 the filters run one by one

void renderFilterBatch(const FilterJob* jobs, int jobCount, int count) {
  for (int j = 0; j < jobCount; ++j) renderJobAlone(jobs[j], count);
}

#endif

}  // namespace kqx
