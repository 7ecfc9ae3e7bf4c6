#include "synth/effects/mod_delay.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/numeric.h"
#include "dsp/patch_layout.h"
#include "dsp/synth_constants.h"

namespace kqx {
namespace {

// Phase step of the slowest rate is 2^-10 of this: about 0.0198 Hz at 44100 Hz.
constexpr float kLfoStepScale = 1973915.5f;

// Round to nearest even and keep the low 32 bits, so that an offset beyond a whole cycle (an
// unmodulated byte above 191) wraps like a phase instead of saturating.
std::uint32_t roundToPhase(float x) {
  if (!(std::abs(x) < 9.2e18f)) return 0;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::llrint(x)));
}

// Rises from 0 to 2^32 - 1 over the first half cycle and falls back over the second.
inline std::uint32_t triangle(std::uint32_t u) {
  return (u << 1) ^ (0u - (u >> 31));
}

// The ring state copied into locals for one render call.
struct Lines {
  float* left;
  float* right;
  std::uint32_t mask, w, delayLeft, delayRight, phase, step, offset, depth;
  float feedback, wet;

  explicit Lines(const ModDelay& d)
      : left(d.bufferLeft),
        right(d.bufferRight),
        mask(static_cast<std::uint32_t>(d.mask)),
        w(static_cast<std::uint32_t>(d.writePos) & mask),
        delayLeft(static_cast<std::uint32_t>(d.delayLeft)),
        delayRight(static_cast<std::uint32_t>(d.delayRight)),
        phase(d.lfoPhase),
        step(d.lfoStep),
        offset(d.phaseOffset),
        depth(d.depth),
        feedback(d.feedback),
        wet(d.wet) {}

  void storeInto(ModDelay& d) const {
    d.writePos = static_cast<std::int32_t>(w);
    d.lfoPhase = phase;
  }

  // Reads one side at r and r + 1 (ring positions, any value) with the fraction f towards r.
  float tap(const float* ring, std::uint32_t r, float f) const {
    const float a = ring[r & mask];
    const float b = ring[(r + 1) & mask];
    return a + (1.0f - f) * (b - a);
  }

  // Modulation of a phase in whole samples and the 23-bit fraction below them.
  void sweep(std::uint32_t u, std::uint32_t& whole, float& fraction) const {
    const std::uint64_t m = std::uint64_t{triangle(u)} * depth;
    whole = static_cast<std::uint32_t>(m >> 32);
    fraction = phaseFraction(static_cast<std::uint32_t>(m));
  }

  // One frame. Each side reads its ring before writing slot w, so a total delay of the whole
  // ring reads the sample the write is about to replace.
  void run(float inL, float inR, float dry, float& outL, float& outR) {
    std::uint32_t whole;
    float f;
    sweep(phase + offset, whole, f);
    // The right read sits one slot further back than the left for the same settings.
    const float tapR = tap(right, w - (delayRight + whole) - 1u, f);
    right[w] = inR + tapR * feedback;
    outR = tapR * wet + inR * dry;

    sweep(phase, whole, f);
    const float tapL = tap(left, w - (delayLeft + whole), f);
    left[w] = inL + tapL * feedback;
    outL = tapL * wet + inL * dry;

    phase += step;
    w = (w + 1u) & mask;
  }
};

}  // namespace

void ModDelay::assign(float* left, float* right, int ringMask) {
  bufferLeft = left;
  bufferRight = right;
  mask = ringMask;
}

void ModDelay::reset() {
  writePos = 0;
  lfoPhase = 0;
  std::fill(bufferLeft, bufferLeft + mask + 1, 0.0f);
  std::fill(bufferRight, bufferRight + mask + 1, 0.0f);
}

void ModDelay::set(const float* p, const RateConstants& rates) {
  wet = (p[delay_field::kAmount] - 64.0f) / 64.0f;
  dry = 1.0f - std::abs(wet);
  feedback = (p[delay_field::kFeedback] - 64.0f) / 64.0f;
  // The modulation may add up to 1023 samples, so the base delays share the rest of the ring.
  const auto span = static_cast<float>(mask - 1023);
  delayLeft = roundToInt(p[delay_field::kDelayLeft] * span / 128.0f);
  delayRight = roundToInt(p[delay_field::kDelayRight] * span / 128.0f);
  lfoStep = roundToUint(std::exp2(10.0f * (p[delay_field::kModRate] / 128.0f - 1.0f)) *
                        kLfoStepScale * rates.rateScale);
  depth = roundToUint(p[delay_field::kModDepth] / 128.0f * 1023.0f);
  // Twice a 31-bit rounding: (modPhase - 64)/128 of a cycle, 64 = in phase, 0 = half a cycle.
  phaseOffset = 2u * roundToPhase((p[delay_field::kModPhase] - 64.0f) / 128.0f * 2147483648.0f);
}

void ModDelay::renderChorus(float* frames, int n) {
  if (wet == 0.0f) return;
  Lines lines(*this);
  const float dryGain = dry;
  for (int k = 0; k < n; ++k) {
    lines.run(frames[2 * k] + kDenormalOffset, frames[2 * k + 1] + kDenormalOffset, dryGain,
              frames[2 * k], frames[2 * k + 1]);
  }
  lines.storeInto(*this);
}

void ModDelay::renderGlobal(const float* send, float* mainMix, int n) {
  if (wet == 0.0f) return;
  Lines lines(*this);
  for (int k = 0; k < n; ++k) {
    const float in = send[k] + kDenormalOffset;
    float outL, outR;
    // The send already holds the channels' direct sound in the main mix: no dry path here.
    lines.run(in, in, 0.0f, outL, outR);
    mainMix[2 * k] = mainMix[2 * k] + outL;
    mainMix[2 * k + 1] = mainMix[2 * k + 1] + outR;
  }
  lines.storeInto(*this);
}

}  // namespace kqx
