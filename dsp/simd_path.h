// Which build of the lane routines runs: SSE2, on every x86-64 processor, or AVX2 where the
// processor has it. Both give the same bits; AVX2 runs twice as many chains per instruction.
// The choice is made once, at the first use: the environment variable KQX_SIMD ("sse2" or
// "avx2") can ask for one, and a request the processor cannot honour falls back to SSE2.
#pragma once

namespace kqx {

enum class SimdPath { sse2, avx2 };

SimdPath simdPath();
// Switches the path for every Synth (tests compare the two). Returns false, and changes nothing,
// when this build or this processor has no such path.
bool setSimdPath(SimdPath path);
bool simdPathAvailable(SimdPath path);
const char* simdPathName(SimdPath path);

}  // namespace kqx
