// The effect chain and mixer of one channel: bus returns, DC filter, compressor, bass boost,
// distortion and chorus, then the sends and the main mix.
#pragma once

#include <cstdint>

#include "dsp/patch_layout.h"
#include "dsp/rate_constants.h"
#include "synth/effects/bass_boost.h"
#include "synth/effects/compressor.h"
#include "synth/effects/dc_filter.h"
#include "synth/effects/distortion.h"
#include "synth/effects/mod_delay.h"

namespace kqx {

// The block buffers a strip writes into; all hold one block.
struct StripBuffers {
  float* mainMix;     // stereo
  float* reverbSend;  // mono
  float* delaySend;   // mono
  float* busA;        // stereo
  float* busB;        // stereo
  float* scratch;     // stereo, free for the compressor's detector
};

struct ChannelStrip {
  float mainGain;
  float reverbSendGain;
  float delaySendGain;
  float busASendGain;
  float busBSendGain;
  float busAReturnGain;
  float busBReturnGain;
  std::int32_t effectOrder;  // 0: distortion before chorus
  DcFilter inputDc;
  BassBoost boost;
  Distortion distortion;
  DcFilter postDc;
  ModDelay chorus;
  Compressor compressor;
  // What the strip was last set from: set does nothing when the parameters and rates hold the
  // same bits, which leaves the strip exactly as setting it again would. reset clears
  // appliedValid.
  float applied[kChannelParamCount];
  RateConstants appliedRates;
  std::int32_t appliedValid;

  // Expects the chorus rings to be assigned.
  void reset();
  // Every unit's state to zero, the compressor's lines and the chorus rings included; the
  // parameters stay.
  void resetStates();
  // The 29 ChannelParams.
  void set(const float* params, const RateConstants& rates);
  void render(float* channel, int n, const StripBuffers& buffers, const RateConstants& rates);

  // render's stages in order, for a caller that runs the DC filters of many strips side by side:
  // renderReturns, inputDc, renderMiddle, postDc, renderLate, renderSends.
  void renderReturns(float* channel, int n, const StripBuffers& buffers) const;
  // False when the chorus ran here (order 1) and left a non-finite block.
  bool renderMiddle(float* channel, int n, const StripBuffers& buffers);
  // The chorus in order 0, then containNonFinite; middleFinite is what renderMiddle returned
  // (true when it did not run).
  void renderLate(float* channel, int n, bool middleFinite);
  // Before the sends: where a unit's state or the chorus's block holds an infinity or a NaN, the
  // strip's states start over and the block becomes silence, so that none of it reaches the
  // sends, the buses or the mix. The units run in series, so a non-finite value in one has
  // reached those after it, and one that left the compressor's line cannot be traced back to it.
  // The line is not scanned: it does not feed back, and what leaves it reaches the post-
  // distortion DC filter or the bit crusher, which keeps nothing of it.
  void containNonFinite(float* channel, int n, bool chorusFinite);
  void renderSends(const float* channel, int n, const StripBuffers& buffers) const;
  // True when renderMiddle leaves the signal and every unit as they are: then postDc may filter
  // inputDc's output sample by sample.
  bool middlePassesThrough() const;
  // True when the strip sends to a bus, where the channels after it hear it.
  bool sendsToBuses() const;

 private:
  // The chorus, where it runs; false when its block is not finite. The units after it keep any
  // non-finite value but the bit crusher and the decimator, which may hide one.
  bool renderChorus(float* channel, int n);
};

}  // namespace kqx
