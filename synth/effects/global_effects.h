// The global units that finish every block on the main mix: reverb, global delay, master DC
// filter, master low and high cut and master compressor, set from the module's GlobalParams.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/rate_constants.h"
#include "dsp/synth_constants.h"
#include "synth/effects/compressor.h"
#include "synth/effects/dc_filter.h"
#include "synth/effects/master_cut.h"
#include "synth/effects/mod_delay.h"
#include "synth/effects/reverb.h"

namespace kqx {

struct GlobalEffects {
  std::array<float, kGlobalParamsSize> params;  // the GlobalParams bytes as floats
  Reverb reverb;
  ModDelay delay;
  DcFilter dcFilter;
  MasterCut cut;
  Compressor compressor;

  // Assigns the global delay's rings and clears every unit. Until the next set the reverb adds
  // nothing and the master output is silent (high cut coefficient 0, compressor output gain 0).
  void reset(float* delayLeft, float* delayRight);
  // Reads exactly kGlobalParamsSize bytes; tails and filter states are kept.
  void set(const std::uint8_t* globalParams, const RateConstants& rates);
  // The master stage on n frames of the main mix, in place, then containNonFinite. scratch: one
  // stereo block.
  void render(float* mainMix, const float* reverbSend, const float* delaySend, float* scratch,
              int n, const RateConstants& rates);
  // After the master stage: where a unit's state or the finished mix holds an infinity or a NaN,
  // every unit's state, ring and line starts over (the parameters stay) and the block becomes
  // silence. The units are in series on the mix, so one non-finite value has reached all those
  // after it. The rings are not scanned: a non-finite delay send reaches the mix in its own frame
  // (the delay's direct term, 0 times the input, is NaN then), the reverb's send and rings pass
  // through its states, and what leaves a ring shows in the mix.
  void containNonFinite(float* mainMix, int n);
};

}  // namespace kqx
