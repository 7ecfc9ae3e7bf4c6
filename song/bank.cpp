/*
 * Converts instrument banks between JSON text and the Bank structure, in both directions. Reading
 * goes from loadBank through parseBank to readBank, which walks the parsed tree and throws a
 * BankError carrying the JSON path of the first problem; parseBank turns that into a one-line
 * error and replaces the caller's Bank only on success. Patch parameters are named through
 * forEachPatchField, so reader, writer and modulation destinations share one list of field paths
 * whose positions are the byte offsets in the patch. bankToJson writes a form that parseBank
 * reads, and defaultBank parses the JSON built into the program on first use.
 */
#include "song/bank.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "dsp/patch_layout.h"
#include "dsp/synth_constants.h"

namespace kqx::assets {
// Raw bytes with no promise of a terminating zero, so they must be read together with
// default_json_size.
extern const unsigned char default_json[];
extern const std::size_t default_json_size;
}  // namespace kqx::assets

namespace kqx {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Also the upper limit on the number of instruments; the error text in readBank spells out 128 and
// has to change with it.
constexpr int kPrograms = 128;
constexpr int kFamilySize = 8;  // General MIDI groups its programs in 16 families of eight
// The error text in readPatch repeats this number as a literal.
constexpr std::size_t kMaxModEntries = 255;

// GlobalParams bytes by name.
struct GlobalField {
  // Index of the byte in Bank::globalParams.
  int at;
  const char* name;
};
constexpr std::array<GlobalField, globals::kSize> kGlobalFields = {{
    {globals::kReverbTime, "reverbTime"},
    {globals::kReverbHighCut, "reverbHighCut"},
    {globals::kReverbLowCut, "reverbLowCut"},
    {globals::kReverbVolume, "reverbVolume"},
    {globals::kDelayAmount, "delayAmount"},
    {globals::kDelayFeedback, "delayFeedback"},
    {globals::kDelayLeft, "delayLeft"},
    {globals::kDelayRight, "delayRight"},
    {globals::kDelayModRate, "delayModRate"},
    {globals::kDelayModDepth, "delayModDepth"},
    {globals::kDelayModPhase, "delayModPhase"},
    {globals::kLowCut, "lowCut"},
    {globals::kHighCut, "highCut"},
    {globals::kCompMode, "compMode"},
    {globals::kCompStereo, "compStereo"},
    {globals::kCompAutoGain, "compAutoGain"},
    {globals::kCompLookAhead, "compLookAhead"},
    {globals::kCompThreshold, "compThreshold"},
    {globals::kCompRatio, "compRatio"},
    {globals::kCompAttack, "compAttack"},
    {globals::kCompRelease, "compRelease"},
    {globals::kCompOutGain, "compOutGain"},
}};
// Listed in stored order, which is also the order of the JSON the bank writes.
static_assert(
    [] {
      // An entry left out shifts the later ones or leaves a zero-initialised one at the end, whose
      // offset 0 does not match its index, so the build stops in both cases.
      for (std::size_t i = 0; i < kGlobalFields.size(); ++i) {
        if (kGlobalFields[i].at != int(i)) return false;
      }
      return true;
    }(),
    "a global byte is missing, doubled or out of order");

// Source numbers 0..12; every number from 12 up reads the note.
constexpr std::array<const char*, 13> kSourceNames = {
    "velocity",    "controller1", "controller2", "controller3", "controller4",
    "controller5", "controller6", "controller7", "envelope1",   "envelope2",
    "lfo1",        "lfo2",        "note"};

// The JSON path of a patch field: "pan", "voiceDistortion.distMode", "lfos[1].lfoRate".
std::string fieldPath(const PatchFieldName& name) {
  // A negative copy means the group is not repeated and gets no index; an empty group gives the
  // bare field name without a leading dot.
  std::string path = name.group;
  if (name.copy >= 0) path += "[" + std::to_string(name.copy) + "]";
  if (!path.empty()) path += ".";
  return path + name.field;
}

// The path of every parameter byte, by its offset in the patch.
const std::vector<std::string>& fieldPaths() {
  // Built on the first call and kept. The PatchParams is only there to be visited: its values are
  // ignored and just the offsets and names are used.
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> out(patch::kParamCount);
    PatchParams p;
    forEachPatchField(p, [&out](int at, const PatchFieldName& name, std::uint8_t&) {
      out[std::size_t(at)] = fieldPath(name);
    });
    return out;
  }();
  return paths;
}

// The result serves both as the byte's offset in the patch and as the number of a modulation
// destination; -1 means that no parameter has this path.
int fieldIndex(std::string_view path) {
  const std::vector<std::string>& paths = fieldPaths();
  const auto it = std::find(paths.begin(), paths.end(), path);
  return it == paths.end() ? -1 : int(it - paths.begin());
}

// Thrown inside the parser; caught once and turned into the one-line error.
struct BankError {
  // The path is empty when the root value itself is wrong, and parseBank then leaves it out of the
  // message.
  std::string path, message;
};

std::string join(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}

std::string indexed(const std::string& path, std::size_t i) {
  return path + "[" + std::to_string(i) + "]";
}

std::string typeName(const Json& v) {
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a string";
  if (v.is_boolean()) return "true or false";
  if (v.is_array()) return "an array";
  if (v.is_object()) return "an object";
  return "null";
}

// Types are checked here before a value is fetched with get, because the library's own type error
// is not a BankError and would pass through the handler around readBank.
void expect(bool ok, const std::string& path, const std::string& what, const Json& v) {
  if (!ok) throw BankError{path, "expected " + what + ", found " + typeName(v)};
}

// A whole number in 0..max, written as an integer (3.5 and 3.0 are both refused).
int readInteger(const Json& v, const std::string& path, int max) {
  const std::string range = "0.." + std::to_string(max);
  // Tested before the general type check so that the message shows the value: 3.5 would otherwise
  // be reported as "found a number".
  if (v.is_number_float()) throw BankError{path, v.dump() + " is not a whole number " + range};
  expect(v.is_number_integer(), path, "a whole number " + range, v);
  // Compared in 64 bits before narrowing to int, so 4294967297 is refused instead of wrapping to
  // 1. The parser stores negative numbers as signed, hence the two branches.
  const bool inRange = v.is_number_unsigned()
                           ? v.get<std::uint64_t>() <= std::uint64_t(max)
                           : v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= max;
  if (!inRange) throw BankError{path, v.dump() + " is outside " + range};
  return int(v.get<std::int64_t>());
}

std::uint8_t readByte(const Json& v, const std::string& path) {
  return std::uint8_t(readInteger(v, path, 127));
}

std::string readString(const Json& v, const std::string& path) {
  expect(v.is_string(), path, "a string", v);
  return v.get<std::string>();
}

// Tells whether a partial path is a group. Callers add the "." or "[" themselves, so "lfos[" finds
// the repeated group while a cut-off name such as "lfo[" finds nothing.
bool hasPrefix(const std::string& prefix) {
  return std::any_of(fieldPaths().begin(), fieldPaths().end(),
                     [&](const std::string& p) { return p.rfind(prefix, 0) == 0; });
}

// Reads the value at `path` (a field path relative to the patch) into the patch. The JSON nests
// exactly as the field paths do: objects for ".", arrays for "[i]".
void readFields(const Json& v, const std::string& path, const std::string& where,
                std::array<std::uint8_t*, patch::kParamCount>& fields) {
  // Two paths run in parallel: `path` is relative to the patch and selects the field, `where` is
  // the full path for messages. For one value they could be "lfos[1].lfoRate" and
  // "instruments[3].patch.lfos[1].lfoRate".
  const int index = fieldIndex(path);
  if (index >= 0) {
    *fields[std::size_t(index)] = readByte(v, where);
  } else if (hasPrefix(path + "[")) {
    // A shorter array is accepted: copies without an entry keep the values the Patch was created
    // with.
    expect(v.is_array(), where, "an array", v);
    for (std::size_t i = 0; i < v.size(); ++i) {
      // The number of copies is found by probing. With fields for lfos[0] and lfos[1] only, a
      // third entry fails at i = 2, and i is then exactly the number allowed.
      if (!hasPrefix(indexed(path, i) + "."))
        throw BankError{where, "has " + std::to_string(v.size()) + " entries, at most " +
                                   std::to_string(i) + " allowed"};
      readFields(v[i], indexed(path, i), indexed(where, i), fields);
    }
  } else {
    expect(v.is_object(), where, "an object", v);
    for (const auto& [key, value] : v.items()) {
      const std::string sub = join(path, key);
      // Every key must lead to a field, a group or a repeated group before the recursion, so the
      // branches above never see an unknown path.
      if (fieldIndex(sub) < 0 && !hasPrefix(sub + ".") && !hasPrefix(sub + "["))
        throw BankError{join(where, key), "unknown field"};
      readFields(value, sub, join(where, key), fields);
    }
  }
}

// Source and dest are required, while an entry without an amount keeps ModEntry's default.
ModEntry readModEntry(const Json& v, const std::string& where) {
  expect(v.is_object(), where, "an object {source, amount, dest}", v);
  ModEntry entry;
  bool source = false, dest = false;
  for (const auto& [key, value] : v.items()) {
    const std::string at = join(where, key);
    if (key == "source") {
      const std::string name = readString(value, at);
      const auto it = std::find(kSourceNames.begin(), kSourceNames.end(), name);
      if (it == kSourceNames.end())
        throw BankError{at, "unknown modulation source \"" + name + "\""};
      // The position in kSourceNames is the stored source number, so reordering that table would
      // change the meaning of stored patches.
      entry.modSource = std::uint8_t(it - kSourceNames.begin());
      source = true;
    } else if (key == "amount") {
      entry.modAmount = readByte(value, at);
    } else if (key == "dest") {
      const std::string name = readString(value, at);
      const int index = fieldIndex(name);
      if (index < 0) throw BankError{at, "unknown modulation destination \"" + name + "\""};
      // Polyphony has a field path like the other parameters, so the lookup finds it and it must
      // be refused separately.
      if (index == patch::kPolyphony) throw BankError{at, "polyphony cannot be modulated"};
      entry.modDest = std::uint8_t(index);
      dest = true;
    } else {
      throw BankError{at, "unknown field"};
    }
  }
  // Flags record what was given because the value cannot: 0 is a valid source, "velocity".
  if (!source) throw BankError{join(where, "source"), "missing"};
  if (!dest) throw BankError{join(where, "dest"), "missing"};
  return entry;
}

Patch readPatch(const Json& v, const std::string& where) {
  expect(v.is_object(), where, "an object", v);
  Patch patch;
  // Pointers to the parameter bytes of the local patch, indexed by offset. They are used only
  // before the return and must not outlive it.
  std::array<std::uint8_t*, patch::kParamCount> fields{};
  forEachPatchField(patch, [&fields](int at, const PatchFieldName&, std::uint8_t& b) {
    fields[std::size_t(at)] = &b;
  });
  for (const auto& [key, value] : v.items()) {
    const std::string at = join(where, key);
    // Handled apart from the other keys because the list has a variable length and is no parameter
    // byte.
    if (key == "modulation") {
      expect(value.is_array(), at, "an array", value);
      if (value.size() > kMaxModEntries)
        throw BankError{at, std::to_string(value.size()) + " entries, at most 255 allowed"};
      for (std::size_t i = 0; i < value.size(); ++i)
        patch.modulation.push_back(readModEntry(value[i], indexed(at, i)));
    } else {
      // Repeats the check of readFields, which sees only the values below this level and not the
      // top-level key itself.
      if (fieldIndex(key) < 0 && !hasPrefix(key + ".") && !hasPrefix(key + "["))
        throw BankError{at, "unknown field"};
      readFields(value, key, at, fields);
    }
  }
  return patch;
}

// Accepts two forms: an array gives all the bytes in stored order and must be complete, while an
// object names any subset and leaves the others neutral.
std::vector<std::uint8_t> readGlobals(const Json& v, const std::string& where) {
  std::vector<std::uint8_t> globals = neutralGlobalParams();
  if (v.is_array()) {
    if (v.size() != globals.size())
      throw BankError{
          where, std::to_string(v.size()) + " values, expected " + std::to_string(globals.size())};
    for (std::size_t i = 0; i < v.size(); ++i) globals[i] = readByte(v[i], indexed(where, i));
    return globals;
  }
  expect(v.is_object(), where, "an object or an array of 22 numbers", v);
  for (const auto& item : v.items()) {
    const std::string& key = item.key();
    const auto& value = item.value();
    const auto it = std::find_if(kGlobalFields.begin(), kGlobalFields.end(),
                                 [&key](const GlobalField& f) { return key == f.name; });
    if (it == kGlobalFields.end()) throw BankError{join(where, key), "unknown field"};
    globals[std::size_t(it->at)] = readByte(value, join(where, key));
  }
  return globals;
}

// Programs that no instrument lists take the instrument of the nearest listed program in their
// own family of eight (the lower one on a tie); in a family with none listed, the nearest listed
// program anywhere. With no program listed at all, the first melodic instrument plays them all.
void fillGeneralMidi(Bank& bank, const std::array<int, kPrograms>& listed) {
  // The search stops at the last instrument even if that one is a drum, so a bank of drums only
  // still yields a valid index. It relies on readBank refusing an empty instrument list.
  int firstMelodic = 0;
  // An instrument counts as a drum if it plays the whole drum channel or even a single drum note.
  const auto isDrum = [&bank](int i) {
    return i == bank.drums || std::any_of(bank.drumNotes.begin(), bank.drumNotes.end(),
                                          [i](const DrumNote& d) { return d.instrument == i; });
  };
  while (firstMelodic < int(bank.instruments.size()) - 1 && isDrum(firstMelodic)) ++firstMelodic;
  for (int p = 0; p < kPrograms; ++p) {
    // Integer division rounds down to the family's first program: 37 / 8 * 8 = 32.
    const int family = p / kFamilySize * kFamilySize;
    int best = -1;
    for (int pass = 0; pass < 2 && best < 0; ++pass) {
      const int lo = pass == 0 ? family : 0, hi = pass == 0 ? family + kFamilySize : kPrograms;
      // Distance 0 comes first, so a listed program keeps its own instrument. If only 33 and 37
      // are listed, program 35 finds both at distance 2 and takes 33, tried first; program 40
      // finds nothing in 40..47 and takes 37 in the second pass.
      for (int distance = 0; distance < kPrograms && best < 0; ++distance) {
        for (int q : {p - distance, p + distance}) {
          // The range test must precede the array access, since p - distance can be negative and p
          // + distance can exceed 127.
          if (q >= lo && q < hi && listed[std::size_t(q)] >= 0) {
            best = listed[std::size_t(q)];
            break;
          }
        }
      }
    }
    bank.generalMidi[std::size_t(p)] = best >= 0 ? best : firstMelodic;
  }
}

// [[drum note, note played], ...]: the drum channel's notes this instrument plays.
void readDrumNotes(const Json& v, const std::string& where, int instrument, Bank& bank) {
  expect(v.is_array(), where, "an array of [drum note, note played] pairs", v);
  for (std::size_t k = 0; k < v.size(); ++k) {
    const std::string at = indexed(where, k);
    expect(v[k].is_array() && v[k].size() == 2, at, "a [drum note, note played] pair", v[k]);
    // The range check also guards the indexing of bank.drumNotes below.
    const int drum = readInteger(v[k][0], indexed(at, 0), 127);
    const std::uint8_t played = readByte(v[k][1], indexed(at, 1));
    DrumNote& entry = bank.drumNotes[std::size_t(drum)];
    // A negative instrument marks a free note. A note given twice is refused even when both pairs
    // belong to the same instrument.
    if (entry.instrument >= 0)
      throw BankError{at, "drum note " + std::to_string(drum) +
                              " is already played by instruments[" +
                              std::to_string(entry.instrument) + "]"};
    entry = {instrument, played};
  }
}

void readBank(const Json& root, Bank& bank) {
  expect(root.is_object(), "", "an object {globals, instruments}", root);
  bank = Bank{};
  bank.globalParams = neutralGlobalParams();
  // For each program, the index of the instrument that lists it in "gm", or -1. Kept apart from
  // bank.generalMidi because fillGeneralMidi must tell listed programs from filled ones.
  std::array<int, kPrograms> listed;
  listed.fill(-1);
  bool haveInstruments = false;
  for (const auto& [key, value] : root.items()) {
    if (key == "globals") {
      bank.globalParams = readGlobals(value, key);
      continue;
    }
    if (key != "instruments") throw BankError{key, "unknown field"};
    haveInstruments = true;
    expect(value.is_array(), key, "an array", value);
    // An empty list would leave fillGeneralMidi without any instrument to fall back on.
    if (value.empty()) throw BankError{key, "no instruments"};
    if (value.size() > std::size_t(kPrograms))
      throw BankError{key, std::to_string(value.size()) + " instruments, at most 128 allowed"};
    for (std::size_t i = 0; i < value.size(); ++i) {
      const std::string at = indexed(key, i);
      const Json& item = value[i];
      expect(item.is_object(), at, "an object", item);
      BankInstrument instrument;
      bool named = false;
      // Json keeps object keys sorted, so the fields arrive in alphabetical order and not in that
      // of the text. Nothing in the loop may depend on another field having been read.
      for (const auto& [field, v] : item.items()) {
        const std::string fieldAt = join(at, field);
        if (field == "name") {
          instrument.name = readString(v, fieldAt);
          named = true;
        } else if (field == "patch") {
          instrument.patch = readPatch(v, fieldAt);
        } else if (field == "drums") {
          expect(v.is_boolean(), fieldAt, "true or false", v);
          // An explicit false is accepted and has the same effect as leaving the field out.
          if (v.get<bool>()) {
            if (bank.drums >= 0)
              throw BankError{fieldAt, "instruments[" + std::to_string(bank.drums) +
                                           "] already plays the drums"};
            bank.drums = int(i);
          }
        } else if (field == "drumNotes") {
          readDrumNotes(v, fieldAt, int(i), bank);
        } else if (field == "gm") {
          expect(v.is_array(), fieldAt, "an array of program numbers", v);
          for (std::size_t k = 0; k < v.size(); ++k) {
            const int program = readInteger(v[k], indexed(fieldAt, k), kPrograms - 1);
            // A reference to the table slot, so the check and the claim below act on the same
            // entry; a program repeated within one list is refused too.
            int& owner = listed[std::size_t(program)];
            if (owner >= 0)
              throw BankError{indexed(fieldAt, k), "program " + std::to_string(program) +
                                                       " is already played by instruments[" +
                                                       std::to_string(owner) + "]"};
            owner = int(i);
          }
        } else {
          throw BankError{fieldAt, "unknown field"};
        }
      }
      if (!named) throw BankError{join(at, "name"), "missing"};
      // Each pass appends exactly one instrument or throws, so it lands at index i, the number
      // already recorded in drums, drumNotes and listed.
      bank.instruments.push_back(std::move(instrument));
    }
  }
  if (!haveInstruments) throw BankError{"instruments", "missing"};
  // Runs last because it needs the final instrument count and all the drum assignments to choose a
  // melodic fallback.
  fillGeneralMidi(bank, listed);
}

OrderedJson patchJson(const Patch& patch) {
  OrderedJson out = OrderedJson::object();
  forEachPatchField(patch, [&out](int, const PatchFieldName& name, const std::uint8_t& b) {
    const std::string path = fieldPath(name);
    // Each field is walked from the root again: ordered JSON objects keep their members in a
    // vector, so an insertion can move nodes reached for an earlier field.
    OrderedJson* node = &out;
    std::size_t begin = 0;
    // Walks "a[1].b" as out["a"][1]["b"], creating the groups on the way.
    while (true) {
      // For "lfos[1].lfoRate" the first pass stops at 4 with the key "lfos", takes index 1 and
      // sets begin to 8, past "]."; the second finds no separator and stores the byte under
      // "lfoRate".
      const std::size_t end = path.find_first_of(".[", begin);
      const std::string key = path.substr(begin, end - begin);
      if (end == std::string::npos) {
        (*node)[key] = b;
        return;
      }
      node = &(*node)[key];
      if (path[end] == '[') {
        const std::size_t close = path.find(']', end);
        // Indexing a null node turns it into an array and pads it with nulls up to the index, so
        // no array has to be created beforehand.
        node = &(*node)[std::stoul(path.substr(end + 1, close - end - 1))];
        begin = close + 2;
      } else {
        begin = end + 1;
      }
    }
  });
  OrderedJson mods = OrderedJson::array();
  for (const ModEntry& m : patch.modulation) {
    // A destination without a name cannot be expressed in the JSON. The exception leaves through
    // bankToJson, so its callers must expect it.
    if (m.modDest >= patch::kDestinationCount)
      throw std::invalid_argument("modulation destination " + std::to_string(m.modDest) +
                                  " has no name");
    // Source numbers above 12 are written as "note" and come back as 12: a stored 17 changes its
    // number but still reads the note.
    mods.push_back({{"source", kSourceNames[std::min<std::size_t>(m.modSource, 12)]},
                    {"amount", m.modAmount},
                    {"dest", fieldPaths()[m.modDest]}});
  }
  out["modulation"] = mods;
  return out;
}

}  // namespace

// On failure `error` gets one line starting with fileName and `bank` keeps its old contents; on
// success `error` is not touched.
bool parseBank(const std::string& text, const std::string& fileName, Bank& bank,
               std::string& error) {
  Json root;
  try {
    root = Json::parse(text);
  } catch (const Json::parse_error& e) {
    // The library's message carries "line L, column C: reason"; keep that part.
    const std::string what = e.what();
    const std::size_t at = what.find("line ");
    error = fileName + ": " + (at == std::string::npos ? what : what.substr(at));
    return false;
  } catch (const Json::exception& e) {
    // A number too large for a double; the message follows the library's "[json.exception...] ".
    const std::string what = e.what();
    const std::size_t at = what.find("] ");
    error = fileName + ": " + (at == std::string::npos ? what : what.substr(at + 2));
    return false;
  }
  try {
    // Filled separately because readBank may throw halfway through, when only some of the
    // instruments are stored.
    Bank parsed;
    readBank(root, parsed);
    bank = std::move(parsed);
    return true;
  } catch (const BankError& e) {
    // Gives, for example, "bank.json: instruments[2].gm[0]: program 5 is already played by
    // instruments[0]".
    error = fileName + ": " + (e.path.empty() ? "" : e.path + ": ") + e.message;
    return false;
  }
}

bool loadBank(const std::string& path, Bank& bank, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot open";
    return false;
  }
  // The default-constructed second iterator marks the end of the stream. An empty file gives empty
  // text, which the parser then reports as a syntax error.
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  return parseBank(text, path, bank, error);
}

// The "gm" lists hold the resolved assignment, including programs that fillGeneralMidi filled in.
// If a bank listed only program 0, its instrument is written with all 128, and reading that back
// gives the same assignment with nothing left to fill.
std::string bankToJson(const Bank& bank) {
  OrderedJson root = OrderedJson::object();
  OrderedJson globals = OrderedJson::object();
  for (const GlobalField& f : kGlobalFields) {
    // Bytes beyond a short globalParams are left out, and readGlobals gives them their neutral
    // values when the text is read.
    if (std::size_t(f.at) < bank.globalParams.size())
      globals[f.name] = bank.globalParams[std::size_t(f.at)];
  }
  root["globals"] = globals;
  OrderedJson instruments = OrderedJson::array();
  for (std::size_t i = 0; i < bank.instruments.size(); ++i) {
    OrderedJson item = OrderedJson::object();
    item["name"] = bank.instruments[i].name;
    OrderedJson gm = OrderedJson::array();
    for (int p = 0; p < kPrograms; ++p)
      if (bank.generalMidi[std::size_t(p)] == int(i)) gm.push_back(p);
    item["gm"] = gm;
    if (bank.drums == int(i)) item["drums"] = true;
    OrderedJson drumNotes = OrderedJson::array();
    for (int n = 0; n < 128; ++n) {
      const DrumNote& d = bank.drumNotes[std::size_t(n)];
      // Two plain numbers form a JSON array, the [drum note, note played] pair that readDrumNotes
      // expects.
      if (d.instrument == int(i)) drumNotes.push_back({n, d.note});
    }
    if (!drumNotes.empty()) item["drumNotes"] = drumNotes;
    item["patch"] = patchJson(bank.instruments[i].patch);
    instruments.push_back(item);
  }
  root["instruments"] = instruments;
  // dump throws if an instrument name is not valid UTF-8.
  return root.dump(2) + "\n";
}

// The static is initialised once, even with concurrent first calls, and the reference stays valid
// until the program ends. If the built-in text fails to parse, the logic_error reaches the caller
// and the next call tries again.
const Bank& defaultBank() {
  static const Bank bank = [] {
    const std::string text(reinterpret_cast<const char*>(assets::default_json),
                           assets::default_json_size);
    Bank parsed;
    std::string error;
    if (!parseBank(text, "default.json", parsed, error)) throw std::logic_error(error);
    return parsed;
  }();
  return bank;
}

}  // namespace kqx
