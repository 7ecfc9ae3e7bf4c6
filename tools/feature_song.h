// A song built in code that reaches every oscillator waveform, filter mode and routing,
// distortion mode, compressor mode, effect order, the chorus, the buses, bass boost, reverb,
// delay, the master stage and the speech voice: the fixture of the output hashes and of the
// speed comparisons.
#pragma once

#include "player/module_writer.h"

namespace kqx {

Song featureSong();

}  // namespace kqx
