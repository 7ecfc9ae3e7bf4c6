// Which bank instrument a module's program is. A module carries no names; a program whose patch
// bytes are exactly a bank instrument's (as the importer writes them) is that instrument.
#pragma once

#include <string>

#include "player/module.h"
#include "song/bank.h"

namespace kqx {

// The instrument's name, or "" when the program's patch matches none of the bank's.
std::string instrumentName(const Module& module, int program, const Bank& bank);

}  // namespace kqx
