/*
 * Streams the plan through a loudness meter in blocks of 4096 frames, so the whole render is never
 * held in memory.
 */
#include "tools/render_loudness.h"

#include "synth/synth.h"
#include "tools/interrupt_guard.h"

namespace kqx {

std::optional<RenderLoudness> measureRender(const std::vector<std::uint8_t>& bytes,
                                            const RenderPlan& plan, unsigned extras) {
  constexpr int kChunkFrames = 4096;
  RenderStream stream;
  if (!stream.open(bytes, plan, nullptr)) return std::nullopt;
  SynthSetMetering(stream.player().synth(), false);
  LoudnessMeter meter(kPlayerSampleRate, extras);
  if (!meter.ok()) return std::nullopt;
  std::vector<float> block(2 * std::size_t(kChunkFrames));
  std::vector<std::int16_t> samples(2 * std::size_t(kChunkFrames));
  const float volume = plan.volume;
  for (int n; !InterruptGuard::interrupted() &&
              (n = stream.next(block.data(), samples.data(), kChunkFrames)) > 0;) {
    // The stream's float frames come without the volume, so it is applied before the meter sees
    // them; the 16-bit samples are not used.
    for (std::size_t i = 0; i < 2 * std::size_t(n); ++i) block[i] *= volume;
    meter.addFloat(block.data(), std::size_t(n));
  }
  // A signal also ends the loop, and the loudness of a part must not pass for that of the whole
  // render.
  if (InterruptGuard::interrupted()) return std::nullopt;
  return RenderLoudness{meter.result(), stream.framesRendered(), stream.tailFramesRendered(),
                        stream.tailEnd()};
}

}  // namespace kqx
