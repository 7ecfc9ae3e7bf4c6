#include "synth/effects/compressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "dsp/finite.h"
#include "dsp/numeric.h"
#include "dsp/patch_layout.h"
#include "dsp/synth_constants.h"

namespace kqx {
namespace {

constexpr std::int32_t kOffBit = 4;
constexpr std::int32_t kDetectorMask = 3;  // bit 0 RMS, bit 1 independent sides
constexpr std::int32_t kRmsMask = kCompressorRmsWindow - 1;
constexpr std::int32_t kMaxLookAhead = kCompressorDelayFrames - 1;
constexpr float kPeakDecay = 0.99980003f;   // 0.9998 per frame: -60 dB in about 0.8 s
constexpr float kRmsScale = 0.0110485433f;  // 1/sqrt(8192): sum of squares to mean square root

// The root of a running sum in threshold units. Removing the square that leaves the window does
// not cancel the rounding of the one that entered it, so after a loud passage the sum can end a
// few units of its former last place below zero; the root then reads it as silence, not NaN.
inline float rmsLevel(float sum, float invThreshold) {
  return std::sqrt(std::max(sum, 0.0f)) * kRmsScale * invThreshold;
}

// Detectors: one level per side and frame into `levels`, in units of the threshold.
using DetectRoutine = void (*)(Compressor&, const float* x, float* levels, int n);

void detectPeakLinked(Compressor& c, const float* x, float* levels, int n) {
  const float invThreshold = c.invThreshold;
  float peak = c.peakLeft;
  for (int k = 0; k < n; ++k) {
    const float s = std::fabs((x[2 * k] + x[2 * k + 1]) * 0.5f);
    peak = peak * kPeakDecay + kDenormalOffset;
    if (s > peak) peak = s;
    levels[2 * k] = levels[2 * k + 1] = peak * invThreshold;
  }
  c.peakLeft = peak;
}

void detectRmsLinked(Compressor& c, const float* x, float* levels, int n) {
  const float invThreshold = c.invThreshold;
  float* window = c.rmsWindow;
  float sum = c.rmsSumLeft;
  std::int32_t pos = c.rmsPos;
  for (int k = 0; k < n; ++k) {
    // The offset goes into the mid sample, so silence still adds 2^-36 per frame.
    const float s = (x[2 * k] + x[2 * k + 1]) * 0.5f + kDenormalOffset;
    const float square = s * s;
    sum = sum - window[pos];
    sum = sum + square;
    window[pos] = square;
    levels[2 * k] = levels[2 * k + 1] = rmsLevel(sum, invThreshold);
    pos = (pos + 1) & kRmsMask;
  }
  c.rmsSumLeft = sum;
  c.rmsPos = pos;
}

void detectPeakIndependent(Compressor& c, const float* x, float* levels, int n) {
  const float invThreshold = c.invThreshold;
  float peakLeft = c.peakLeft;
  float peakRight = c.peakRight;
  for (int k = 0; k < n; ++k) {
    const float left = std::fabs(x[2 * k]);
    const float right = std::fabs(x[2 * k + 1]);
    peakLeft = peakLeft * kPeakDecay + kDenormalOffset;
    if (left > peakLeft) peakLeft = left;
    peakRight = peakRight * kPeakDecay + kDenormalOffset;
    if (right > peakRight) peakRight = right;
    levels[2 * k] = peakLeft * invThreshold;
    levels[2 * k + 1] = peakRight * invThreshold;
  }
  c.peakLeft = peakLeft;
  c.peakRight = peakRight;
}

void detectRmsIndependent(Compressor& c, const float* x, float* levels, int n) {
  const float invThreshold = c.invThreshold;
  float* window = c.rmsWindow;
  float sumLeft = c.rmsSumLeft;
  float sumRight = c.rmsSumRight;
  std::int32_t pos = c.rmsPos;
  for (int k = 0; k < n; ++k) {
    // Here the offset goes into the sum itself, once per frame and side, and is never removed.
    const float left = x[2 * k] * x[2 * k];
    const float right = x[2 * k + 1] * x[2 * k + 1];
    sumLeft = sumLeft - window[2 * pos] + kDenormalOffset;
    sumLeft = sumLeft + left;
    window[2 * pos] = left;
    sumRight = sumRight - window[2 * pos + 1] + kDenormalOffset;
    sumRight = sumRight + right;
    window[2 * pos + 1] = right;
    levels[2 * k] = rmsLevel(sumLeft, invThreshold);
    levels[2 * k + 1] = rmsLevel(sumRight, invThreshold);
    pos = (pos + 1) & kRmsMask;
  }
  c.rmsSumLeft = sumLeft;
  c.rmsSumRight = sumRight;
  c.rmsPos = pos;
}

// Indexed by mode AND 3.
constexpr DetectRoutine kDetect[4] = {detectPeakLinked, detectRmsLinked, detectPeakIndependent,
                                      detectRmsIndependent};

// Both sides (x and levels interleaved): the look-ahead line, the gain law and the smoother.
// The sides share the line position and nothing else, so they run in one loop, where the two
// smoothers' recursions overlap.
void applyGains(Compressor& c, float* x, const float* levels, int n) {
  float* line = c.delayLine;
  const float invThreshold = c.invThreshold;
  const float outGain = c.outGain;
  const float ratio = c.ratio;
  const float attack = c.attack;
  const float release = c.release;
  const std::int32_t lookAhead = c.lookAhead;
  float gains[2] = {c.gainLeft, c.gainRight};
  std::int32_t p = c.delayPos;
  for (int k = 0; k < n; ++k) {
    for (int side = 0; side < 2; ++side) {
      const float delayed = line[2 * p + side];
      line[2 * p + side] = x[2 * k + side] * invThreshold;
      const float level = levels[2 * k + side];
      // At or below the threshold 1; above it the output level tends to threshold / ratio.
      const float target = level < 1.0f ? 1.0f : 1.0f / (1.0f + (level - 1.0f) * ratio);
      const float coefficient = target < gains[side] ? attack : release;
      gains[side] = gains[side] + (target - gains[side]) * coefficient;
      x[2 * k + side] = delayed * outGain * gains[side];
    }
    // A line just shortened may leave p beyond its new end; the comparison sends it to 0.
    p = p + 1 > lookAhead ? 0 : p + 1;
  }
  c.delayPos = p;
  c.gainLeft = gains[0];
  c.gainRight = gains[1];
}

}  // namespace

void Compressor::reset() {
  std::memset(this, 0, sizeof *this);
  mode = 2;
}

void Compressor::clearState() {
  delayPos = 0;
  rmsPos = 0;
  gainLeft = gainRight = 1.0f;
  peakLeft = peakRight = 0.0f;
  rmsSumLeft = rmsSumRight = 0.0f;
  std::fill(std::begin(delayLine), std::end(delayLine), 0.0f);
  std::fill(std::begin(rmsWindow), std::end(rmsWindow), 0.0f);
}

bool Compressor::finite() const {
  return allFinite(gainLeft, gainRight, peakLeft, peakRight, rmsSumLeft, rmsSumRight);
}

void Compressor::set(const float* p) {
  // compMode 0 gives (-1 AND 5) = 5, which has the off bit; 1 is peak, 2 RMS; compStereo 1 adds
  // the independent-sides bit. Unsigned, so that no patch value can overflow the sum.
  const auto compMode = static_cast<std::uint32_t>(roundToInt(p[comp_field::kMode]));
  const auto compStereo = static_cast<std::uint32_t>(roundToInt(p[comp_field::kStereo]));
  mode = static_cast<std::int32_t>(((compMode - 1u) & 5u) + 2u * compStereo);
  if (mode != previousMode) {
    // The delay line and both positions carry on; only the detector and the gains start over.
    previousMode = mode;
    peakLeft = peakRight = 0.0f;
    rmsSumLeft = rmsSumRight = 0.0f;
    std::fill(std::begin(rmsWindow), std::end(rmsWindow), 0.0f);
    gainLeft = gainRight = 1.0f;
  }

  // Frames at 44100 Hz whatever the rate: 0.0227 ms per frame. Bytes of GlobalParams may reach
  // 255, beyond the line; the clamp keeps every position inside it.
  lookAhead = std::clamp(roundToInt(p[comp_field::kLookAhead] * 44.1f), 0, kMaxLookAhead);
  // 8 at compThreshold 128, 8/1024 at 0: ten octaves.
  const float threshold = 8.0f * std::exp2(10.0f * (p[comp_field::kThreshold] / 128.0f - 1.0f));
  invThreshold = 1.0f / threshold;
  // The line holds input / threshold; without auto gain the threshold comes back here.
  const float base = roundToInt(p[comp_field::kAutoGain]) != 0 ? 1.0f : threshold;
  outGain = base * std::exp2((p[comp_field::kOutGain] - 64.0f) / 16.0f);
  ratio = p[comp_field::kRatio] / 128.0f;
  attack = std::exp2(-12.0f * p[comp_field::kAttack] / 128.0f);
  release = std::exp2(-16.0f * p[comp_field::kRelease] / 128.0f);
}

bool Compressor::passesThrough() const {
  return (mode & kOffBit) != 0;
}

void Compressor::render(float* frames, int n, float* scratch) {
  if (passesThrough()) return;
  const DetectRoutine detect = kDetect[mode & kDetectorMask];
  for (int done = 0; done < n; done += kMaxBlockSize) {
    const int count = std::min(n - done, kMaxBlockSize);
    float* x = frames + 2 * done;
    // The detector reads the whole piece before the gain passes overwrite it.
    detect(*this, x, scratch, count);
    applyGains(*this, x, scratch, count);
  }
}

}  // namespace kqx
