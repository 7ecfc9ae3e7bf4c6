// The global units that finish every block on the main mix: reverb, global delay, master DC
// filter, master low and high cut and master compressor, set from the module's GlobalParams.
// The reverb, the global delay, the master cut and the compressor are not built yet: the master
// stage runs only its DC filter.
#pragma once

#include <array>
#include <cstdint>

#include "synth/effects/compressor.h"
#include "synth/effects/dc_filter.h"
#include "synth/effects/mod_delay.h"
#include "synth/effects/reverb.h"
#include "synth/rate_constants.h"
#include "synth/synth_constants.h"

namespace kqx {

struct MasterCut {
  float lowCut;  // ((lowCut byte + 1) / 128)^2, not scaled by the sample rate
  float lowLeft;
  float lowRight;
  float highCut;  // exactly 1.0 bypasses the high cut
  float highLeft;
  float highRight;
};

struct GlobalEffects {
  std::array<float, kGlobalParamsSize> params;  // the GlobalParams bytes as floats
  Reverb reverb;
  ModDelay delay;
  DcFilter dcFilter;
  MasterCut cut;
  Compressor compressor;

  // Assigns the global delay's rings and clears every unit.
  void reset(float* delayLeft, float* delayRight);
  // Reads exactly kGlobalParamsSize bytes; tails are kept.
  void set(const std::uint8_t* globalParams, const RateConstants& rates);
  // The master stage on n frames of the main mix.
  void render(float* mainMix, const float* reverbSend, const float* delaySend, float* scratch,
              int n, const RateConstants& rates);
};

}  // namespace kqx
