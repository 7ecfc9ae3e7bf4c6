// The per-block work of SynthRender: the block tick (parameter updates, envelopes, LFOs, speech
// sequencer) and the rendering of one block into the main mix.
#pragma once

namespace kqx {

struct Synth;

// Updates and ticks every assigned voice (freeing those whose amplitude envelope ended), then
// every channel, then the speech sequencer.
void blockTick(Synth& synth);

// Renders blockSize frames into the main mix, updates the meters and publishes them.
void renderBlock(Synth& synth);

}  // namespace kqx
