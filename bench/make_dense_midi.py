#!/usr/bin/env python3
"""Writes a dense General MIDI song for the speed comparisons: 15 channels (channel 10 drums;
channel 16 stays free, as the importer keeps it for speech),
a steady tempo, and about 30-40 notes sounding at once: sustained four-note pads, arpeggios,
a bass line, leads and a busy drum part, with modulation-wheel and volume traffic.

    make_dense_midi.py OUT.mid SEED [MINUTES]

The same SEED always gives the same file."""
import os
import random
import struct
import sys

# The SMF track writer of the demo song's generator.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "songs"))
from make_demo_midi import BAR, PPQ, Track  # noqa: E402


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    out, seed = sys.argv[1], int(sys.argv[2])
    minutes = float(sys.argv[3]) if len(sys.argv) == 4 else 4.0
    rnd = random.Random(seed)
    bpm = rnd.choice([96, 108, 120, 132])
    bars = int(minutes * bpm / 4)

    tempo = Track()
    tempo.add(0, [0xFF, 0x51, 0x03] + list(struct.pack(">I", 60000000 // bpm)[1:]), 0)
    tempo.add(0, [0xFF, 0x58, 0x04, 4, 2, 24, 8], 0)

    # Melodic channels and their roles; programs are drawn from the General MIDI families.
    roles = ["pad", "pad", "pad", "arp", "arp", "bass", "lead", "lead", "keys", "drums",
             "strings", "strings", "brass", "keys", "arp"]
    families = {"pad": [88, 89, 90, 91, 94, 95], "arp": [4, 5, 8, 11, 12, 46],
                "bass": [32, 33, 34, 38, 39], "lead": [80, 81, 56, 65, 73, 29],
                "keys": [0, 1, 2, 16, 17, 19], "strings": [48, 49, 50, 44],
                "brass": [61, 62, 56, 60]}
    tracks = []
    root = rnd.randrange(45, 52)
    progression = [rnd.choice([0, 3, 5, 7, 8, 10]) for _ in range(8)]
    minor = [0, 3, 7, 10]
    for ch, role in enumerate(roles):
        t = Track()
        if role != "drums":
            t.add(0, [0xC0 | ch, rnd.choice(families[role])], 0)
            t.add(0, [0xB0 | ch, 7, rnd.randrange(80, 110)], 0)
        for bar in range(bars):
            start = bar * BAR
            chord = root + progression[bar % 8]
            if role in ("pad", "strings"):
                base = chord + (12 if role == "strings" else 0) + 12 * (ch % 2)
                for k in minor:
                    t.note(ch, start, BAR - 4, base + k, rnd.randrange(60, 90))
                t.add(start, [0xB0 | ch, 1, (bar * 9) % 128], 0)
            elif role == "arp":
                for i in range(16):
                    key = chord + 12 + minor[(i + ch) % 4] + 12 * (i // 8)
                    t.note(ch, start + i * PPQ // 4, PPQ // 2, key, rnd.randrange(70, 110))
            elif role == "bass":
                for i in range(8):
                    key = chord - 12 + (7 if i % 4 == 3 else 0)
                    t.note(ch, start + i * PPQ // 2, PPQ // 2 - 6, key, rnd.randrange(90, 120))
            elif role == "lead":
                i = 0
                while i < 16:
                    length = rnd.choice([2, 2, 4, 6])
                    key = chord + 24 + rnd.choice([0, 2, 3, 5, 7, 8, 10, 12])
                    t.note(ch, start + i * PPQ // 4, length * PPQ // 4 - 4, key,
                           rnd.randrange(80, 120))
                    i += length
            elif role in ("keys", "brass"):
                for beat in range(4):
                    for k in minor[:3]:
                        t.note(ch, start + beat * PPQ, PPQ - 10, chord + 12 + k,
                               rnd.randrange(70, 100))
            else:  # drums
                for i in range(16):
                    tick = start + i * PPQ // 4
                    t.note(ch, tick, PPQ // 8, 42 if i % 2 == 0 else 44, rnd.randrange(60, 100))
                    if i % 4 == 0:
                        t.note(ch, tick, PPQ // 4, 36, 120)
                    if i % 8 == 4:
                        t.note(ch, tick, PPQ // 4, 38, 110)
                    if rnd.random() < 0.2:
                        t.note(ch, tick, PPQ // 4, rnd.choice([45, 47, 48, 50, 51, 49]), 90)
        tracks.append(t)

    data = b"MThd" + struct.pack(">IHHH", 6, 1, 1 + len(tracks), PPQ)
    data += tempo.chunk() + b"".join(t.chunk() for t in tracks)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
