#include "synth/event_intake.h"

#include <algorithm>
#include <bit>

#include "synth/synth_instance.h"

namespace kqx {
namespace {

// Among the voices `accept` takes, the one with the smallest stamp, the lower number first on
// equal stamps; -1 when no voice qualifies.
template <typename Accept>
int oldestVoice(const SynthCore& core, Accept accept) {
  for (const std::uint8_t v : core.voicesByAge) {
    if (accept(v)) return v;
  }
  return -1;
}

// Moves voice v to its place in voicesByAge after its stamp changed. A new stamp is the largest
// (the voice goes last) except at the very first allocation and when the counter wraps.
void restamp(SynthCore& core, int v) {
  std::array<std::uint8_t, kVoiceCount>& order = core.voicesByAge;
  const auto later = [&](int a, int b) {  // a after b in (stamp, number) order
    return core.stamps[a] != core.stamps[b] ? core.stamps[a] > core.stamps[b] : a > b;
  };
  int at = 0;
  while (order[at] != v) ++at;
  int to = kVoiceCount - 1;
  std::copy(order.begin() + at + 1, order.end(), order.begin() + at);
  while (to > 0 && later(order[to - 1], v)) {
    order[to] = order[to - 1];
    --to;
  }
  order[to] = static_cast<std::uint8_t>(v);
}

// std::popcount becomes a library call on the baseline instruction set.
int countVoices(std::uint64_t mask) {
  mask = mask - ((mask >> 1) & 0x5555555555555555u);
  mask = (mask & 0x3333333333333333u) + ((mask >> 2) & 0x3333333333333333u);
  mask = (mask + (mask >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((mask * 0x0101010101010101u) >> 56);
}

int chooseVoice(const SynthCore& core, int channel, int limit) {
  const int count = countVoices(voicesOf(core, channel));
  const auto released = [&](int v) { return (core.gates >> v & 1u) == 0; };
  if (count < limit) {
    const std::uint64_t free = voicesOf(core, -1);
    if (free != 0) return std::countr_zero(free);
    const int v = oldestVoice(core, released);
    return v >= 0 ? v : oldestVoice(core, [](int) { return true; });
  }
  // At its limit the channel steals from itself, even while other voices are free.
  const std::uint64_t mine = voicesOf(core, channel);
  const auto own = [&](int v) { return (mine >> v & 1u) != 0; };
  const int v = oldestVoice(core, [&](int u) { return own(u) && released(u); });
  return v >= 0 ? v : oldestVoice(core, own);
}

void noteOn(Synth& synth, int channel, int note, int velocity) {
  SynthCore& core = synth.core;
  if (channel == kSpeechChannel) SpeechNoteOn(core.speech);
  const ChannelState& state = core.channelState[channel];
  const PatchView patch = core.patches[state.program];
  const int v = chooseVoice(core, channel, patchPolyphony(patch));
  // Polyphony 0 with no voice of its own: the note is dropped. Only the speech hook above has
  // run (it merely lifts a hold); the counter, the stamps and every voice stay as they were.
  if (v < 0) return;
  mapVoice(core, v, channel);
  core.lastVoice[channel] = v;
  core.stamps[v] = core.allocationCounter++;
  restamp(core, v);
  // The parameters are built from the voice's previous note and velocity as modulation sources.
  // Only what noteOn reads is built and applied now: the next block's update builds and sets
  // every mapped voice in full before it renders, and a voice freed before then is set again at
  // its next note on. So the output is the same as with a full set here, and a chase through
  // thousands of notes does none of the arithmetic of voices it never plays.
  SynthVoice& voice = core.voices[v];
  if (core.noteOnFixed[state.program] != 0) {
    voice.setNoteOnFields(core.noteOnFields[state.program]);
  } else {
    buildNoteOnParams(patch, state, voice.sources(), core.voiceParams[v]);
    voice.setNoteOnFields(core.voiceParams[v]);
  }
  voice.noteOn(note, velocity);
  core.gates |= std::uint64_t{1} << v;
}

void noteOff(SynthCore& core, int channel, int note) {
  if (channel == kSpeechChannel) SpeechNoteOff(core.speech);
  // The channel's first voice, in number order, that holds the note with its gate on.
  for (std::uint64_t mask = voicesOf(core, channel) & core.gates; mask != 0; mask &= mask - 1) {
    const int v = std::countr_zero(mask);
    if (core.voices[v].note == note) {
      core.voices[v].noteOff();
      core.gates &= ~(std::uint64_t{1} << v);
      return;
    }
  }
}

void controller(Synth& synth, int channel, int number, int value) {
  SynthCore& core = synth.core;
  if (number >= 1 && number <= 7) {
    core.channelState[channel].controllers[number - 1] = static_cast<std::uint8_t>(value);
    if (channel == kSpeechChannel) SpeechControl(core.speech, number, value);
  } else if (number == 120) {  // all sound off
    for (std::uint64_t mask = voicesOf(core, channel); mask != 0; mask &= mask - 1) {
      const int v = std::countr_zero(mask);
      core.voices[v].reset(synth.seeds);
      mapVoice(core, v, -1);
    }
  } else if (number >= 123 && number <= 127) {  // all notes off
    if (channel == kSpeechChannel) SpeechNoteOff(core.speech);
    const std::uint64_t voices = voicesOf(core, channel);
    for (std::uint64_t mask = voices; mask != 0; mask &= mask - 1) {
      core.voices[std::countr_zero(mask)].noteOff();
    }
    core.gates &= ~voices;
  }
}

void programChange(SynthCore& core, int channel, int program) {
  ChannelState& state = core.channelState[channel];
  program &= 127;
  if (program != state.program) {
    state.program = static_cast<std::uint8_t>(program);
    // Freed without release or reset: the voices fall silent from the next block.
    for (std::uint64_t mask = voicesOf(core, channel); mask != 0; mask &= mask - 1) {
      mapVoice(core, std::countr_zero(mask), -1);
    }
  }
  for (int i = 0; i < 6; ++i) state.controllers[i] = 0;
}

}  // namespace

void processEvents(Synth& synth, const std::uint8_t* events, std::size_t size) {
  SynthCore& core = synth.core;
  std::size_t pos = 0;
  const auto has = [&](std::size_t count) { return size - pos >= count; };
  while (pos < size) {
    const std::uint8_t b = events[pos];
    if (b & 0x80) {
      if (b == kEventEnd) return;
      core.runningStatus = b;
      ++pos;
    }
    const std::uint8_t status = core.runningStatus;
    if (!(status & 0x80)) return;  // data without any status since init or reset
    const int channel = status & 0x0F;
    switch (status >> 4) {
      case 0x8:
        if (!has(2)) return;
        noteOff(core, channel, events[pos]);
        pos += 2;
        break;
      case 0x9:
        if (!has(2)) return;
        if (events[pos + 1] == 0) {
          noteOff(core, channel, events[pos]);
        } else {
          noteOn(synth, channel, events[pos], events[pos + 1]);
        }
        pos += 2;
        break;
      case 0xA:  // poly pressure and pitch bend: consumed, no effect
      case 0xE:
        if (!has(2)) return;
        pos += 2;
        break;
      case 0xB:
        if (!has(2)) return;
        controller(synth, channel, events[pos], events[pos + 1]);
        pos += 2;
        break;
      case 0xC:
        if (!has(1)) return;
        programChange(core, channel, events[pos]);
        pos += 1;
        break;
      case 0xD:  // channel pressure
        if (!has(1)) return;
        pos += 1;
        break;
      default:  // 0xF0..0xFF; 0xFD never becomes the running status
        if (status == kEventReset) {
          resetInstance(synth, core.patchMap, core.sampleRate);
        } else {
          // These statuses take no data; stray data bytes after them are passed over up to the
          // next status byte, so the loop always advances.
          while (pos < size && !(events[pos] & 0x80)) ++pos;
        }
        break;
    }
  }
}

}  // namespace kqx
