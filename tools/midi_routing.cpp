/*
 * Decides which module channel and instrument the events of a MIDI file end up on, and reports
 * what moves or is lost as warnings. One scan of the events records the channels in use and the
 * drum notes struck; the later steps work from that summary and the bank. The speech channel is
 * settled before the drums, because the drum instruments must keep off the channel its events
 * moved to.
 */
#include "tools/midi_routing.h"

#include <algorithm>

namespace kqx {
namespace {

// What the file plays where.
struct ChannelUse {
  std::array<bool, kChannelCount> used{}, hasNotes{};
  std::array<bool, 128> drumNotes{};  // struck on channel 10
};

ChannelUse scanChannels(const std::vector<MidiEvent>& events) {
  ChannelUse use;
  for (const MidiEvent& e : events) {
    if (e.kind != MidiEventKind::Channel) continue;
    const auto c = std::size_t(e.channel());
    // Any channel event counts, so a channel that holds nothing but a controller change is not
    // free for speech or drums.
    use.used[c] = true;
    if (e.type() != 0x9) continue;
    use.hasNotes[c] = true;
    if (e.channel() == kDrumChannel) use.drumNotes[e.data[0]] = true;
  }
  return use;
}

// Where channel 16 goes: itself while there are texts to speak, else a free channel (-1: none).
int routeSpeechChannel(const ChannelUse& use, bool speaking, std::vector<std::string>& warnings) {
  const std::string speech = midiChannelName(kSpeechChannel);
  if (speaking && !use.hasNotes[kSpeechChannel]) {
    warnings.push_back("the speech texts are heard only through notes on " + speech +
                       ", which the file does not play");
  }
  // Without notes there is nothing the speech voice could mute, so the channel stays put and other
  // events on it cause no move.
  if (!use.hasNotes[kSpeechChannel] || speaking) return kSpeechChannel;
  int free = -1;
  for (int c = 0; c < kSpeechChannel && free < 0; ++c)
    if (!use.used[std::size_t(c)] && c != kDrumChannel) free = c;
  // Channel 10 is the last resort and must be without events. routeDrums then finds no struck
  // notes and claims no channels, so the two cannot collide.
  if (free < 0 && !use.used[kDrumChannel]) free = kDrumChannel;
  if (free >= 0) {
    warnings.push_back(speech + " moved to " + midiChannelName(free) + ": " + speech +
                       " is the speech voice");
  } else {
    warnings.push_back(speech + " dropped: it is the speech voice and no channel is free");
  }
  return free;
}

// The instrument that plays drum note n: the group that lists it, else the kit (-1: none).
int drumPlayer(const Bank& bank, int n) {
  const int group = bank.drumNotes[std::size_t(n)].instrument;
  return group >= 0 ? group : bank.drums;
}

// "A", "A and B", "A, B and C"
std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t k = 0; k < names.size(); ++k)
    out += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + names[k];
  return out;
}

// Notes get here only when the bank has no kit, since drumPlayer falls back to it. If no group
// lists a note either, one line covers the whole channel; otherwise the lost notes are named, such
// as "drum notes 35, 40 and 41".
void warnAboutUnplayedDrums(const std::vector<int>& unplayed, const Bank& bank,
                            std::vector<std::string>& warnings) {
  if (unplayed.empty()) return;
  const bool groups = std::any_of(bank.drumNotes.begin(), bank.drumNotes.end(),
                                  [](const DrumNote& d) { return d.instrument >= 0; });
  if (!groups) {
    warnings.push_back(midiChannelName(kDrumChannel) + " dropped: the bank has no drums");
    return;
  }
  std::vector<std::string> notes;
  for (int n : unplayed) notes.push_back(std::to_string(n));
  warnings.push_back(midiChannelName(kDrumChannel) + ": drum note" +
                     (notes.size() == 1 ? " " : "s ") + joinNames(notes) +
                     " dropped: no drum group plays " + (notes.size() == 1 ? "it" : "them") +
                     " and the bank has no kit");
}

void warnAboutSharing(const std::vector<int>& sharing, const DrumChannel& shared, const Bank& bank,
                      std::vector<std::string>& warnings) {
  // The sharing list holds at least two distinct instruments and the kit is at most one of them,
  // so a name always remains after leaving the kit out.
  std::vector<std::string> names;
  for (int i : sharing)
    if (i != bank.drums) names.push_back(bank.instruments[std::size_t(i)].name);
  warnings.push_back((names.size() == 1 ? "drum group " : "drum groups ") + joinNames(names) +
                     (names.size() == 1 ? " shares " : " share ") +
                     midiChannelName(shared.channel) + " (played by " +
                     bank.instruments[std::size_t(shared.instrument)].name +
                     "): the file leaves too few channels free");
}

// The drum instruments the file plays take channel 10 and then the lowest free channels, in bank
// order; those left without one share the last, played by the kit if there is one.
void routeDrums(const ChannelUse& use, const Bank& bank, int speechTarget, Routing& routing,
                std::vector<std::string>& warnings) {
  std::vector<bool> plays(bank.instruments.size());
  std::vector<int> unplayed;
  for (int n = 0; n < 128; ++n) {
    if (!use.drumNotes[std::size_t(n)]) continue;
    const int player = drumPlayer(bank, n);
    if (player < 0) {
      unplayed.push_back(n);
    } else {
      plays[std::size_t(player)] = true;
    }
  }
  warnAboutUnplayedDrums(unplayed, bank, warnings);
  // Reading the flags by index lists each instrument once and in bank order, however many of its
  // notes are struck.
  std::vector<int> players;
  for (std::size_t i = 0; i < plays.size(); ++i)
    if (plays[i]) players.push_back(int(i));
  routing.channels[kDrumChannel] = players.empty() ? -1 : kDrumChannel;
  if (players.empty()) return;

  std::vector<int> channels = {kDrumChannel};
  // Stops at one channel per player, so there are never more channels than players and players[k]
  // below stays in range.
  for (int c = 0; c < kSpeechChannel && channels.size() < players.size(); ++c) {
    if (c != kDrumChannel && c != speechTarget && !use.used[std::size_t(c)]) channels.push_back(c);
  }
  std::vector<int> channelOf(bank.instruments.size(), -1);
  // Clamping k puts the surplus on the last channel: with players 2, 5, 7 and channels 9, 3,
  // instrument 2 gets channel 9 while 5 and 7 both get 3.
  for (std::size_t k = 0; k < players.size(); ++k)
    channelOf[std::size_t(players[k])] = channels[std::min(k, channels.size() - 1)];
  for (std::size_t k = 0; k < channels.size(); ++k)
    routing.drums.push_back({channels[k], players[k]});
  if (players.size() > channels.size()) {
    DrumChannel& shared = routing.drums.back();
    // Without a kit the shared channel keeps the first instrument placed on it, 5 in that example.
    if (bank.drums >= 0) shared.instrument = bank.drums;
    warnAboutSharing({players.begin() + std::ptrdiff_t(channels.size() - 1), players.end()}, shared,
                     bank, warnings);
  }

  // Runs after the shared channel's instrument is final, because the note sent depends on who
  // plays the channel, not on which group lists the note. Notes whose player has no channel keep
  // the default target of -1 and are dropped.
  for (int n = 0; n < 128; ++n) {
    const int player = drumPlayer(bank, n);
    if (player < 0 || channelOf[std::size_t(player)] < 0) continue;
    const int channel = channelOf[std::size_t(player)];
    const auto drum =
        std::find_if(routing.drums.begin(), routing.drums.end(),
                     [channel](const DrumChannel& d) { return d.channel == channel; });
    // The kit plays drum notes as they stand; a group plays the note it maps each one to.
    const bool kit = drum->instrument == bank.drums;
    // If a group maps note 38 to 60, its own channel gets 60, but a shared channel played by the
    // kit gets 38.
    routing.drumNotes[std::size_t(n)] = {
        channel, kit ? std::uint8_t(n) : bank.drumNotes[std::size_t(n)].note};
  }
}

}  // namespace

std::string midiChannelName(int index) {
  return "channel " + std::to_string(index + 1);
}

Routing routeChannels(const std::vector<MidiEvent>& events, const Bank& bank, bool speaking,
                      std::vector<std::string>& warnings) {
  const ChannelUse use = scanChannels(events);
  Routing routing;
  // Channels start out mapped to themselves; only the speech and drum entries are replaced
  // afterwards.
  for (int c = 0; c < kChannelCount; ++c) routing.channels[std::size_t(c)] = c;
  routing.channels[kSpeechChannel] = routeSpeechChannel(use, speaking, warnings);
  routeDrums(use, bank, routing.channels[kSpeechChannel], routing, warnings);
  return routing;
}

}  // namespace kqx
