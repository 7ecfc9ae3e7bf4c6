// The byte layouts of a patch and of the GlobalParams block, and the modulation destinations: the
// one place that says which byte is which. Everything that reads or writes those bytes (engine,
// module writer, bank, tests) names them from here.
#pragma once

namespace kqx {

// Fields inside a group, counted from the group's first byte. kSize is the group's length, which
// is also the stride between the copies of a repeated group.
namespace osc_field {
inline constexpr int kMode = 0, kRingMod = 1, kTranspose = 2, kDetune = 3, kShape = 4, kLevel = 5;
inline constexpr int kSize = 6;
}  // namespace osc_field

namespace filter_field {
inline constexpr int kMode = 0, kCutoff = 1, kResonance = 2;
inline constexpr int kSize = 3;
}  // namespace filter_field

// The voice's and the channel's distortion.
namespace dist_field {
inline constexpr int kMode = 0, kInGain = 1, kParam1 = 2, kParam2 = 3;
inline constexpr int kSize = 4;
}  // namespace dist_field

namespace env_field {
inline constexpr int kAttack = 0, kDecay = 1, kSustain = 2, kSustainSlope = 3, kRelease = 4,
                     kAmount = 5;
inline constexpr int kSize = 6;
}  // namespace env_field

namespace lfo_field {
inline constexpr int kMode = 0, kKeyRestart = 1, kOneShot = 2, kRate = 3, kStartPhase = 4,
                     kPolarity = 5, kAmount = 6;
inline constexpr int kSize = 7;
}  // namespace lfo_field

// A modulated delay: the channel's chorus and the global delay share it.
namespace delay_field {
inline constexpr int kAmount = 0, kFeedback = 1, kDelayLeft = 2, kDelayRight = 3, kModRate = 4,
                     kModDepth = 5, kModPhase = 6;
inline constexpr int kSize = 7;
}  // namespace delay_field

// The channel's compressor and the master compressor.
namespace comp_field {
inline constexpr int kMode = 0, kStereo = 1, kAutoGain = 2, kLookAhead = 3, kThreshold = 4,
                     kRatio = 5, kAttack = 6, kRelease = 7, kOutGain = 8;
inline constexpr int kSize = 9;
}  // namespace comp_field

namespace reverb_field {
inline constexpr int kTime = 0, kHighCut = 1, kLowCut = 2, kVolume = 3;
inline constexpr int kSize = 4;
}  // namespace reverb_field

// One modulation entry; entry k starts at patch::kModEntries + k * kSize.
namespace mod_field {
inline constexpr int kSource = 0, kAmount = 1, kDest = 2;
inline constexpr int kSize = 3;
}  // namespace mod_field

// Patch bytes. 0..58 form the voice set and 59..87 the channel set; these 88 are the modulation
// destinations. The polyphony byte and the entry count are read raw.
namespace patch {

inline constexpr int kPan = 0;
inline constexpr int kTranspose = 1;

inline constexpr int kOscillators = 2;
inline constexpr int kOscillatorCount = 3;
inline constexpr int kFilters = kOscillators + kOscillatorCount * osc_field::kSize;
inline constexpr int kFilterCount = 2;
inline constexpr int kFilterRouting = kFilters + kFilterCount * filter_field::kSize;
inline constexpr int kFilterBalance = kFilterRouting + 1;
inline constexpr int kVoiceDistortion = kFilterBalance + 1;
inline constexpr int kEnvelopes = kVoiceDistortion + dist_field::kSize;
inline constexpr int kEnvelopeCount = 2;
inline constexpr int kLfos = kEnvelopes + kEnvelopeCount * env_field::kSize;
inline constexpr int kLfoCount = 2;
inline constexpr int kRestartMode = kLfos + kLfoCount * lfo_field::kSize;

inline constexpr int kChannelVolume = kRestartMode + 1;
inline constexpr int kBusAReturn = kChannelVolume + 1;
inline constexpr int kBusBReturn = kBusAReturn + 1;
inline constexpr int kBusASend = kBusBReturn + 1;
inline constexpr int kBusBSend = kBusASend + 1;
inline constexpr int kReverbSend = kBusBSend + 1;
inline constexpr int kDelaySend = kReverbSend + 1;
inline constexpr int kEffectOrder = kDelaySend + 1;
inline constexpr int kBoost = kEffectOrder + 1;
inline constexpr int kChannelDistortion = kBoost + 1;
inline constexpr int kChorus = kChannelDistortion + dist_field::kSize;
inline constexpr int kCompressor = kChorus + delay_field::kSize;

inline constexpr int kPolyphony = kCompressor + comp_field::kSize;
inline constexpr int kModCount = kPolyphony + 1;
inline constexpr int kModEntries = kModCount + 1;  // a patch is kModEntries + 3 * modCount bytes

inline constexpr int kFirstVoiceParam = kPan;
inline constexpr int kVoiceParamCount = kChannelVolume - kFirstVoiceParam;
inline constexpr int kFirstChannelParam = kChannelVolume;
inline constexpr int kChannelParamCount = kPolyphony - kFirstChannelParam;
inline constexpr int kDestinationCount = kVoiceParamCount + kChannelParamCount;
inline constexpr int kParamCount = kPolyphony + 1;  // the stored parameter bytes, modCount aside

constexpr int oscillator(int i) {
  return kOscillators + i * osc_field::kSize;
}
constexpr int filter(int i) {
  return kFilters + i * filter_field::kSize;
}
constexpr int envelope(int i) {
  return kEnvelopes + i * env_field::kSize;
}
constexpr int lfo(int i) {
  return kLfos + i * lfo_field::kSize;
}

// Position of a channel-set byte inside ChannelParams.
constexpr int inChannelSet(int byte) {
  return byte - kFirstChannelParam;
}

static_assert(kFilters == 20 && kEnvelopes == 32 && kLfos == 44 && kChannelDistortion == 68 &&
              kChorus == 72 && kCompressor == 79);
static_assert(kVoiceParamCount == 59 && kChannelParamCount == 29);
static_assert(kDestinationCount == 88 && kPolyphony == 88);
static_assert(kParamCount == 89 && kModCount == 89 && kModEntries == 90);

}  // namespace patch

// GlobalParams bytes.
namespace globals {

inline constexpr int kReverb = 0;
inline constexpr int kDelay = kReverb + reverb_field::kSize;
inline constexpr int kLowCut = kDelay + delay_field::kSize;
inline constexpr int kHighCut = kLowCut + 1;
inline constexpr int kCompressor = kHighCut + 1;
inline constexpr int kSize = kCompressor + comp_field::kSize;

// Every byte by its own name.
inline constexpr int kReverbTime = kReverb + reverb_field::kTime;
inline constexpr int kReverbHighCut = kReverb + reverb_field::kHighCut;
inline constexpr int kReverbLowCut = kReverb + reverb_field::kLowCut;
inline constexpr int kReverbVolume = kReverb + reverb_field::kVolume;
inline constexpr int kDelayAmount = kDelay + delay_field::kAmount;
inline constexpr int kDelayFeedback = kDelay + delay_field::kFeedback;
inline constexpr int kDelayLeft = kDelay + delay_field::kDelayLeft;
inline constexpr int kDelayRight = kDelay + delay_field::kDelayRight;
inline constexpr int kDelayModRate = kDelay + delay_field::kModRate;
inline constexpr int kDelayModDepth = kDelay + delay_field::kModDepth;
inline constexpr int kDelayModPhase = kDelay + delay_field::kModPhase;
inline constexpr int kCompMode = kCompressor + comp_field::kMode;
inline constexpr int kCompStereo = kCompressor + comp_field::kStereo;
inline constexpr int kCompAutoGain = kCompressor + comp_field::kAutoGain;
inline constexpr int kCompLookAhead = kCompressor + comp_field::kLookAhead;
inline constexpr int kCompThreshold = kCompressor + comp_field::kThreshold;
inline constexpr int kCompRatio = kCompressor + comp_field::kRatio;
inline constexpr int kCompAttack = kCompressor + comp_field::kAttack;
inline constexpr int kCompRelease = kCompressor + comp_field::kRelease;
inline constexpr int kCompOutGain = kCompressor + comp_field::kOutGain;

static_assert(kDelay == 4 && kLowCut == 11 && kCompressor == 13);
static_assert(kSize == 22);

}  // namespace globals

// The sizes under the names the rest of the engine has always used.
inline constexpr int kVoiceParamCount = patch::kVoiceParamCount;
inline constexpr int kChannelParamCount = patch::kChannelParamCount;
inline constexpr int kPatchPolyphonyIndex = patch::kPolyphony;
inline constexpr int kPatchModCountIndex = patch::kModCount;
inline constexpr int kPatchHeaderSize = patch::kModEntries;
inline constexpr int kGlobalParamsSize = globals::kSize;

}  // namespace kqx
