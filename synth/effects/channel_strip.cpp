#include "synth/effects/channel_strip.h"

#include <algorithm>
#include <cstring>

#include "dsp/finite.h"
#include "dsp/numeric.h"
#include "dsp/patch_layout.h"

namespace kqx {

namespace {

// A gain counts as zero only when all its bits are zero, so -0.0 still runs its loop.
bool nonZero(float gain) {
  return floatBits(gain) != 0;
}

// to += from * gain, both stereo.
void addScaled(float* to, const float* from, int n, float gain) {
  for (int i = 0; i < 2 * n; ++i) to[i] = to[i] + from[i] * gain;
}

// The two sides summed (not averaged) into a mono send.
void addSides(float* send, const float* channel, int n, float gain) {
  for (int k = 0; k < n; ++k) send[k] = send[k] + (channel[2 * k] + channel[2 * k + 1]) * gain;
}

}  // namespace

void ChannelStrip::reset() {
  distortion.reset();
  chorus.reset();
  compressor.reset();
  inputDc.reset();
  postDc.reset();
  // The resets above discard settings as well as signal state, so the next set must run in full
  // even when its parameters are unchanged.
  appliedValid = 0;
}

void ChannelStrip::resetStates() {
  inputDc.reset();
  compressor.clearState();
  boost.reset();
  distortion.reset();
  postDc.reset();
  chorus.reset();
}

void ChannelStrip::set(const float* p, const RateConstants& rates) {
  // The comparison is on bits, not values: going from 0.0 to -0.0 counts as a change, while an
  // unchanged NaN does not.
  if (appliedValid != 0 && sameBits(p, applied, kChannelParamCount) &&
      std::memcmp(&appliedRates, &rates, sizeof rates) == 0) {
    return;
  }
  std::copy_n(p, kChannelParamCount, applied);
  appliedRates = rates;
  appliedValid = 1;
  const auto at = [p](int byte) { return p[patch::inChannelSet(byte)]; };
  // A volume of 128 gives 0.6, and 64 gives 0.3.
  const float v = at(patch::kChannelVolume) / 128.0f * 0.6f;
  mainGain = v;
  busAReturnGain = at(patch::kBusAReturn) / 128.0f;
  busBReturnGain = at(patch::kBusBReturn) / 128.0f;
  busASendGain = at(patch::kBusASend) / 128.0f * 0.6f;
  busBSendGain = at(patch::kBusBSend) / 128.0f * 0.6f;
  // The reverb and delay sends follow the channel volume: a send of 128 at volume 64 gives 0.6 *
  // 0.3 = 0.18. The bus sends leave v out, so lowering the volume does not quieten them.
  reverbSendGain = at(patch::kReverbSend) / 128.0f * 0.6f * v;
  delaySendGain = at(patch::kDelaySend) / 128.0f * 0.6f * v;
  effectOrder = roundToInt(at(patch::kEffectOrder));
  const float* d = &p[patch::inChannelSet(patch::kChannelDistortion)];
  distortion.set(d[dist_field::kMode], d[dist_field::kInGain], d[dist_field::kParam1],
                 d[dist_field::kParam2], rates);
  chorus.set(&p[patch::inChannelSet(patch::kChorus)], rates);
  compressor.set(&p[patch::inChannelSet(patch::kCompressor)]);
  boost.set(at(patch::kBoost), rates);
}

void ChannelStrip::render(float* channel, int n, const StripBuffers& buffers,
                          const RateConstants& rates) {
  renderReturns(channel, n, buffers);
  inputDc.renderStereo(channel, channel, n, rates.dcCoefficient);
  const bool middleFinite = renderMiddle(channel, n, buffers);
  postDc.renderStereo(channel, channel, n, rates.dcCoefficient);
  renderLate(channel, n, middleFinite);
  renderSends(channel, n, buffers);
}

void ChannelStrip::renderReturns(float* channel, int n, const StripBuffers& buffers) const {
  if (nonZero(busAReturnGain)) addScaled(channel, buffers.busA, n, busAReturnGain);
  if (nonZero(busBReturnGain)) addScaled(channel, buffers.busB, n, busBReturnGain);
}

// Compressor, bass boost, then up to the post-distortion DC filter: the distortion in order 0,
// the chorus and the distortion in order 1.
bool ChannelStrip::renderMiddle(float* channel, int n, const StripBuffers& buffers) {
  compressor.render(channel, n, buffers.scratch);
  boost.render(channel, n);
  const bool chorusFinite = effectOrder == 0 || renderChorus(channel, n);
  distortion.renderStereo(channel, channel, n);
  return chorusFinite;
}

// After the post-distortion DC filter.
void ChannelStrip::renderLate(float* channel, int n, bool middleFinite) {
  const bool chorusFinite = effectOrder != 0 || renderChorus(channel, n);
  containNonFinite(channel, n, middleFinite && chorusFinite);
}

void ChannelStrip::containNonFinite(float* channel, int n, bool chorusFinite) {
  if (chorusFinite && inputDc.finite() && compressor.finite() && boost.finite() &&
      distortion.finite() && postDc.finite()) {
    return;
  }
  resetStates();
  std::fill_n(channel, 2 * n, 0.0f);
}

bool ChannelStrip::renderChorus(float* channel, int n) {
  if (chorus.wet == 0.0f) return true;  // the chorus does nothing then
  chorus.renderChorus(channel, n);
  return blockFinite(channel, 2 * n);
}

void ChannelStrip::renderSends(const float* channel, int n, const StripBuffers& buffers) const {
  if (nonZero(reverbSendGain)) addSides(buffers.reverbSend, channel, n, reverbSendGain);
  if (nonZero(delaySendGain)) addSides(buffers.delaySend, channel, n, delaySendGain);
  if (nonZero(busASendGain)) addScaled(buffers.busA, channel, n, busASendGain);
  if (nonZero(busBSendGain)) addScaled(buffers.busB, channel, n, busBSendGain);
  addScaled(buffers.mainMix, channel, n, mainGain);
}

bool ChannelStrip::middlePassesThrough() const {
  // The chorus matters here only in order 1; in order 0 it runs in renderLate, after postDc, and
  // so never sits between the two filters.
  return compressor.passesThrough() && boost.passesThrough() && distortion.passesThrough() &&
         (effectOrder == 0 || chorus.wet == 0.0f);
}

bool ChannelStrip::sendsToBuses() const {
  return nonZero(busASendGain) || nonZero(busBSendGain);
}

}  // namespace kqx
