#!/usr/bin/env python3
"""Writes songs/demo.mid, the source of the bundled demo song: about 52 seconds in A minor at
110 beats per minute, for the default bank's General MIDI instruments, with a spoken line on
channel 16 (the synthesizer's speech channel; the words are the text given to the importer, one
word per note)."""
import struct
import sys

PPQ = 96
BAR = 4 * PPQ


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


class Track:
    def __init__(self):
        self.events = []  # (tick, order, bytes)

    def add(self, tick, data, order=1):
        self.events.append((tick, order, bytes(data)))

    def note(self, ch, tick, length, key, vel):
        self.add(tick, [0x90 | ch, key, vel], 1)
        self.add(tick + length, [0x80 | ch, key, 0], 0)  # offs before ons at one tick

    def program(self, ch, tick, prog):
        self.add(tick, [0xC0 | ch, prog], 0)

    def cc(self, ch, tick, num, val):
        self.add(tick, [0xB0 | ch, num, val], 0)

    def chunk(self):
        out = bytearray()
        last = 0
        for tick, _, data in sorted(self.events, key=lambda e: (e[0], e[1])):
            out += vlq(tick - last) + data
            last = tick
        out += vlq(0) + bytes([0xFF, 0x2F, 0x00])
        return b"MTrk" + struct.pack(">I", len(out)) + bytes(out)


# Chords of the progression, one per bar: Am F C G | Am F G E.
PROGRESSION = [
    (57, [57, 60, 64]), (53, [53, 57, 60]), (48, [55, 60, 64]), (55, [55, 59, 62]),
    (57, [57, 60, 64]), (53, [53, 57, 60]), (55, [55, 59, 62]), (52, [56, 59, 64]),
]
MELODY = [  # (beat offset in eighths, key, eighths long) per two-bar phrase
    [(0, 76, 3), (3, 74, 1), (4, 72, 2), (6, 71, 2), (8, 72, 4), (12, 69, 4)],
    [(0, 72, 2), (2, 74, 2), (4, 76, 3), (7, 79, 1), (8, 77, 4), (12, 76, 4)],
    [(0, 74, 3), (3, 72, 1), (4, 71, 2), (6, 72, 2), (8, 74, 4), (12, 71, 4)],
    [(0, 72, 2), (2, 71, 2), (4, 69, 4), (8, 68, 4), (12, 71, 4)],
]
WORDS = 7  # the speech text has seven words, each waiting for its note
# The music under the spoken line: expression (controller 11) of the pad, the bells and the bass
# falls over the beat before the break and rises again after the last word, so the voice is heard.
DUCK = {0: 24, 1: 24, 3: 8}  # by channel; the bass carries most of the break's energy


def swell(track, ch, start, length, frm, to, steps=8):
    for i in range(steps + 1):
        track.cc(ch, start + length * i // steps, 11, frm + (to - frm) * i // steps)


def song():
    meta, pad, bells, keys, bass, lead, strings, drums, voice = (Track() for _ in range(9))
    meta.add(0, [0xFF, 0x51, 0x03] + list((545455).to_bytes(3, "big")))  # 110 bpm
    meta.add(0, [0xFF, 0x58, 0x04, 4, 2, 24, 8])
    meta.add(0, [0xFF, 0x03, 4] + list(b"demo"))
    pad.program(0, 0, 89)      # warm pad
    bells.program(1, 0, 14)    # tubular bells
    keys.program(2, 0, 4)      # electric piano
    bass.program(3, 0, 38)     # synth bass
    lead.program(4, 0, 81)     # saw lead
    strings.program(5, 0, 48)  # strings
    voice.program(15, 0, 52)   # the voice's excitation: choir
    tracks = {0: pad, 1: bells, 2: keys, 3: bass, 4: lead, 5: strings, 9: drums, 15: voice}
    for ch, vol in ((0, 100), (1, 90), (2, 96), (3, 110), (4, 92), (5, 88), (9, 110), (15, 127)):
        tracks[ch].cc(ch, 0, 7, vol)

    for bar in range(24):
        t0 = bar * BAR
        root, chord = PROGRESSION[bar % 8]
        section = "intro" if bar < 4 else "verse" if bar < 12 else "break" if bar < 16 else "full"
        # The pad holds every chord; its filter sweep comes from the instrument's LFO.
        for k in chord:
            pad.note(0, t0, BAR - 6, k - 12, 70 if section != "full" else 80)
        if bar == 11:
            for ch, duck in DUCK.items():
                swell(tracks[ch], ch, t0 + 3 * PPQ, PPQ, 127, duck)
        if bar == 15:
            for ch, duck in DUCK.items():
                swell(tracks[ch], ch, t0 + 2 * PPQ, 2 * PPQ, duck, 127)
        # A slow rise of the modulation wheel through the break.
        if section == "break":
            for i in range(4):
                pad.cc(0, t0 + i * PPQ, 1, min(127, (bar - 12) * 32 + i * 8))
        if section == "intro" or section == "break":
            for i, k in enumerate(chord):
                bells.note(1, t0 + i * PPQ, PPQ * 2, k + 12, 70 - 8 * i)
        if section in ("verse", "full"):
            for beat in (0, 1.5, 2, 3):
                for k in chord:
                    keys.note(2, t0 + int(beat * PPQ), PPQ // 2, k, 76)
        if section != "intro":
            for eighth in range(8):
                key = root - 12 if eighth % 4 != 3 else root - 5
                bass.note(3, t0 + eighth * PPQ // 2, PPQ // 2 - 8, key, 112 if eighth % 2 == 0 else 96)
        if section in ("verse", "full"):
            phrase = MELODY[((bar - 4) // 2) % 4]
            half = (bar % 2) * 8
            for start, key, length in phrase:
                if half <= start < half + 8:
                    lead.note(4, t0 + (start - half) * PPQ // 2, length * PPQ // 2 - 10, key, 100)
        if section == "full":
            for k in chord:
                strings.note(5, t0, BAR - 10, k + 12, 74)
        # Drums: kick, snare, closed and open hats, a crash at each section start.
        if section in ("verse", "full"):
            for beat in range(4):
                drums.note(9, t0 + beat * PPQ, PPQ // 4, 36 if beat % 2 == 0 else 38, 110)
                drums.note(9, t0 + beat * PPQ + PPQ // 2, PPQ // 4, 42, 70)
            drums.note(9, t0 + 3 * PPQ + PPQ * 3 // 4, PPQ // 4, 36, 90)
            if bar in (4, 16):
                drums.note(9, t0, PPQ * 2, 49, 110)
            if bar % 4 == 3:
                drums.note(9, t0 + 3 * PPQ, PPQ // 2, 46, 90)
    # The spoken line over the break: one note per word, two beats apart.
    for w in range(WORDS):
        voice.note(15, 12 * BAR + w * 2 * PPQ, PPQ + PPQ // 2, [57, 60, 62, 64, 62, 60, 57][w], 127)
    # The last chord rings.
    end = 24 * BAR
    for k in PROGRESSION[0][1]:
        pad.note(0, end, BAR * 2, k - 12, 80)
        strings.note(5, end, BAR * 2, k + 12, 70)
    bass.note(3, end, BAR, 45 - 12, 110)
    drums.note(9, end, PPQ * 2, 49, 110)

    tracks = [meta, pad, bells, keys, bass, lead, strings, drums, voice]
    header = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), PPQ)
    return header + b"".join(t.chunk() for t in tracks)


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "songs/demo.mid"
    with open(out, "wb") as f:
        f.write(song())
