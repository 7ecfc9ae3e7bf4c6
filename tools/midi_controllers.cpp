/*
 * Sorts MIDI controller numbers into those that feed a module stream, those that select or set
 * parameters, and names for reporting the others.
 */
#include "tools/midi_controllers.h"

#include <array>
#include <utility>

namespace kqx {

// Controllers 1, 2, 4, 5 and 7 keep their number, so 7 feeds stream 6. Streams 2 and 5 belong to
// pan and expression, which arrive as 10 and 11; MIDI controllers 3 and 6 therefore feed nothing.
int moduleStream(int number) {
  switch (number) {
    case 1:  // modulation wheel
    case 2:  // breath
    case 4:  // foot
    case 5:  // portamento time
    case 7:  // volume
      return number - 1;
    case 10:
      return kPanStream;
    case 11:
      return kExpressionStream;
    default:
      return -1;
  }
}

bool isParameterNumber(int number) {
  return number == 6 || number == 38 || (number >= 96 && number <= 101);
}

std::string controllerName(int number) {
  // Controllers the import carries are missing from this table, so asking for 7 gives the plain
  // "controller 7".
  static constexpr std::array<std::pair<int, const char*>, 32> kNames = {{
      {0, "bank select"},        {8, "balance"},
      {12, "effect control 1"},  {13, "effect control 2"},
      {32, "bank select LSB"},   {65, "portamento"},
      {66, "sostenuto"},         {67, "soft pedal"},
      {68, "legato footswitch"}, {69, "hold 2"},
      {70, "sound variation"},   {71, "resonance"},
      {72, "release time"},      {73, "attack time"},
      {74, "brightness"},        {75, "decay time"},
      {76, "vibrato rate"},      {77, "vibrato depth"},
      {78, "vibrato delay"},     {84, "portamento control"},
      {91, "reverb send"},       {92, "tremolo depth"},
      {93, "chorus send"},       {94, "detune depth"},
      {95, "phaser depth"},      {120, "all sound off"},
      {122, "local control"},    {123, "all notes off"},
      {124, "omni off"},         {125, "omni on"},
      {126, "mono on"},          {127, "poly on"},
  }};
  for (const auto& [n, name] : kNames)
    if (n == number) return std::string(name) + " " + std::to_string(number);
  return "controller " + std::to_string(number);
}

}  // namespace kqx
