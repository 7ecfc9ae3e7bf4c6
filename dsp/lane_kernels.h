// The routines that run chains side by side in SIMD lanes, built three times: for SSE2 (four
// lanes to a register, every x86-64 processor), for AVX2 (eight) and for AVX-512F (sixteen). All
// compute exactly what the single chain computes; simd_path.h chooses which one runs.
#pragma once

namespace kqx {

struct DcChain;
struct FilterJob;
struct WaveJob;
struct VoiceBlock;
struct LevelMeter;

// Up to four registers of lanes run together, so that independent chains hide each other's
// latency: sixteen chains with SSE2, thirty-two with AVX2, all sixty-four voices with AVX-512. A
// noise oscillator keeps more of its state in registers, and two registers of them are the most
// that run without spilling.
#define KQX_LANE_KERNELS                                                                           \
  /* Two to kMaxLanes DC chains (as renderDcChains takes them) side by side; with `then`, */       \
  /* each followed by its second filter. */                                                        \
  void renderDcLanes(const DcChain* chains, const DcChain* then, int used, int count, int stride,  \
                     float coefficient);                                                           \
  /* Two to kMaxLanes filters of one mode 1..7 side by side, as renderFilterBatch groups them; */  \
  /* mode 0: of several state-variable modes (1..5); 6 and 7 each take both ladder modes. */       \
  void renderFilterLanes(int mode, const FilterJob* const* jobs, int used, int count);             \
  /* One sine, FM sine, tri-saw or pulse oscillator (wave as oscillator_waves.h numbers them), */  \
  /* its samples side by side; n samples, writes the job's phase back. */                          \
  void renderOscillatorAlong(int wave, bool ring, WaveJob& job, int n);                            \
  /* Two to kMaxNoiseLanes noise oscillators with one ring flag side by side, n samples; writes */ \
  /* each job's seed and filter state back. */                                                     \
  void renderNoiseLanes(bool ring, WaveJob* jobs, int used, int n);                                \
  /* Two to kMaxLanes voices' DC filters and amplitude ramps side by side: each voice buffer */    \
  /* filtered and scaled in place as finish does it before the pan; writes each voice's amp */     \
  /* and DC filter state back. */                                                                  \
  void renderDcRampLanes(const VoiceBlock* blocks, int used, int n, float coefficient);            \
  /* addToChannel's pan and sum for a voice buffer already scaled by its ramp. */                  \
  void panIntoChannel(const float* voice, float* channel, float left, float right, int n);         \
  /* One to kMaxLanes / 2 level meters side by side, as updateLevelMeters groups them. */          \
  void updateMeterLanes(LevelMeter* const* meters, const float* const* frames, int used, int n);

namespace sse2 {
inline constexpr int kMaxLanes = 16;
inline constexpr int kMaxNoiseLanes = 8;
KQX_LANE_KERNELS
}  // namespace sse2

namespace avx2 {
inline constexpr int kMaxLanes = 32;
inline constexpr int kMaxNoiseLanes = 16;
KQX_LANE_KERNELS
}  // namespace avx2

namespace avx512 {
inline constexpr int kMaxLanes = 64;
inline constexpr int kMaxNoiseLanes = 32;
KQX_LANE_KERNELS
}  // namespace avx512

#undef KQX_LANE_KERNELS

// The most that any path runs together, for arrays that hold a group.
inline constexpr int kMaxLanesOfAnyPath = avx512::kMaxLanes;
inline constexpr int kMaxNoiseLanesOfAnyPath = avx512::kMaxNoiseLanes;

// kMaxLanes and kMaxNoiseLanes of the path in use (simd_path.h).
int maxLanesOnPath();
int maxNoiseLanesOnPath();

}  // namespace kqx
