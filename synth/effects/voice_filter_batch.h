// Many VoiceFilters at once: filters of the same mode run side by side in SIMD lanes, each lane
// doing exactly what VoiceFilter::render does, so the output is bit-identical to rendering the
// filters one by one. The ladder's long serial chain leaves most of the FPU idle; lanes fill it.
#pragma once

#include "synth/effects/voice_filter.h"

namespace kqx {

// One filter's share of a batch: the record and its mono buffers (stride 4); in may equal out.
struct FilterJob {
  VoiceFilter* filter;
  const float* in;
  float* out;
};

// Does what jobs[j].filter->render(in, out, count) does for every job. The jobs' records and
// buffers must be distinct: no job reads or writes a buffer another job writes.
void renderFilterBatch(const FilterJob* jobs, int jobCount, int count);

}  // namespace kqx
