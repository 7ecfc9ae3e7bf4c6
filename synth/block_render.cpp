#include "synth/block_render.h"

#include <algorithm>

#include "synth/synth_instance.h"

namespace kqx {

void blockTick(Synth& synth) {
  SynthCore& core = synth.core;
  const PatchMapView map = core.patchMap;

  // Voices first, so that the channel sets below see this tick's envelope and LFO outputs.
  for (int v = 0; v < kVoiceCount; ++v) {
    const int channel = core.voiceMap[v];
    if (channel < 0) continue;
    const ChannelState& state = core.channelState[channel];
    SynthVoice& voice = core.voices[v];
    voice.update(findPatch(map, state.program), state, core.voiceParams[v], core.rates);
    voice.tick(core.rates.blockReciprocal);
    if (voice.envelopes[0].state == EnvelopeState::off) core.voiceMap[v] = -1;
  }

  // All channels, with or without voices; the voice-dependent sources come from the channel's
  // last voice, whichever channel that voice plays for now.
  for (int c = 0; c < kChannelCount; ++c) {
    const ChannelState& state = core.channelState[c];
    const ModSources sources = core.voices[core.lastVoice[c]].sources();
    buildChannelParams(findPatch(map, state.program), state, sources, core.channelParams[c]);
    core.channels[c].set(core.channelParams[c].data(), core.rates);
  }

  SpeechTick(core.speech);
}

namespace {

// The channel's voices in index order: sources, then all their filters at once, each voice's
// distortion, all their DC filters at once, then the sums into the channel buffer in voice
// order. Every stage reads and writes only its own voice's state and buffer, so this gives the
// bits of finishing one voice after the other.
void renderChannelVoices(SynthCore& core, int channel, float* channelBuffer, int n) {
  SynthWorkBuffers& work = core.work;
  VoiceBlock blocks[kVoiceCount];
  int count = 0;
  for (int v = 0; v < kVoiceCount; ++v) {
    if (core.voiceMap[v] != channel) continue;
    VoiceBlock& b = blocks[count];
    b = {&core.voices[v], work.voiceSignals[count].data(), work.voiceSeconds[count].data()};
    b.voice->renderSources(b.signal, n, work.busA.data(), work.busB.data());
    ++count;
  }
  renderVoiceFilters(blocks, count, n);
  DcFilter* dcFilters[kVoiceCount];
  float* signals[kVoiceCount];
  for (int i = 0; i < count; ++i) {
    blocks[i].voice->distortion.renderMono(blocks[i].signal, blocks[i].signal, n);
    dcFilters[i] = &blocks[i].voice->dcFilter;
    signals[i] = blocks[i].signal;
  }
  renderDcFilterBatch(dcFilters, signals, count, n, core.rates.dcCoefficient);
  for (int i = 0; i < count; ++i) blocks[i].voice->addToChannel(blocks[i].signal, channelBuffer, n);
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

  float* const channelBuffer = work.channel.data();
  float* const scratch = work.voiceScratch.data();
  const VoiceBuffers voiceBuffers{scratch, scratch + kMaxBlockSize, work.busA.data(),
                                  work.busB.data()};
  const StripBuffers stripBuffers{work.mainMix.data(),   work.reverbSend.data(),
                                  work.delaySend.data(), work.busA.data(),
                                  work.busB.data(),      scratch};

  // Channels in index order: a bus carries only what lower channels sent in this block.
  for (int c = 0; c < kChannelCount; ++c) {
    const bool hasVoice =
        std::find(core.voiceMap.begin(), core.voiceMap.end(), c) != core.voiceMap.end();
    if (!hasVoice) {  // skipped entirely; its effect states wait for its next voice
      core.channelMeters[c].clear();
      continue;
    }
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
    core.channelMeters[c].update(channelBuffer, n);
  }

  core.globals.render(work.mainMix.data(), work.reverbSend.data(), work.delaySend.data(), scratch,
                      n, core.rates);
  core.masterMeter.update(work.mainMix.data(), n);
  publishLevels(synth);
}

}  // namespace kqx
