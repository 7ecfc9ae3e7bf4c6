// The per-block work of SynthRender: the block tick (parameter updates, envelopes, LFOs, speech
// sequencer) and the rendering of one block into the main mix.
#pragma once

namespace kqx {

struct Synth;

// Updates and ticks every assigned voice (freeing those whose amplitude envelope ended), then
// every channel, then the speech sequencer.
void blockTick(Synth& synth);

// How the voices of a channel render: stage by stage across the channel's voices with their
// filters side by side in SIMD lanes, or each voice on its own. Both give the same bits; the
// second is the reference the first is checked against.
enum class VoiceRendering { lanes, oneByOne };

// Renders blockSize frames into the main mix, updates the meters and publishes them.
void renderBlock(Synth& synth, VoiceRendering voices = VoiceRendering::lanes);

}  // namespace kqx
