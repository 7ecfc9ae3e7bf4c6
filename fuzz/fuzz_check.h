// What the render targets share: the checks that end a run (an abort, so that libFuzzer keeps
// the input) and the frame sizes their inputs choose from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kqx::fuzz {

// Frames per call picked by a nibble of the input: 1, odd counts, the synthesizer's block of
// 128 and its neighbours, and counts of several blocks.
inline constexpr std::array<int, 16> kPullFrames = {1,   2,   3,   7,   31,  64,  100, 127,
                                                    128, 129, 255, 256, 257, 441, 512, 1000};

// Reads `bytes` little-endian bytes at `p`.
std::uint32_t readLe(const std::uint8_t* p, int bytes);

// Prints "<target>: <what> (a, b)" and aborts.
[[noreturn]] void fail(const char* target, const char* what, long long a = 0, long long b = 0);

// Aborts when one of `count` samples is NaN or infinite; `frame` places them in the run.
void requireFinite(const char* target, const float* samples, std::size_t count, std::int64_t frame);

}  // namespace kqx::fuzz
