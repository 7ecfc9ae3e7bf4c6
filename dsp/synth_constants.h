// Fixed sizes of the synthesizer. Nothing here is configurable: the instance and every buffer
// inside it are sized once from these values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/patch_layout.h"

namespace kqx {

inline constexpr int kVoiceCount = 64;
inline constexpr int kChannelCount = 16;
inline constexpr int kSpeechChannel = 15;
// Frames; bounds the rate SynthInit accepts (<= 96000 Hz).
inline constexpr int kMaxBlockSize = 280;
inline constexpr int kDefaultSampleRate = 44100;

inline constexpr int kProgramCount = 128;
inline constexpr int kSpeechTextSlots = 256;

inline constexpr int kChannelDelayLength = 2048;
inline constexpr int kGlobalDelayLength = 32768;

// EventBuffer: channel messages with running status, ended by 0xFD.
inline constexpr int kEventBufferSize = 5072;
inline constexpr std::uint8_t kEventEnd = 0xFD;
inline constexpr std::uint8_t kEventReset = 0xFF;

// Added to signals and removed at fixed points to keep them out of the subnormal range.
inline constexpr float kDenormalOffset = 3.814697265625e-06f;  // 2^-18

}  // namespace kqx
