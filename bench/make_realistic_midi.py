#!/usr/bin/env python3
"""Writes a General MIDI song shaped like the ones people play, for the speed comparisons:
a drum kit on channel 10, a bass, a pad with long notes, chords, a melody and, by style, a
counter-melody, strings, an arpeggio or a second keyboard: 5 to 10 channels with about 6 to 16
notes sounding at once, reverb and chorus sends on most channels, pan and volume set per channel,
and sections (intro, verses, choruses, a break) that thin and thicken the arrangement.

    make_realistic_midi.py OUT.mid SEED [STYLE] [--stats]

STYLE is pop, ballad, rock, electronic, game or jazz (default: chosen by SEED). The length is
3 to 6 minutes, chosen by SEED. The same SEED and STYLE always give the same file. --stats prints
the channels used and how many notes sound at once (mean and peak over the song, releases not
counted)."""
import os
import random
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "songs"))
from make_demo_midi import BAR, PPQ, Track  # noqa: E402

DRUMS = 9  # channel 10

# Per style: tempo range, the roles beside drums, bass, pad, chords and melody, and the
# General MIDI programs each role draws from.
STYLES = {
    "pop": dict(bpm=(96, 124), extra=["strings", "counter"], swing=0.0),
    "ballad": dict(bpm=(66, 84), extra=["strings", "keys2"], swing=0.0),
    "rock": dict(bpm=(112, 148), extra=["guitar2", "counter"], swing=0.0),
    "electronic": dict(bpm=(118, 132), extra=["arp", "arp2", "counter"], swing=0.0),
    "game": dict(bpm=(120, 160), extra=["arp", "counter", "strings"], swing=0.0),
    "jazz": dict(bpm=(100, 140), extra=["keys2"], swing=0.33),
}
PROGRAMS = {
    "bass": {"pop": [33, 34], "ballad": [32, 35], "rock": [34, 33], "electronic": [38, 39],
             "game": [38, 33], "jazz": [32]},
    "pad": {"pop": [89, 90], "ballad": [88, 89, 48], "rock": [48, 89], "electronic": [90, 94, 95],
            "game": [91, 88], "jazz": [52, 89]},
    "chords": {"pop": [0, 4, 24], "ballad": [0, 1, 46], "rock": [29, 30], "electronic": [5, 81],
               "game": [80, 81, 4], "jazz": [0, 4, 26]},
    "melody": {"pop": [73, 80, 65], "ballad": [73, 40, 71], "rock": [30, 29], "electronic": [81, 87],
               "game": [80, 81, 72], "jazz": [65, 66, 56]},
    "counter": [71, 68, 11, 12, 61],
    "strings": [48, 49, 50],
    "keys2": [4, 5, 11],
    "guitar2": [27, 28, 25],
    "arp": [81, 5, 11, 87],
    "arp2": [80, 86, 8],
}
MAJOR = [0, 2, 4, 5, 7, 9, 11]
PROGRESSIONS = [[0, 5, 3, 4], [0, 4, 5, 3], [5, 3, 0, 4], [0, 3, 4, 4], [1, 4, 0, 0], [0, 5, 1, 4]]


def degree_chord(key, degree, size=3):
    """The diatonic chord on `degree` of the major scale on `key`, `size` notes."""
    notes = []
    for i in range(size):
        step = degree + 2 * i
        notes.append(key + MAJOR[step % 7] + 12 * (step // 7))
    return notes


class Song:
    def __init__(self, rnd, style):
        self.rnd = rnd
        self.style = style
        self.tracks = {}

    def track(self, ch):
        return self.tracks.setdefault(ch, Track())

    def setup(self, ch, program, volume, pan, reverb, chorus):
        t = self.track(ch)
        if program is not None:
            t.program(ch, 0, program)
        t.cc(ch, 0, 7, volume)
        t.cc(ch, 0, 10, pan)
        t.cc(ch, 0, 91, reverb)
        t.cc(ch, 0, 93, chorus)


def sections(rnd, bars):
    """(first bar, bar count, intensity 0..2) for intro, verses, choruses, a break, an outro."""
    plan = [("intro", 4, 0)]
    while sum(n for _, n, _ in plan) < bars - 8:
        plan.append(("verse", 8, 1))
        plan.append(("chorus", 8, 2))
        if rnd.random() < 0.3:
            plan.append(("break", 4, 0))
    plan.append(("outro", 4, 0))
    out, bar = [], 0
    for _, n, intensity in plan:
        n = min(n, bars - bar)
        if n <= 0:
            break
        out.append((bar, n, intensity))
        bar += n
    return out


def write_song(seed, style):
    rnd = random.Random(seed * 7919 + sum(map(ord, style)))
    conf = STYLES[style]
    bpm = rnd.randrange(*conf["bpm"])
    minutes = rnd.uniform(3.0, 6.0)
    bars = max(16, int(minutes * bpm / 4))
    key = rnd.randrange(52, 60)
    progression = rnd.choice(PROGRESSIONS)
    swing = conf["swing"]
    song = Song(rnd, style)

    roles = ["drums", "bass", "pad", "chords", "melody"] + conf["extra"]
    channels = {}
    free = [c for c in range(15) if c != DRUMS]
    for role in roles:
        channels[role] = DRUMS if role == "drums" else free.pop(0)
    for role, ch in channels.items():
        progs = PROGRAMS.get(role)
        program = None if role == "drums" else rnd.choice(progs[style] if isinstance(progs, dict) else progs)
        song.setup(ch, program, rnd.randrange(80, 112), rnd.randrange(24, 104),
                   rnd.randrange(30, 90), rnd.randrange(0, 50) if role != "drums" else 0)

    def at(bar, eighth):
        """The tick of an eighth in a bar, swung when the style swings."""
        tick = bar * BAR + eighth * PPQ // 2
        if swing and eighth % 2 == 1:
            tick += int(swing * PPQ / 2)
        return tick

    for first, count, intensity in sections(rnd, bars):
        for bar in range(first, first + count):
            chord = degree_chord(key, progression[bar % 4], 4 if style == "jazz" else 3)
            root = chord[0] - 12
            # Drums: kick and snare on the beats, hats in eighths, a crash at a section's start.
            d = song.track(DRUMS)
            for e in range(8):
                if intensity > 0 or e % 2 == 0:
                    d.note(DRUMS, at(bar, e), PPQ // 8, 46 if (style == "rock" and e == 7) else 42,
                           rnd.randrange(50, 90))
            for beat in range(4):
                if beat in (0, 2) or (style == "electronic"):
                    d.note(DRUMS, bar * BAR + beat * PPQ, PPQ // 4, 36, rnd.randrange(100, 127))
                if beat in (1, 3) and intensity > 0:
                    d.note(DRUMS, bar * BAR + beat * PPQ, PPQ // 4, 38 if style != "ballad" else 37,
                           rnd.randrange(90, 120))
            if bar == first and intensity > 0:
                d.note(DRUMS, bar * BAR, PPQ, 49, 110)
            if bar == first + count - 1 and intensity > 0:
                for i, tom in enumerate([50, 48, 47, 45]):
                    d.note(DRUMS, bar * BAR + 3 * PPQ + i * PPQ // 4, PPQ // 4, tom, 100)
            if style in ("pop", "electronic", "game") and intensity == 2:
                d.note(DRUMS, bar * BAR + 2 * PPQ, PPQ // 4, rnd.choice([39, 54, 69]), 80)

            # Bass: roots and fifths in eighths or quarters.
            ch = channels["bass"]
            step = 1 if intensity == 2 or style in ("rock", "electronic") else 2
            for e in range(0, 8, step):
                k = root + (7 if e in (3, 7) and rnd.random() < 0.5 else 0)
                song.track(ch).note(ch, at(bar, e), step * PPQ // 2 - 8, k, rnd.randrange(90, 118))

            # Pad: the chord held for the bar (two bars in a ballad), long notes.
            ch = channels["pad"]
            if style != "ballad" or bar % 2 == 0:
                length = BAR * (2 if style == "ballad" else 1) - 2
                for k in chord:
                    song.track(ch).note(ch, bar * BAR, length, k, rnd.randrange(55, 80))

            # Chords: comped on the beats or off-beats, fewer in quiet sections.
            ch = channels["chords"]
            hits = [1, 3, 5, 7] if style in ("pop", "game", "jazz") else [0, 2, 4, 6]
            if intensity == 0:
                hits = hits[::2]
            for e in hits:
                for k in chord:
                    song.track(ch).note(ch, at(bar, e), PPQ // 2 - 10, k + 12, rnd.randrange(60, 95))

            # Melody: a phrase from the scale, rests included; louder in choruses.
            if intensity > 0 or rnd.random() < 0.3:
                ch = channels["melody"]
                e = 0
                while e < 8:
                    length = rnd.choice([1, 1, 2, 2, 3, 4])
                    if rnd.random() < 0.8:
                        k = key + 12 + MAJOR[rnd.randrange(7)] + 12 * (rnd.random() < 0.3)
                        song.track(ch).note(ch, at(bar, e), length * PPQ // 2 - 6, k,
                                            rnd.randrange(80, 115) if intensity == 2 else rnd.randrange(70, 100))
                    e += length

            # The style's extras.
            for role in conf["extra"]:
                ch = channels[role]
                t = song.track(ch)
                if role == "strings" and intensity > 0:
                    for k in chord[:3]:
                        t.note(ch, bar * BAR, BAR - 4, k + 12, rnd.randrange(50, 75))
                elif role == "counter" and intensity == 2:
                    for e in range(0, 8, 2):
                        k = chord[(e // 2) % len(chord)] + 12
                        t.note(ch, at(bar, e), PPQ - 8, k, rnd.randrange(60, 90))
                elif role in ("arp", "arp2") and intensity > 0:
                    for s in range(16 if role == "arp" else 8):
                        k = chord[s % len(chord)] + (24 if role == "arp" else 12)
                        sub = PPQ // 4 if role == "arp" else PPQ // 2
                        t.note(ch, bar * BAR + s * sub, sub - 4, k, rnd.randrange(60, 95))
                elif role == "keys2":
                    for e in (0, 3, 6):
                        for k in chord[1:]:
                            t.note(ch, at(bar, e), PPQ // 2, k + 12, rnd.randrange(45, 75))
                elif role == "guitar2" and intensity > 0:
                    for e in range(8):
                        t.note(ch, at(bar, e), PPQ // 2 - 12, root + 24, rnd.randrange(70, 100))
                        t.note(ch, at(bar, e), PPQ // 2 - 12, root + 31, rnd.randrange(70, 100))
            # Swells: the pad's expression and the melody's modulation now and then.
            if bar % 4 == 0:
                song.track(channels["pad"]).cc(channels["pad"], bar * BAR, 11, rnd.randrange(80, 128))
                song.track(channels["melody"]).cc(channels["melody"], bar * BAR + PPQ, 1,
                                                  rnd.randrange(0, 60))

    tempo = Track()
    tempo.add(0, [0xFF, 0x51, 0x03] + list(struct.pack(">I", 60000000 // bpm)[1:]), 0)
    tempo.add(0, [0xFF, 0x58, 0x04, 4, 2, 24, 8], 0)
    tracks = [song.tracks[ch] for ch in sorted(song.tracks)]
    data = b"MThd" + struct.pack(">IHHH", 6, 1, 1 + len(tracks), PPQ)
    data += tempo.chunk() + b"".join(t.chunk() for t in tracks)
    return data, song, bpm, bars


def stats(song, bpm, bars):
    """Channels with notes, and notes sounding at once sampled every 16th (releases not counted)."""
    sounding = [0] * (bars * 16 + 64)
    channels = 0
    for t in song.tracks.values():
        ons = {}
        has_notes = False
        for tick, _, data in sorted(t.events, key=lambda e: (e[0], e[1])):
            status = data[0] & 0xF0
            if status == 0x90 and data[2] > 0:
                ons.setdefault(data[1], []).append(tick)
                has_notes = True
            elif status == 0x80 or (status == 0x90 and data[2] == 0):
                start = ons.get(data[1], []).pop(0) if ons.get(data[1]) else None
                if start is None:
                    continue
                for s in range(start // (PPQ // 4), max(start // (PPQ // 4) + 1, tick // (PPQ // 4))):
                    if s < len(sounding):
                        sounding[s] += 1
        channels += has_notes
    used = sounding[: bars * 16]
    return channels, sum(used) / len(used), max(used), 4 * bars * 60.0 / bpm


def main():
    args = [a for a in sys.argv[1:] if a != "--stats"]
    if len(args) not in (2, 3):
        sys.exit(__doc__)
    out, seed = args[0], int(args[1])
    style = args[2] if len(args) == 3 else sorted(STYLES)[seed % len(STYLES)]
    if style not in STYLES:
        sys.exit(f"unknown style {style}: one of {', '.join(sorted(STYLES))}")
    data, song, bpm, bars = write_song(seed, style)
    with open(out, "wb") as f:
        f.write(data)
    if "--stats" in sys.argv:
        channels, mean, peak, seconds = stats(song, bpm, bars)
        print(f"{os.path.basename(out)}: {style}, {seconds / 60:.1f} min, {channels} channels, "
              f"{mean:.1f} notes sounding on average, {peak} at most")


if __name__ == "__main__":
    main()
