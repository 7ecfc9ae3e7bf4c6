#include "synth/block_render.h"

#include <algorithm>

#include "synth/synth_instance.h"

namespace kqx {

void blockTick(Synth& synth) {
  SynthCore& core = synth.core;

  // Voices first, so that the channel sets below see this tick's envelope and LFO outputs.
  for (int v = 0; v < kVoiceCount; ++v) {
    const int channel = core.voiceMap[v];
    if (channel < 0) continue;
    const ChannelState& state = core.channelState[channel];
    SynthVoice& voice = core.voices[v];
    voice.update(core.patches[state.program], state, core.voiceParamCaches[v], core.voiceParams[v],
                 core.rates);
    voice.tick(core.rates.blockReciprocal);
    if (voice.envelopes[0].state == EnvelopeState::off) mapVoice(core, v, -1);
  }

  // All channels, with or without voices; the voice-dependent sources come from the channel's
  // last voice, whichever channel that voice plays for now.
  for (int c = 0; c < kChannelCount; ++c) {
    const ChannelState& state = core.channelState[c];
    const ModSources sources = core.voices[core.lastVoice[c]].sources();
    buildChannelParams(core.patches[state.program], state, sources, core.channelParamCaches[c],
                       core.channelParams[c]);
    core.channels[c].set(core.channelParams[c].data(), core.rates);
  }

  SpeechTick(core.speech);
}

namespace {

// The channel's voices in index order: sources, then all their filters at once, each voice's
// distortion, all their DC filters and ramps at once, then the sums into the channel buffer in
// voice order. Every stage reads and writes only its own voice's state and buffer, so this gives
// the bits of finishing one voice after the other.
void renderChannelVoices(SynthCore& core, int channel, float* channelBuffer, int n) {
  SynthWorkBuffers& work = core.work;
  VoiceBlock blocks[kVoiceCount];
  int count = 0;
  for (int v = 0; v < kVoiceCount; ++v) {
    if (core.voiceMap[v] != channel) continue;
    VoiceBlock& b = blocks[count];
    b = {&core.voices[v], work.voiceSignals[count].data(), work.voiceSeconds[count].data()};
    ++count;
  }
  renderVoiceSources(blocks, count, n, work.busA.data(), work.busB.data());
  filterAndFinishVoices(blocks, count, n, core.rates.dcCoefficient);
  float* channels[kVoiceCount];
  std::fill_n(channels, count, channelBuffer);
  panVoicesIntoChannels(blocks, channels, count, n);
}

// Without bus sends the channels do not hear each other before the main mix, so they render
// together, stage by stage: all voices (their filters and DC filters side by side across
// channels), then each strip up to its input DC filter, all input DC filters, each strip's
// middle, all post-distortion DC filters, and last, in channel order, each strip's end and its
// sums into the sends and the main mix. Every stage reads and writes only its own voice's or
// channel's state and buffers, and the sums keep voice order within a channel and channel
// order in the mix, so this gives the bits of rendering one channel after the other.
void renderChannelsTogether(SynthCore& core, const bool* active, const StripBuffers& strip, int n,
                            bool metering) {
  SynthWorkBuffers& work = core.work;
  VoiceBlock blocks[kVoiceCount];
  float* owner[kVoiceCount];
  int count = 0;
  for (int v = 0; v < kVoiceCount; ++v) {
    const int c = core.voiceMap[v];
    if (c < 0) continue;
    VoiceBlock& b = blocks[count];
    b = {&core.voices[v], work.voiceSignals[count].data(), work.voiceSeconds[count].data()};
    owner[count] = work.channels[c].data();
    ++count;
  }
  renderVoiceSources(blocks, count, n, work.busA.data(), work.busB.data());
  filterAndFinishVoices(blocks, count, n, core.rates.dcCoefficient);
  for (int c = 0; c < kChannelCount; ++c) {
    if (active[c]) std::fill_n(work.channels[c].begin(), 2 * n, 0.0f);
  }
  panVoicesIntoChannels(blocks, owner, count, n);
  if (active[kSpeechChannel]) SpeechRender(core.speech, work.channels[kSpeechChannel].data(), n);

  // The input DC filters in one pass, and in the same pass the post-distortion DC filter of each
  // strip whose middle passes the signal through, filtering the first's samples as they come.
  // The other strips' middles follow, then their post-distortion DC filters in a pass of their
  // own.
  bool through[kChannelCount];
  bool middleFinite[kChannelCount];
  int notThrough = 0;
  for (int c = 0; c < kChannelCount; ++c) {
    through[c] = active[c] && core.channels[c].middlePassesThrough();
    middleFinite[c] = true;
    if (active[c] && !through[c]) ++notThrough;
  }
  DcChain dc[2 * kChannelCount], then[2 * kChannelCount];
  int chains = 0;
  for (int c = 0; c < kChannelCount; ++c) {
    if (!active[c]) continue;
    float* const frames = work.channels[c].data();
    ChannelStrip& s = core.channels[c];
    dc[chains] = leftChain(s.inputDc, frames);
    then[chains++] = through[c] ? leftChain(s.postDc, frames) : DcChain{};
    dc[chains] = rightChain(s.inputDc, frames + 1);
    then[chains++] = through[c] ? rightChain(s.postDc, frames + 1) : DcChain{};
  }
  for (int c = 0; c < kChannelCount; ++c) {
    if (active[c]) core.channels[c].renderReturns(work.channels[c].data(), n, strip);
  }
  renderDcChains(dc, chains, n, 2, core.rates.dcCoefficient, then);
  if (notThrough > 0) {
    chains = 0;
    for (int c = 0; c < kChannelCount; ++c) {
      if (!active[c] || through[c]) continue;
      float* const frames = work.channels[c].data();
      ChannelStrip& s = core.channels[c];
      middleFinite[c] = s.renderMiddle(frames, n, strip);
      dc[chains++] = leftChain(s.postDc, frames);
      dc[chains++] = rightChain(s.postDc, frames + 1);
    }
    renderDcChains(dc, chains, n, 2, core.rates.dcCoefficient);
  }
  LevelMeter* meters[kChannelCount];
  const float* metered[kChannelCount];
  int meterCount = 0;
  for (int c = 0; c < kChannelCount; ++c) {
    if (!active[c]) continue;
    float* const buffer = work.channels[c].data();
    core.channels[c].renderLate(buffer, n, middleFinite[c]);
    core.channels[c].renderSends(buffer, n, strip);
    meters[meterCount] = &core.channelMeters[c];
    metered[meterCount++] = buffer;
  }
  if (metering) updateLevelMeters(meters, metered, meterCount, n);
}

// Channels in index order: a bus carries only what lower channels sent in this block.
void renderChannelsInOrder(SynthCore& core, const bool* active, VoiceRendering voices,
                           const VoiceBuffers& voiceBuffers, const StripBuffers& stripBuffers,
                           int n, bool metering) {
  float* const channelBuffer = core.work.channel.data();
  for (int c = 0; c < kChannelCount; ++c) {
    if (!active[c]) continue;
    std::fill_n(channelBuffer, 2 * n, 0.0f);
    if (voices == VoiceRendering::lanes) {
      renderChannelVoices(core, c, channelBuffer, n);
    } else {
      for (int v = 0; v < kVoiceCount; ++v) {
        if (core.voiceMap[v] != c) continue;
        core.voices[v].render(voiceBuffers, channelBuffer, n, core.rates);
      }
    }
    if (c == kSpeechChannel) SpeechRender(core.speech, channelBuffer, n);
    core.channels[c].render(channelBuffer, n, stripBuffers, core.rates);
    if (!metering) continue;
    LevelMeter* const meter = &core.channelMeters[c];
    const float* const metered = channelBuffer;
    updateLevelMeters(&meter, &metered, 1, n);
  }
}

}  // namespace

void renderBlock(Synth& synth, VoiceRendering voices) {
  SynthCore& core = synth.core;
  SynthWorkBuffers& work = core.work;
  const int n = core.rates.blockSize;

  std::fill_n(work.mainMix.begin(), 2 * n, 0.0f);
  std::fill_n(work.reverbSend.begin(), n, 0.0f);
  std::fill_n(work.delaySend.begin(), n, 0.0f);
  std::fill_n(work.busA.begin(), 2 * n, 0.0f);
  std::fill_n(work.busB.begin(), 2 * n, 0.0f);

  float* const scratch = work.voiceScratch.data();
  const VoiceBuffers voiceBuffers{scratch, scratch + kMaxBlockSize, work.busA.data(),
                                  work.busB.data()};
  const StripBuffers stripBuffers{work.mainMix.data(),   work.reverbSend.data(),
                                  work.delaySend.data(), work.busA.data(),
                                  work.busB.data(),      scratch};

  // A channel without voices is skipped entirely; its effect states wait for its next voice.
  bool active[kChannelCount] = {};
  bool buses = false;
  for (int v = 0; v < kVoiceCount; ++v) {
    if (core.voiceMap[v] >= 0) active[core.voiceMap[v]] = true;
  }
  for (int c = 0; c < kChannelCount; ++c) {
    if (!active[c]) core.channelMeters[c].clear();
    if (active[c] && core.channels[c].sendsToBuses()) buses = true;
  }

  const bool metering = synth.metering.load(std::memory_order_relaxed);
  if (voices == VoiceRendering::lanes && !buses) {
    renderChannelsTogether(core, active, stripBuffers, n, metering);
  } else {
    renderChannelsInOrder(core, active, voices, voiceBuffers, stripBuffers, n, metering);
  }
  core.globals.render(work.mainMix.data(), work.reverbSend.data(), work.delaySend.data(), scratch,
                      n, core.rates);
  if (metering) {
    LevelMeter* const master = &core.masterMeter;
    const float* const mix = work.mainMix.data();
    updateLevelMeters(&master, &mix, 1, n);
  } else {
    // Off, the readings stay at 0, and the meters start from 0 when they are turned on again.
    for (LevelMeter& m : core.channelMeters) m.clear();
    core.masterMeter.clear();
  }
  publishLevels(synth);
}

}  // namespace kqx
