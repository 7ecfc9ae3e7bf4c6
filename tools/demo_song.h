// A short song built in code with the module writer: the fixture of the tools tests and the
// benchmarks (the bundled demo song is songs/demo.kqx).
#pragma once

#include "player/module_writer.h"

namespace kqx {

Song demoSong();

}  // namespace kqx
