// Many VoiceFilters at once: filters of the same mode run side by side in SIMD lanes, each lane
// doing exactly what VoiceFilter::render does, so the output is bit-identical to rendering the
// filters one by one. The ladder's long serial chain leaves most of the FPU idle; lanes fill it.
#pragma once

#include "synth/effects/voice_filter.h"

namespace kqx {

// What follows a voice's filters: its DC filter (the left side of a DcFilter) and its amplitude
// ramp, as DcFilter::renderMono and then out = y * amp, amp += ampStep would run over the block.
struct FilterFinish {
  float* previousInput;
  float* previousOutput;
  float* amp;
  float ampStep;
  float coefficient;
};

// One filter's share of a batch: the record and its mono buffers (stride 4); in may equal out.
// `then`, when set, filters the job's output in place after `filter`, as a second render over
// out would; `finish`, when set, follows in place after that. A job with either must have a
// state-variable filter (mode 1..5), and so must its `then`. The batch runs the stages together,
// sample by sample, so that their recursions overlap.
struct FilterJob {
  VoiceFilter* filter;
  const float* in;
  float* out;
  VoiceFilter* then = nullptr;
  const FilterFinish* finish = nullptr;
};

// Does what jobs[j].filter->render(in, out, count) does for every job. The jobs' records must be
// distinct, and so must the buffers they write. A job may read the buffer that a later job
// writes in place if the two are of one family (state-variable modes 1..5, or ladders 6 and 7)
// or the reader is off: the filters that are off render first, then the state-variable groups
// and then the ladder groups, each family grouped in job order, and a group loads each stretch
// of samples for all its lanes before it stores any.
void renderFilterBatch(const FilterJob* jobs, int jobCount, int count);

}  // namespace kqx
