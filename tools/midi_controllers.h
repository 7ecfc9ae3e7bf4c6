// The MIDI controllers a module carries, and the names of those it drops. The module has seven
// controller streams (controllers 1..7), which the bank's instruments read as modulation sources.
#pragma once

#include <string>

namespace kqx {

inline constexpr int kSustainPedal = 64;  // 64..127 down
inline constexpr int kResetAllControllers = 121;

// Module controller streams (index = controller - 1) with a fixed meaning in the bank.
inline constexpr int kModulationStream = 0;
inline constexpr int kPanStream = 2;         // 64 is the centre
inline constexpr int kExpressionStream = 5;  // 127 is the full level

// The stream MIDI controller `number` feeds, -1 for none.
int moduleStream(int number);

// RPN and NRPN selection and data entry (6, 38, 96..101).
bool isParameterNumber(int number);

// "reverb send 91", "controller 3" for those without a General MIDI name.
std::string controllerName(int number);

}  // namespace kqx
