#include "synth/effects/reverb.h"

#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "dsp/finite.h"
#include "dsp/lanes.h"
#include "dsp/patch_layout.h"
#include "dsp/synth_constants.h"
#include "dsp/underflow.h"

namespace kqx {
namespace {

// Decay bases at e = 1 (reverbTime 63 at 44100 Hz): combs 1..4, all-passes 1..2.
constexpr float kBases[6] = {0.9663846f,  0.9581864f, 0.9537839f,
                             0.95093316f, 0.9942601f, 0.9980447f};

// log2 and exp2 evaluated in double and rounded once to single precision: the float routines of
// the C library are not correctly rounded, and the compiler's folding of constants is, so the
// gains would otherwise change with the optimisation level.
float log2Single(float x) {
  return static_cast<float>(std::log2(static_cast<double>(x)));
}
float exp2Single(float x) {
  return static_cast<float>(std::exp2(static_cast<double>(x)));
}

inline std::int32_t advance(std::int32_t pos, int length) {
  return pos + 1 == length ? 0 : pos + 1;
}

// input is +x for combs 1 and 3 and -x for combs 2 and 4; ring[pos]*g - x is ring[pos]*g + (-x).
// a * b; with kComputed, notes in `underflow` whether the product underflowed.
template <bool kComputed>
inline float mul(float a, float b, bool& underflow) {
  if constexpr (kComputed) return multiplyNotingUnderflow(a, b, underflow);
  return a * b;
}

template <bool kComputed, int kLength>
inline float comb(float (&ring)[kLength], std::int32_t& pos, float& state, float gain, float input,
                  float damping, bool& underflow) {
  const float v = mul<kComputed>(ring[pos], gain, underflow) + input;
  state = state + mul<kComputed>(v - state, damping, underflow);
  ring[pos] = state;
  pos = advance(pos, kLength);
  return state;
}

template <bool kComputed, int kLength>
inline float allPass(float (&ring)[kLength], std::int32_t& pos, float gain, float input,
                     bool& underflow) {
  const float d = ring[pos];
  const float w = input + mul<kComputed>(gain, d, underflow);
  ring[pos] = w;
  pos = advance(pos, kLength);
  return d - mul<kComputed>(gain, w, underflow);
}

// The n ring slots from pos on, wrapping at the ring's end: f(slot, i) for sample i, in two
// contiguous runs. Returns the position after them.
template <typename F>
inline std::int32_t forSlots(std::int32_t pos, int length, int n, F f) {
  const int first = n < length - pos ? n : length - pos;
  for (int i = 0; i < first; ++i) f(pos + i, i);
  for (int i = first; i < n; ++i) f(i - first, i);
  return n < length - pos ? pos + n : n - first;
}

// An all-pass over n samples in place, in sample order.
inline void allPassRun(float* ring, int length, std::int32_t& pos, float gain, float* x, int n) {
  pos = forSlots(pos, length, n, [&](int slot, int i) {
    const float d = ring[slot];
    const float w = x[i] + gain * d;
    ring[slot] = w;
    x[i] = d - gain * w;
  });
}

}  // namespace

void Reverb::reset() {
  std::memset(static_cast<void*>(this), 0, sizeof *this);
}

void Reverb::set(const float* p, const RateConstants& rates) {
  const float srf = rates.rateScale;
  const float q = 64.0f / (p[reverb_field::kTime] + 1.0f);
  const float e = q * q * srf;
  for (int i = 0; i < 6; ++i) gains[i] = exp2Single(e * log2Single(kBases[i]));
  damping = p[reverb_field::kHighCut] / 128.0f * srf;
  inputGain = p[reverb_field::kVolume] / 128.0f;
  const float c = p[reverb_field::kLowCut] / 128.0f;
  lowCutCoefficient = c * c * c * c * srf;
}

void Reverb::clearTail() {
  constexpr std::size_t kTail = offsetof(Reverb, positions);
  std::memset(reinterpret_cast<char*>(this) + kTail, 0, sizeof *this - kTail);
}

bool Reverb::finite() const {
  bool finite = allFinite(lowCutStates[0], lowCutStates[1]);
  for (const float s : combStates) finite = finite && allFinite(s);
  return finite;
}

template <bool kComputed>
void Reverb::renderBlock(const float* send, float* mainMix, int n) {
  // Only this block's own arithmetic may trigger the reset, not an underflow earlier in the
  // block render; the caller restores its own flags afterwards. Reading the flag costs less
  // than the computed decision, which gives the same answer.
  static_assert(kComputed || KQX_FP_FLAGS);
#if KQX_FP_FLAGS
  if constexpr (!kComputed) std::feclearexcept(FE_UNDERFLOW);
#endif
  bool underflow = false;
  const float g1 = gains[0], g2 = gains[1], g3 = gains[2], g4 = gains[3];
  const float a1 = gains[4], a2 = gains[5];
  const float gain = inputGain, d = damping, lc = lowCutCoefficient;
  std::int32_t p[12];
  float s[8];
  std::memcpy(p, positions, sizeof p);
  std::memcpy(s, combStates, sizeof s);
  float lowLeft = lowCutStates[0];
  float lowRight = lowCutStates[1];

  for (int i = 0; i < n; ++i) {
    const float x = mul<kComputed>(send[i], gain, underflow) + kDenormalOffset;

    // The sum is taken in comb order; combs 2 and 4 are fed the negated input.
    float sum = comb<kComputed>(leftComb1, p[0], s[0], g1, x, d, underflow);
    sum = sum + comb<kComputed>(leftComb2, p[1], s[1], g2, -x, d, underflow);
    sum = sum + comb<kComputed>(leftComb3, p[2], s[2], g3, x, d, underflow);
    sum = sum + comb<kComputed>(leftComb4, p[3], s[3], g4, -x, d, underflow);
    float y = allPass<kComputed>(leftAllPass1, p[4], a1, sum, underflow);
    y = allPass<kComputed>(leftAllPass2, p[5], a2, y, underflow);
    lowLeft = lowLeft + mul<kComputed>(y - lowLeft, lc, underflow);
    mainMix[2 * i] += y - lowLeft;

    sum = comb<kComputed>(rightComb1, p[6], s[4], g1, x, d, underflow);
    sum = sum + comb<kComputed>(rightComb2, p[7], s[5], g2, -x, d, underflow);
    sum = sum + comb<kComputed>(rightComb3, p[8], s[6], g3, x, d, underflow);
    sum = sum + comb<kComputed>(rightComb4, p[9], s[7], g4, -x, d, underflow);
    y = allPass<kComputed>(rightAllPass1, p[10], a1, sum, underflow);
    y = allPass<kComputed>(rightAllPass2, p[11], a2, y, underflow);
    lowRight = lowRight + mul<kComputed>(y - lowRight, lc, underflow);
    mainMix[2 * i + 1] += y - lowRight;
  }

  std::memcpy(positions, p, sizeof p);
  std::memcpy(combStates, s, sizeof s);
  lowCutStates[0] = lowLeft;
  lowCutStates[1] = lowRight;

  // A tail that reached the subnormal range is dropped rather than left to crawl there slowly.
#if KQX_FP_FLAGS
  if constexpr (!kComputed) underflow = std::fetestexcept(FE_UNDERFLOW) != 0;
#endif
  if (underflow) clearTail();
}

#if defined(__SSE2__)
void Reverb::renderChunk(const float* send, float* mainMix, int n) {
  constexpr int kRegs = 8 / lanes::kPerReg;
  using Combs = lanes::Lanes<kRegs>;
  float* const rings[8] = {leftComb1,  leftComb2,  leftComb3,  leftComb4,
                           rightComb1, rightComb2, rightComb3, rightComb4};
  constexpr int kLengths[8] = {kReverbLeftLengths[0],  kReverbLeftLengths[1],
                               kReverbLeftLengths[2],  kReverbLeftLengths[3],
                               kReverbRightLengths[0], kReverbRightLengths[1],
                               kReverbRightLengths[2], kReverbRightLengths[3]};
  constexpr int kPositions[8] = {0, 1, 2, 3, 6, 7, 8, 9};

  float x[kChunk], negated[kChunk];
  for (int i = 0; i < n; ++i) {
    x[i] = send[i] * inputGain + kDenormalOffset;
    negated[i] = -x[i];
  }

  // What each comb adds to its state: the ring's sample times the gain plus the input, negated
  // for combs 2 and 4. The rings are longer than a chunk, so this reads no slot the chunk writes.
  float v[8][kChunk];
  float* rows[8];
  for (int c = 0; c < 8; ++c) {
    rows[c] = v[c];
    const float g = gains[c % 4];
    const float* const input = c % 2 == 0 ? x : negated;
    float* const row = v[c];
    const float* const ring = rings[c];
    forSlots(positions[kPositions[c]], kLengths[c], n,
             [&](int slot, int i) { row[i] = ring[slot] * g + input[i]; });
  }

  // The eight low-pass states side by side, four samples at a time as columns.
  Combs state = lanes::fromArray<kRegs>(combStates);
  const Combs d = lanes::splat<kRegs>(damping);
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    Combs in[4];
    lanes::loadColumns(rows, k, in);
    for (int t = 0; t < 4; ++t) in[t] = state = state + (in[t] - state) * d;
    lanes::storeColumns(rows, k, in);
  }
  for (; k < n; ++k) {
    state = state + (lanes::gatherSample<kRegs>(rows, k) - state) * d;
    float column[8];
    lanes::toArray(state, column);
    for (int c = 0; c < 8; ++c) v[c][k] = column[c];
  }
  lanes::toArray(state, combStates);

  for (int c = 0; c < 8; ++c) {
    float* const ring = rings[c];
    const float* const row = v[c];
    std::int32_t& pos = positions[kPositions[c]];
    pos = forSlots(pos, kLengths[c], n, [&](int slot, int i) { ring[slot] = row[i]; });
  }

  // Per side: the combs summed in order and the all-passes; then both low cuts into the mix, side
  // by side so that their recursions overlap.
  float left[kChunk], right[kChunk];
  for (int i = 0; i < n; ++i) {
    left[i] = v[0][i] + v[1][i] + v[2][i] + v[3][i];
    right[i] = v[4][i] + v[5][i] + v[6][i] + v[7][i];
  }
  allPassRun(leftAllPass1, kReverbLeftLengths[4], positions[4], gains[4], left, n);
  allPassRun(leftAllPass2, kReverbLeftLengths[5], positions[5], gains[5], left, n);
  allPassRun(rightAllPass1, kReverbRightLengths[4], positions[10], gains[4], right, n);
  allPassRun(rightAllPass2, kReverbRightLengths[5], positions[11], gains[5], right, n);
  float lowLeft = lowCutStates[0], lowRight = lowCutStates[1];
  const float lc = lowCutCoefficient;
  for (int i = 0; i < n; ++i) {
    lowLeft = lowLeft + (left[i] - lowLeft) * lc;
    lowRight = lowRight + (right[i] - lowRight) * lc;
    mainMix[2 * i] += left[i] - lowLeft;
    mainMix[2 * i + 1] += right[i] - lowRight;
  }
  lowCutStates[0] = lowLeft;
  lowCutStates[1] = lowRight;
}
#endif

void Reverb::render(const float* send, float* mainMix, int n) {
#if KQX_FP_FLAGS && defined(__SSE2__)
  // Only this block's own arithmetic may trigger the reset, as in renderBlock.
  std::feclearexcept(FE_UNDERFLOW);
  for (int at = 0; at < n; at += kChunk) {
    renderChunk(send + at, mainMix + 2 * at, n - at < kChunk ? n - at : kChunk);
  }
  if (std::fetestexcept(FE_UNDERFLOW) != 0) clearTail();
#elif KQX_FP_FLAGS
  renderBlock<false>(send, mainMix, n);
#else
  renderBlock<true>(send, mainMix, n);
#endif
}

void Reverb::renderComputingUnderflow(const float* send, float* mainMix, int n) {
  renderBlock<true>(send, mainMix, n);
}

}  // namespace kqx
