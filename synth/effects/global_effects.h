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
  // The master stage on n frames of the main mix, in place. scratch: one stereo block.
  void render(float* mainMix, const float* reverbSend, const float* delaySend, float* scratch,
              int n, const RateConstants& rates);
};

}  // namespace kqx
