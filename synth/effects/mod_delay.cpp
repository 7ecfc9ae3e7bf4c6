#include "synth/effects/mod_delay.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "dsp/lanes.h"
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

#if defined(__SSE2__)
constexpr int kRegs = 8 / lanes::kPerReg;
using Frames = lanes::Lanes<kRegs>;
using Words = lanes::ULanes<kRegs>;
constexpr int kWidth = Frames::kWidth;

// One side's modulation over a chunk: whole samples and fraction per lane, the whole samples
// alike in every lane where `flat` (then also in flatWhole).
struct Sweep {
  Words whole;
  Frames fraction;
  std::uint32_t flatWhole;
  bool flat;
};

// Frames k .. k + kWidth - 1 of Lines side by side, lane j holding frame k + j, with run's
// arithmetic in run's order.
class LaneLines {
 public:
  explicit LaneLines(Lines& lines) : l_(lines) {
    std::uint32_t index[kWidth];
    for (int j = 0; j < kWidth; ++j) index[j] = static_cast<std::uint32_t>(j);
    iota_ = lanes::fromArray<kRegs>(index);
    steps_ = iota_ * l_.step;
    depth_ = lanes::splatWords<kRegs>(l_.depth);
    rise_ = iota_ * (2u * l_.step * l_.depth);
    ageShift_ = std::countl_zero(l_.mask);
  }

  // The lanes' products below are exact for a depth below 2^16 and the ages need a ring of a
  // power of two. Without modulation every chunk reads as far back as the first: run's check
  // is decided here once.
  bool usable() const {
    if (l_.depth >= 65536u || (l_.mask & (l_.mask + 1u)) != 0u) return false;
    return l_.depth != 0u ||
           ((l_.delayRight & l_.mask) >= kWidth && ((l_.delayLeft - 1u) & l_.mask) >= kWidth);
  }

  // false, with nothing done, where a read of the chunk would find a slot it writes.
  [[gnu::always_inline]] bool run(Frames inL, Frames inR, float dry, Frames& outL, Frames& outR) {
    const Sweep right = sweep(l_.phase + l_.offset);
    const Sweep left = sweep(l_.phase);
    // Each side reads from back + whole samples behind the written slot on, back being the
    // delay + 1 on the right; the r + 1 slot, one nearer, must be the written slot itself or
    // at least kWidth behind it.
    if (!clear(right, l_.delayRight) || !clear(left, l_.delayLeft - 1u)) return false;
    const Frames tapR = tap(l_.right, right, l_.delayRight + 1u);
    const Frames tapL = tap(l_.left, left, l_.delayLeft);
    write(l_.right, inR + tapR * l_.feedback);
    outR = tapR * l_.wet + inR * dry;
    write(l_.left, inL + tapL * l_.feedback);
    outL = tapL * l_.wet + inL * dry;

    l_.phase += static_cast<std::uint32_t>(kWidth) * l_.step;
    l_.w = (l_.w + static_cast<std::uint32_t>(kWidth)) & l_.mask;
    return true;
  }

 private:
  // Lines::sweep of the chunk's phases from u on. Within one half cycle the triangle moves by
  // 2 step a frame, so the products are m0 +- j (2 step depth) exactly, and while the first and
  // last agree on the whole samples, so do all between.
  [[gnu::always_inline]] Sweep sweep(std::uint32_t u) const {
    Sweep s;
    const std::uint64_t span = std::uint64_t{u & 0x7FFFFFFFu} + std::uint64_t{kWidth - 1} * l_.step;
    if (span < 0x80000000u) {
      const std::uint64_t first = std::uint64_t{triangle(u)} * l_.depth;
      const std::uint64_t last =
          std::uint64_t{triangle(u + static_cast<std::uint32_t>(kWidth - 1) * l_.step)} * l_.depth;
      if (first >> 32 == last >> 32) {
        s.flat = true;
        s.flatWhole = static_cast<std::uint32_t>(first >> 32);
        const Words low = lanes::splatWords<kRegs>(static_cast<std::uint32_t>(first));
        s.fraction = lanes::phaseFraction(u >> 31 == 0 ? low + rise_ : low - rise_);
        return s;
      }
    }
    // The 64-bit product from t's 16-bit halves: each partial product stays below 2^32.
    const Words phase = lanes::splatWords<kRegs>(u) + steps_;
    const Words t = (phase << 1) ^ lanes::signFill(phase);
    const Words high = (t >> 16) * depth_;
    const Words low = ((t << 16) >> 16) * depth_;
    s.flat = false;
    s.whole = (high + (low >> 16)) >> 16;
    s.fraction = lanes::phaseFraction((high << 16) + low);
    return s;
  }

  // Whether base + whole samples behind is the written slot or at least kWidth behind it, in
  // every lane: the ring position's low bits.
  [[gnu::always_inline]] bool clear(const Sweep& s, std::uint32_t base) const {
    if (s.flat) return ((base + s.flatWhole) & l_.mask) >= kWidth;
    const Words reach = s.whole + base;
    const Words age = (reach << ageShift_) >> ageShift_;
    return lanes::bits(age < lanes::splatWords<kRegs>(kWidth)) == 0u;
  }

  // Lines::tap per lane, reading from back + whole samples behind the written slot. Where the
  // whole samples are alike and the run does not wrap, the reads are two plain loads.
  [[gnu::always_inline]] Frames tap(const float* ring, const Sweep& s, std::uint32_t back) const {
    Frames a, b;
    if (s.flat) {
      const std::uint32_t first = (l_.w - (back + s.flatWhole)) & l_.mask;
      if (first + kWidth <= l_.mask) {
        a = lanes::fromArray<kRegs>(ring + first);
        b = lanes::fromArray<kRegs>(ring + first + 1);
        return a + (1.0f - s.fraction) * (b - a);
      }
    }
    std::uint32_t at[kWidth];
    if (s.flat) {
      for (int j = 0; j < kWidth; ++j) {
        at[j] = l_.w + static_cast<std::uint32_t>(j) - (back + s.flatWhole);
      }
    } else {
      lanes::toArray(lanes::splatWords<kRegs>(l_.w) + iota_ - (s.whole + back), at);
    }
    float x[kWidth], y[kWidth];
    for (int j = 0; j < kWidth; ++j) {
      x[j] = ring[at[j] & l_.mask];
      y[j] = ring[(at[j] + 1u) & l_.mask];
    }
    a = lanes::fromArray<kRegs>(x);
    b = lanes::fromArray<kRegs>(y);
    return a + (1.0f - s.fraction) * (b - a);
  }

  [[gnu::always_inline]] void write(float* ring, Frames v) const {
    if (l_.w + kWidth <= l_.mask + 1u) {
      lanes::toArray(v, ring + l_.w);
      return;
    }
    float x[kWidth];
    lanes::toArray(v, x);
    for (int j = 0; j < kWidth; ++j) ring[(l_.w + static_cast<std::uint32_t>(j)) & l_.mask] = x[j];
  }

  Lines& l_;
  Words iota_, steps_, depth_;
  Words rise_;  // j 2 step depth, the low words
  int ageShift_;
};
#endif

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
  int k = 0;
#if defined(__SSE2__)
  LaneLines chunks(lines);
  const int laneEnd = chunks.usable() ? n - kWidth : -1;
  for (; k <= laneEnd; k += kWidth) {
    float left[kWidth], right[kWidth];
    for (int j = 0; j < kWidth; ++j) {
      left[j] = frames[2 * (k + j)] + kDenormalOffset;
      right[j] = frames[2 * (k + j) + 1] + kDenormalOffset;
    }
    Frames outL, outR;
    if (chunks.run(lanes::fromArray<kRegs>(left), lanes::fromArray<kRegs>(right), dryGain, outL,
                   outR)) {
      for (int i = 0; i < kRegs; ++i) {
        lanes::Reg low, high;
        lanes::interleave(outL.r[i], outR.r[i], low, high);
        float* const at = frames + 2 * (k + lanes::kPerReg * i);
        lanes::regStore(at, low);
        lanes::regStore(at + lanes::kPerReg, high);
      }
      continue;
    }
    for (int j = 0; j < kWidth; ++j) {
      float* const at = frames + 2 * (k + j);
      lines.run(left[j], right[j], dryGain, at[0], at[1]);
    }
  }
#endif
  for (; k < n; ++k) {
    lines.run(frames[2 * k] + kDenormalOffset, frames[2 * k + 1] + kDenormalOffset, dryGain,
              frames[2 * k], frames[2 * k + 1]);
  }
  lines.storeInto(*this);
}

void ModDelay::renderGlobal(const float* send, float* mainMix, int n) {
  if (wet == 0.0f) return;
  Lines lines(*this);
  int k = 0;
  // The send already holds the channels' direct sound in the main mix: no dry path here.
#if defined(__SSE2__)
  LaneLines chunks(lines);
  const int laneEnd = chunks.usable() ? n - kWidth : -1;
  for (; k <= laneEnd; k += kWidth) {
    float in[kWidth];
    for (int j = 0; j < kWidth; ++j) in[j] = send[k + j] + kDenormalOffset;
    const Frames both = lanes::fromArray<kRegs>(in);
    Frames outL, outR;
    if (chunks.run(both, both, 0.0f, outL, outR)) {
      for (int i = 0; i < kRegs; ++i) {
        lanes::Reg low, high;
        lanes::interleave(outL.r[i], outR.r[i], low, high);
        float* const at = mainMix + 2 * (k + lanes::kPerReg * i);
        lanes::regStore(at, lanes::regAdd(lanes::regLoad(at), low));
        lanes::regStore(at + lanes::kPerReg,
                        lanes::regAdd(lanes::regLoad(at + lanes::kPerReg), high));
      }
      continue;
    }
    for (int j = 0; j < kWidth; ++j) {
      float outL1, outR1;
      lines.run(in[j], in[j], 0.0f, outL1, outR1);
      mainMix[2 * (k + j)] = mainMix[2 * (k + j)] + outL1;
      mainMix[2 * (k + j) + 1] = mainMix[2 * (k + j) + 1] + outR1;
    }
  }
#endif
  for (; k < n; ++k) {
    const float in = send[k] + kDenormalOffset;
    float outL, outR;
    lines.run(in, in, 0.0f, outL, outR);
    mainMix[2 * k] = mainMix[2 * k] + outL;
    mainMix[2 * k + 1] = mainMix[2 * k + 1] + outR;
  }
  lines.storeInto(*this);
}

}  // namespace kqx
