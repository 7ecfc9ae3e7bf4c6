// Which build of the lane routines runs: SSE2, on every x86-64 processor, AVX2, or AVX-512F,
// the widest the processor has. All give the same bits; each runs twice as many chains per
// instruction as the one before. The choice is made once, at the first use: the environment
// variable KQX_SIMD ("sse2", "avx2" or "avx512") can ask for one, and a request the processor
// cannot honour gets the default.
#pragma once

namespace kqx {

enum class SimdPath { sse2, avx2, avx512 };

SimdPath simdPath();
// Switches the path for every Synth (tests compare them). Returns false, and changes nothing,
// when this build or this processor has no such path.
bool setSimdPath(SimdPath path);
bool simdPathAvailable(SimdPath path);
const char* simdPathName(SimdPath path);

}  // namespace kqx
