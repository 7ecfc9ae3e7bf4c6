// The small song bundled with the program, built with the module writer.
#pragma once

#include "player/module_writer.h"

namespace kqx {

Song demoSong();

}  // namespace kqx
