#include "player/player.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/fp_environment.h"
#include "dsp/numeric.h"
#include "player/file_reader.h"

namespace kqx {

namespace {

constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

std::int32_t saturate(std::int64_t v) {
  return std::int32_t(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), kInt32Max));
}

// Default tempo: 500000 microseconds per beat, times 441 (the sample rate over 100).
constexpr std::uint32_t kDefaultTempoFactor = 44100u * 5000u;

// GlobalParams bytes a short block lacks: neutral, and in particular not an inverted delay with
// full feedback (delayAmount 64 switches the delay off) and no high cut (127 bypasses it).
constexpr std::array<std::uint8_t, kGlobalParamsSize> kMissingGlobals = [] {
  std::array<std::uint8_t, kGlobalParamsSize> g{};
  g[globals::kDelayAmount] = 64;
  g[globals::kHighCut] = 127;
  return g;
}();

}  // namespace

Player::Player(Output& output) : output_(output), synth_(SynthCreate()) {
  events_.setSink(
      [](void* context, const std::uint8_t* events, std::size_t size) {
        static_cast<Player*>(context)->flushEvents(events, size);
      },
      this);
}

Player::~Player() {
  close();
}

void Player::setSeed(std::optional<std::uint64_t> seed) {
  OutputLock lock(&output_);
  SynthSetSeed(*synth_, seed);
}

void Player::setMutedChannels(std::uint16_t mask) {
  OutputLock lock(&output_);
  mutedChannels_ = mask;
}

void Player::setEventTap(EventTap tap, void* context) {
  tap_ = tap;
  tapContext_ = context;
}

void Player::flushEvents(const std::uint8_t* events, std::size_t size) {
  if (tap_ != nullptr) tap_(tapContext_, events, size);
  // While the length is measured the Synth would only be set up to be thrown away: the next
  // playFrom starts it afresh with SynthInit, and nothing renders it before that.
  if (!measuring_) SynthProcessEvents(*synth_, events, size);
}

bool Player::loadFile(const std::string& path, std::string* reason) {
  std::vector<std::uint8_t> bytes;
  std::string why;
  if (!readWholeFile(path, bytes, why)) {
    if (reason != nullptr) *reason = why;
    return false;
  }
  return open(std::move(bytes), reason);
}

bool Player::open(std::vector<std::uint8_t> file, std::string* reason) {
  close();
  open_.store(false, std::memory_order_release);
  Module parsed;
  if (!parseModule(file.data(), file.size(), parsed, reason)) return false;
  file_ = std::move(file);  // the views move with the vector's heap block
  module_ = parsed;
  globals_ = kMissingGlobals;
  std::memcpy(globals_.data(), module_.globalParams,
              std::min<std::size_t>(module_.globalParamsSize, kGlobalParamsSize));

  resetSequence();

  // Measure the length: run the sequencer to its end without rendering.
  setState(PlayState::Playing);
  wait_ = 0;
  remainderAcc_ = 0;
  double sum = 0.0;
  measuring_ = true;
  while (state() == PlayState::Playing) {
    sequencerStep();
    wait_ = state() == PlayState::Playing ? samplesUntilNext() : 0;
    sum += wait_;
  }
  measuring_ = false;
  lengthMs_.store(roundToInt(sum * 1000.0 / kPlayerSampleRate), std::memory_order_relaxed);

  setState(PlayState::Stopped);
  wait_ = 0;
  remainderAcc_ = 0;
  position_.store(0, std::memory_order_relaxed);
  {
    OutputLock lock(&output_);
    open_.store(true, std::memory_order_release);
  }
  output_.start(&Player::renderBlock, this);
  return true;
}

void Player::resetSequence() {
  currentTime_ = 0;
  nextTime_ = -1;
  auto take = [this](std::int32_t pending) {
    if (nextTime_ == -1 || pending < nextTime_) nextTime_ = pending;
  };
  tempoCursor_ = StreamCursor{};
  if (module_.tempoChangeCount > 0) {
    tempoCursor_.pendingTime = std::int32_t(module_.tempoDelta(0));
    take(tempoCursor_.pendingTime);
  }
  for (int c = 0; c < kChannelCount; ++c) {
    ChannelCursors& cursors = cursors_[std::size_t(c)];
    cursors = ChannelCursors{};
    const ChannelBlock& block = module_.channels[std::size_t(c)];
    if (block.notes.count == 0) continue;
    auto first = [&](StreamCursor& cursor, const EventStream& stream) {
      if (stream.count == 0) return;
      cursor.pendingTime = std::int32_t(stream.delta(0));
      take(cursor.pendingTime);
    };
    first(cursors.notes, block.notes);
    first(cursors.programs, block.programs);
    first(cursors.pitchBends, block.pitchBends);
    for (int k = 0; k < kControllerStreams; ++k)
      first(cursors.controllers[std::size_t(k)], block.controllers[std::size_t(k)]);
  }
  tempoFactor_ = kDefaultTempoFactor;
  remainderAcc_ = 0;

  SynthInit(*synth_, PatchMapView{module_.patchMap, module_.patchMapSize}, kPlayerSampleRate);
  SynthSetGlobals(*synth_, globals_.data());
  SynthSetSpeechTexts(*synth_, module_.speechTexts.data());
}

namespace {

// Steps past the record just performed at tick `now`.
void advance(StreamCursor& cursor, const EventStream& stream, std::int32_t now) {
  ++cursor.index;
  if (cursor.index < stream.count)
    cursor.pendingTime = saturate(std::int64_t(now) + stream.delta(cursor.index));
}

// Lowers `next` (-1: not yet known) to `tick`.
void lowerNext(std::int32_t& next, std::int32_t tick) {
  if (tick < next || next == -1) next = tick;
}

// Lowers `next` to the cursor's pending tick if it has one.
void compete(const StreamCursor& cursor, std::uint32_t count, std::int32_t& next) {
  if (cursor.index < count && cursor.pendingTime > 0) lowerNext(next, cursor.pendingTime);
}

}  // namespace

void Player::performTempo() {
  StreamCursor& cursor = tempoCursor_;
  const std::uint32_t count = module_.tempoChangeCount;
  if (cursor.index < count && cursor.pendingTime == currentTime_) {
    // A negative or oversized tempo saturates instead of wrapping.
    const std::int64_t factor = std::int64_t(module_.tempo(cursor.index)) * 441;
    tempoFactor_ = std::uint32_t(
        std::clamp<std::int64_t>(factor, 0, std::numeric_limits<std::uint32_t>::max()));
    ++cursor.index;
    if (cursor.index < count)
      cursor.pendingTime = saturate(std::int64_t(currentTime_) + module_.tempoDelta(cursor.index));
  }
  compete(cursor, count, nextTime_);
}

namespace {

// The planes of a stream lie far apart, so reading one record touches as many separate places;
// with sixteen channels that is more sequences than the hardware follows on its own. Once per
// cache line, ask for the next lines of every plane.
void prefetchAhead(const StreamCursor& cursor, const EventStream& stream) {
  constexpr std::uint32_t kLine = 64;
  if (cursor.index % kLine != 0) return;
  const std::size_t ahead = std::size_t(cursor.index) + 2 * kLine;
  if (ahead >= stream.count) return;
  for (int plane = 0; plane < stream.width; ++plane) {
    __builtin_prefetch(stream.data + std::size_t(plane) * stream.count + ahead);
  }
}

}  // namespace

// Inlined into the step, which runs it for every channel: a chase takes hundreds of thousands.
[[gnu::always_inline]] inline void Player::performChannel(int channel) {
  const ChannelBlock& block = module_.channels[std::size_t(channel)];
  ChannelCursors& cursors = cursors_[std::size_t(channel)];
  const std::uint8_t c = std::uint8_t(channel);
  // Kept in locals: every byte written into the EventBuffer could alias a member, and the
  // compiler would read them again after each one.
  const std::int32_t now = currentTime_;
  std::int32_t next = nextTime_;
  auto due = [now](const StreamCursor& cursor, const EventStream& stream) {
    return cursor.index < stream.count && cursor.pendingTime == now;
  };
  // Value planes are difference-coded: each record adds its stored byte modulo 256.
  auto decode = [](StreamCursor& cursor, const EventStream& stream, int plane) {
    std::uint8_t& last = cursor.last[std::size_t(plane - 3)];
    last = std::uint8_t(last + stream.byte(cursor.index, plane));
    return last;
  };

  // Programs, controllers and pitch bends change far less often than notes. While none of them
  // is due, their pending ticks, and so what they add to the competition for the next tick,
  // stay as they were when last looked at.
  ChannelCursors::Others& others = cursors.others;
  if (now >= others.earliest) {
    if (due(cursors.programs, block.programs)) {
      events_.message(std::uint8_t(0xC0 | c), decode(cursors.programs, block.programs, 3));
      advance(cursors.programs, block.programs, now);
    }
    for (int k = 0; k < kControllerStreams; ++k) {
      StreamCursor& cursor = cursors.controllers[std::size_t(k)];
      const EventStream& stream = block.controllers[std::size_t(k)];
      if (due(cursor, stream)) {
        events_.message(std::uint8_t(0xB0 | c), std::uint8_t(k + 1), decode(cursor, stream, 3));
        advance(cursor, stream, now);
      }
    }
    if (due(cursors.pitchBends, block.pitchBends)) {
      const std::uint8_t first = decode(cursors.pitchBends, block.pitchBends, 3);
      const std::uint8_t second = decode(cursors.pitchBends, block.pitchBends, 4);
      events_.message(std::uint8_t(0xE0 | c), first, second);
      advance(cursors.pitchBends, block.pitchBends, now);
    }
    others.earliest = std::numeric_limits<std::int32_t>::max();
    others.next = -1;
    auto look = [&](const StreamCursor& cursor, std::uint32_t count) {
      if (cursor.index < count) others.earliest = std::min(others.earliest, cursor.pendingTime);
      compete(cursor, count, others.next);
    };
    look(cursors.programs, block.programs.count);
    for (int k = 0; k < kControllerStreams; ++k) {
      look(cursors.controllers[std::size_t(k)], block.controllers[std::size_t(k)].count);
    }
    look(cursors.pitchBends, block.pitchBends.count);
  }
  if (others.next != -1) lowerNext(next, others.next);

  const bool muted = (mutedChannels_ >> channel & 1u) != 0;
  while (due(cursors.notes, block.notes)) {
    prefetchAhead(cursors.notes, block.notes);
    const std::uint8_t note = decode(cursors.notes, block.notes, 3);
    const std::uint8_t velocity = decode(cursors.notes, block.notes, 4);
    if (velocity == 0 || !muted) events_.message(std::uint8_t(0x90 | c), note, velocity);
    advance(cursors.notes, block.notes, now);
  }
  compete(cursors.notes, block.notes.count, next);
  nextTime_ = next;
}

void Player::sequencerStep() {
  if (state() != PlayState::Playing) return;
  currentTime_ = nextTime_ < 0 ? 0 : nextTime_;
  nextTime_ = -1;
  events_.begin();
  performTempo();
  for (int c = 0; c < kChannelCount; ++c)
    if (module_.channels[std::size_t(c)].notes.count > 0) performChannel(c);
  events_.finish();
  if (nextTime_ <= 0 || nextTime_ > module_.maxTime) setState(PlayState::EndOfSong);
}

std::int32_t Player::samplesUntilNext() {
  const std::uint32_t d = std::uint32_t(std::int64_t(nextTime_) - currentTime_);
  const std::uint64_t p = std::uint64_t(d) * tempoFactor_;
  std::uint64_t q = p / module_.tickDivisor;
  const std::uint32_t r = std::uint32_t(p % module_.tickDivisor);
  // The extra frame comes only when the 32-bit accumulator wraps.
  const std::uint32_t before = remainderAcc_;
  remainderAcc_ += r;
  if (remainderAcc_ < before) ++q;
  // A wait that does not fit the frame counter ends the song here.
  if (q > std::uint64_t(kInt32Max)) {
    setState(PlayState::EndOfSong);
    return 0;
  }
  return std::int32_t(q);
}

void Player::playFrom(std::int32_t ms) {
  if (!isOpen()) return;
  {
    OutputLock lock(&output_);
    setState(PlayState::Stopped);
    open_.store(false, std::memory_order_release);
  }
  // From here renderBlock writes silence and touches neither the sequencer nor the Synth.
  resetSequence();
  // The chase's arithmetic in the synthesizer's environment whatever the host set, and one switch
  // of it for all the chase's SynthProcessEvents instead of one each.
  const FpEnvironmentGuard fp;
  const double target = double(ms) * kPlayerSampleRate / 1000.0;
  double reached = 0.0;
  setState(PlayState::Playing);
  wait_ = 0;
  remainderAcc_ = 0;
  while (target > reached + wait_ && state() == PlayState::Playing) {
    reached += wait_;
    sequencerStep();
    wait_ = state() == PlayState::Playing ? samplesUntilNext() : 0;
  }
  OutputLock lock(&output_);
  position_.store(roundToInt(reached), std::memory_order_relaxed);
  wait_ = roundToInt(double(wait_) - (target - reached));
  fadeGain_ = 1.0f;
  fadeStep_ = 0.0f;
  open_.store(true, std::memory_order_release);
}

void Player::stop(std::int32_t fadeMs) {
  if (!isOpen()) return;
  OutputLock lock(&output_);
  if (fadeMs <= 0) {
    setState(PlayState::Stopped);
  } else {
    const float frames = float(double(fadeMs) * kPlayerSampleRate / 1000.0);
    fadeStep_ = fadeGain_ / frames;
  }
}

void Player::close() {
  if (!isOpen()) return;
  {
    OutputLock lock(&output_);
    if (state() != PlayState::Stopped) setState(PlayState::Stopped);
    open_.store(false, std::memory_order_release);
  }
  output_.close();
}

void Player::setVolume(float gain) {
  output_.setVolume(gain);
}

std::int32_t Player::positionMs() const {
  const double ms = double(position_.load(std::memory_order_relaxed)) * 1000.0 / kPlayerSampleRate;
  return roundToInt(ms);
}

bool Player::isPlaying() const {
  return isOpen() && state() == PlayState::Playing;
}

void Player::masterLevel(float& left, float& right) const {
  for (int c = 0; c < kChannelCount; ++c) {
    float l = 0.0f, r = 0.0f;
    SynthGetChannelLevel(*synth_, c, &l, &r);
    left += l;
    right += r;
  }
  left /= 15.0f;
  right /= 15.0f;
}

void Player::channelLevel(int channel, float& left, float& right) const {
  SynthGetChannelLevel(*synth_, channel, &left, &right);
}

void Player::advancePosition(std::int64_t frames) {
  position_.store(saturate(position_.load(std::memory_order_relaxed) + frames),
                  std::memory_order_relaxed);
}

void Player::renderSynth(float* block, int frames) {
  SynthRender(*synth_, block, frames, nullptr, 0);
  advancePosition(frames);
}

void Player::renderBlock(void* context, float* block, int frames) {
  if (block == nullptr || frames <= 0) return;
  static_cast<Player*>(context)->render(block, frames);
}

void Player::render(float* block, int frames) {
  const bool isOpenNow = isOpen();
  if (isOpenNow && state() == PlayState::Playing) {
    int remaining = frames;
    while (remaining > 0 && wait_ >= 0) {
      const int n = std::min(remaining, wait_);
      if (n > 0) {
        renderSynth(block, n);
        block += 2 * std::size_t(n);
        remaining -= n;
        wait_ -= n;
      }
      if (wait_ <= 0) {
        sequencerStep();
        wait_ = state() == PlayState::Playing ? samplesUntilNext() : -1;
      }
    }
    if (remaining > 0) renderSynth(block, remaining);
    block -= 2 * std::size_t(frames - remaining);
  } else if (isOpenNow && state() != PlayState::Stopped) {
    renderSynth(block, frames);
  } else {
    std::fill(block, block + 2 * std::size_t(frames), 0.0f);
  }

  if (fadeStep_ > 0.0f) {
    float gain = fadeGain_;
    for (int i = 0; i < frames; ++i) {
      block[2 * i] *= gain;
      block[2 * i + 1] *= gain;
      gain -= fadeStep_;
      if (gain < 0.0f) gain = 0.0f;
    }
    fadeGain_ = gain;
    if (fadeGain_ <= 0.0f) stop(0);
  }
}

}  // namespace kqx
