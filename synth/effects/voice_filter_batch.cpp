#include "synth/effects/voice_filter_batch.h"

#include "dsp/lane_kernels.h"
#include "dsp/simd_path.h"

namespace kqx {

#if defined(__SSE2__)
namespace {

// One group of filters of one mode 1..7, as many as the path runs together at most.
void renderGroup(int mode, const FilterJob* const* jobs, int used, int count) {
  if (used == 1) {
    jobs[0]->filter->render(jobs[0]->in, jobs[0]->out, count);
    return;
  }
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
  for (int mode = 1; mode < VoiceFilter::kModeCount; ++mode) {
    const FilterJob* group[avx2::kMaxLanes];
    int used = 0;
    for (int j = 0; j < jobCount; ++j) {
      if (jobs[j].filter->mode != mode) continue;
      group[used++] = &jobs[j];
      if (used == groupSize) {
        renderGroup(mode, group, used, count);
        used = 0;
      }
    }
    if (used > 0) renderGroup(mode, group, used, count);
  }
}

#else  // without SSE2 the filters run one by one

void renderFilterBatch(const FilterJob* jobs, int jobCount, int count) {
  for (int j = 0; j < jobCount; ++j) jobs[j].filter->render(jobs[j].in, jobs[j].out, count);
}

#endif

}  // namespace kqx
