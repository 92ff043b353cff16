#!/usr/bin/env python3
"""Synthesises the demo song examples/quarvel-demo.mod.

A short 4-channel ProTracker module (tag "M.K.", 31 sample slots) in A minor over the chords
Am - F - C - G, at speed 6 / 125 BPM (0.12 s per row). Every sample is computed here: a square
lead, a soft pulse for the chords, a sine bass, a kick, a snare and a noise hi-hat. The song uses
arpeggio, tone portamento, portamento up, vibrato, volume slides, set volume and a pattern break
that ends the last pattern early.

    scripts/make-example-module.py [OUTPUT]     (default: examples/quarvel-demo.mod)
"""

import math
import os
import struct
import sys

# ProTracker periods (finetune 0) for octaves 1 to 3.
NOTE_NAMES = ["C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"]
PERIODS = [
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
]

# Playback rate of a sample at C-2 (PAL clock / (2 * 428)); C-3 plays twice as fast.
RATE_C2 = 7093789.2 / (2 * 428)
RATE_C3 = 2 * RATE_C2


def period(name):
    """'A-2' -> ProTracker period."""
    octave = int(name[2])
    return PERIODS[(octave - 1) * 12 + NOTE_NAMES.index(name[:2])]


# ------------------------------------------------------------------------------------------ samples

class Noise:
    """A small fixed linear congruential generator, so the file is the same on every run."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return (self.state >> 8) / float(1 << 23) * 2.0 - 1.0


def to_bytes(values, one_shot):
    out = bytearray()
    for v in values:
        s = int(round(max(-1.0, min(1.0, v)) * 127.0))
        out.append(s & 0xFF)
    if len(out) % 2:
        out.append(0)
    if one_shot:
        # Trackers loop the first word of a sample without a loop; keep it silent.
        out[0] = 0
        out[1] = 0
    return bytes(out)


def square_lead():
    # One cycle of 32 samples (C-2 plays about 259 Hz), its edges slightly rounded.
    cycle = []
    for i in range(32):
        v = 0.55 if i < 16 else -0.55
        if i in (0, 16):
            v *= 0.6
        cycle.append(v)
    return to_bytes(cycle, False)


def pulse_chord():
    # 25 % pulse with a little of its fundamental mixed in, softer than the lead.
    cycle = []
    for i in range(32):
        pulse = 0.5 if i < 8 else -0.17
        cycle.append(0.7 * pulse + 0.3 * math.sin(2 * math.pi * i / 32))
    return to_bytes(cycle, False)


def sine_bass():
    # 64-sample sine with a touch of second harmonic (C-1 plays about 65 Hz).
    return to_bytes([0.8 * math.sin(2 * math.pi * i / 64) + 0.12 * math.sin(4 * math.pi * i / 64)
                     for i in range(64)], False)


def kick():
    n = int(RATE_C2 * 0.25)
    values = []
    phase = 0.0
    for i in range(n):
        t = i / RATE_C2
        freq = 48.0 + 110.0 * math.exp(-t * 28.0)
        phase += 2 * math.pi * freq / RATE_C2
        values.append(0.95 * math.exp(-t * 9.0) * math.sin(phase))
    return to_bytes(values, True)


def snare():
    noise = Noise(0x5EED)
    n = int(RATE_C3 * 0.2)
    values = []
    for i in range(n):
        t = i / RATE_C3
        body = 0.45 * math.sin(2 * math.pi * 185.0 * t) * math.exp(-t * 30.0)
        hiss = 0.55 * noise.next() * math.exp(-t * 16.0)
        values.append(body + hiss)
    return to_bytes(values, True)


def hihat():
    noise = Noise(0xC0FFEE)
    n = int(RATE_C3 * 0.08)
    values = []
    last = 0.0
    for i in range(n):
        t = i / RATE_C3
        x = noise.next()
        values.append(0.8 * (x - last) * 0.5 * math.exp(-t * 55.0))  # first difference: brighter
        last = x
    return to_bytes(values, True)


LEAD, CHORD, BASS, KICK, SNARE, HAT = 1, 2, 3, 4, 5, 6

SAMPLES = {
    LEAD: ("quarvel square lead", square_lead(), 40, True),
    CHORD: ("quarvel pulse chords", pulse_chord(), 22, True),
    BASS: ("quarvel sine bass", sine_bass(), 54, True),
    KICK: ("quarvel kick", kick(), 64, False),
    SNARE: ("quarvel snare", snare(), 46, False),
    HAT: ("quarvel hi-hat", hihat(), 30, False),
}

# ------------------------------------------------------------------------------------------ song

ROWS = 64
CHANNELS = 4
CH_LEAD, CH_BASS, CH_DRUMS, CH_CHORDS = 0, 1, 2, 3  # Amiga panning: left, right, right, left

# Chords of one pattern (16 rows each): root note of the bass and the arpeggio (low note, x, y).
PROGRESSION = [
    ("A-1", "A-2", 0x37),  # A minor: A C E
    ("F-1", "F-2", 0x47),  # F major: F A C
    ("C-2", "C-2", 0x47),  # C major: C E G
    ("G-1", "G-2", 0x47),  # G major: G B D
]


def empty_pattern():
    return [[[0, 0, 0, 0] for _ in range(CHANNELS)] for _ in range(ROWS)]


def put(pat, row, ch, note=None, sample=0, effect=0, param=0):
    cell = pat[row][ch]
    if note is not None:
        cell[0] = period(note)
        cell[1] = sample
    cell[2] = effect
    cell[3] = param


def fx(pat, row, ch, effect, param):
    cell = pat[row][ch]
    cell[2] = effect
    cell[3] = param


def drums(pat, rows=ROWS, full=True):
    for bar in range(0, rows, 16):
        put(pat, bar + 0, CH_DRUMS, "C-2", KICK)
        put(pat, bar + 8, CH_DRUMS, "C-2", KICK)
        if full:
            put(pat, bar + 4, CH_DRUMS, "C-3", SNARE)
            put(pat, bar + 12, CH_DRUMS, "C-3", SNARE)
            put(pat, bar + 10, CH_DRUMS, "C-2", KICK)
        for hat in (2, 6, 14):
            put(pat, bar + hat, CH_DRUMS, "C-3", HAT)
        if not full:
            put(pat, bar + 10, CH_DRUMS, "C-3", HAT)


def bass(pat, rows=ROWS):
    for bar in range(0, rows, 16):
        root = PROGRESSION[bar // 16][0]
        octave_up = root[:2] + str(int(root[2]) + 1)
        for r, note in ((0, root), (3, root), (6, octave_up), (8, root), (11, root), (14, octave_up)):
            put(pat, bar + r, CH_BASS, note, BASS)


def chords(pat, rows=ROWS, fade_in=False):
    for bar in range(0, rows, 16):
        _, low, arp = PROGRESSION[bar // 16]
        put(pat, bar, CH_CHORDS, low, CHORD, 0x0, arp)
        for r in range(1, 16):
            fx(pat, bar + r, CH_CHORDS, 0x0, arp)  # the arpeggio runs only while repeated
    if fade_in:
        # The first chord swells in on its root (set volume, then slide up) before it arpeggiates.
        put(pat, 0, CH_CHORDS, PROGRESSION[0][1], CHORD, 0xC, 2)
        for r in range(1, 5):
            fx(pat, r, CH_CHORDS, 0xA, 0x10)


def melody_a(pat, sparkle=False):
    line = [
        (0, "A-2"), (4, "C-3"), (6, "B-2"), (8, "E-3"), (12, "D-3"), (14, "C-3"),
        (16, "C-3"), (20, "A-2"), (24, "F-2"), (28, "A-2"), (30, "C-3"),
        (32, "E-3"), (36, "G-3"), (40, "E-3"), (44, "C-3"), (46, "D-3"),
        (48, "D-3"), (52, "B-2"), (56, "G-2"), (60, "B-2"),
    ]
    for row, note in line:
        if sparkle and row % 8 == 0:
            put(pat, row, CH_LEAD, note, LEAD, 0x0, 0x0C)  # octave arpeggio
            fx(pat, row + 1, CH_LEAD, 0x0, 0x0C)
        else:
            put(pat, row, CH_LEAD, note, LEAD)
    # The last note of the phrase sings with vibrato (and in the bright variant rises at the end).
    fx(pat, 61, CH_LEAD, 0x4, 0x46)
    if sparkle:
        fx(pat, 62, CH_LEAD, 0x1, 0x03)  # portamento up
        fx(pat, 63, CH_LEAD, 0x1, 0x03)
    else:
        fx(pat, 62, CH_LEAD, 0x4, 0x00)
        fx(pat, 63, CH_LEAD, 0x4, 0x00)


def melody_b(pat):
    # Long notes that glide into each other (tone portamento) and sing (vibrato).
    def hold_vibrato(start, end, param=0x44):
        fx(pat, start, CH_LEAD, 0x4, param)
        for r in range(start + 1, end):
            fx(pat, r, CH_LEAD, 0x4, 0x00)

    def glide(row, note, speed, end):
        put(pat, row, CH_LEAD, note, 0, 0x3, speed)
        for r in range(row + 1, end):
            fx(pat, r, CH_LEAD, 0x3, 0x00)

    put(pat, 0, CH_LEAD, "E-3", LEAD)
    hold_vibrato(2, 8)
    glide(8, "G-3", 0x18, 12)
    hold_vibrato(12, 16, 0x36)
    put(pat, 16, CH_LEAD, "A-3", LEAD)
    hold_vibrato(18, 24)
    glide(24, "F-3", 0x20, 28)
    put(pat, 28, CH_LEAD, "E-3", LEAD)
    put(pat, 30, CH_LEAD, "F-3", LEAD)
    put(pat, 32, CH_LEAD, "G-3", LEAD)
    hold_vibrato(34, 40)
    glide(40, "E-3", 0x14, 44)
    put(pat, 44, CH_LEAD, "C-3", LEAD)
    put(pat, 46, CH_LEAD, "E-3", LEAD)
    put(pat, 48, CH_LEAD, "D-3", LEAD)
    hold_vibrato(50, 56, 0x56)
    put(pat, 56, CH_LEAD, "B-2", LEAD)
    for r in range(58, 64):
        fx(pat, r, CH_LEAD, 0xA, 0x02)  # fade out, two steps per tick


def intro():
    pat = empty_pattern()
    drums(pat, full=False)
    bass(pat)
    chords(pat, fade_in=True)
    fx(pat, 0, CH_LEAD, 0xF, 6)     # speed 6
    fx(pat, 0, CH_BASS, 0xF, 125)   # 125 BPM
    return pat


def part_a():
    pat = empty_pattern()
    drums(pat)
    bass(pat)
    chords(pat)
    melody_a(pat)
    return pat


def part_b():
    pat = empty_pattern()
    drums(pat)
    bass(pat)
    chords(pat)
    melody_b(pat)
    return pat


def part_a_bright():
    pat = empty_pattern()
    drums(pat)
    bass(pat)
    chords(pat)
    melody_a(pat, sparkle=True)
    return pat


def outro():
    pat = empty_pattern()
    # A held A with vibrato that fades out over the last half (fading on every other row).
    put(pat, 0, CH_LEAD, "A-3", LEAD, 0x4, 0x34)
    for r in range(1, 32):
        fx(pat, r, CH_LEAD, 0x4, 0x00)
    for r in range(16, 32, 2):
        fx(pat, r, CH_LEAD, 0xA, 0x01)
    put(pat, 0, CH_BASS, "A-1", BASS)
    for r in range(8, 32, 2):
        fx(pat, r, CH_BASS, 0xA, 0x01)
    put(pat, 0, CH_DRUMS, "C-2", KICK)
    put(pat, 8, CH_DRUMS, "C-3", HAT)
    put(pat, 16, CH_DRUMS, "C-2", KICK)
    put(pat, 0, CH_CHORDS, "A-2", CHORD, 0x0, 0x37)
    for r in range(1, 32):
        fx(pat, r, CH_CHORDS, 0x0, 0x37)
    for r in range(16, 32, 3):
        fx(pat, r, CH_CHORDS, 0xA, 0x01)
    fx(pat, 31, CH_DRUMS, 0xD, 0x00)  # pattern break: the song ends after half a pattern
    return pat


PATTERNS = [intro(), part_a(), part_b(), part_a_bright(), outro()]
ORDERS = [0, 1, 2, 3, 4]

# ------------------------------------------------------------------------------------------ file


def build():
    out = bytearray()
    out += b"quarvel demo".ljust(20, b"\0")
    for slot in range(1, 32):
        if slot in SAMPLES:
            name, data, volume, looped = SAMPLES[slot]
            words = len(data) // 2
            loop_start, loop_len = (0, words) if looped else (0, 1)
            out += name.encode("ascii")[:22].ljust(22, b"\0")
            out += struct.pack(">HBBHH", words, 0, volume, loop_start, loop_len)
        else:
            out += b"\0" * 22 + struct.pack(">HBBHH", 0, 0, 0, 0, 1)
    out.append(len(ORDERS))
    out.append(127)
    out += bytes(ORDERS).ljust(128, b"\0")
    out += b"M.K."
    for pat in PATTERNS:
        for row in pat:
            for p, sample, effect, param in row:
                out.append((sample & 0xF0) | ((p >> 8) & 0x0F))
                out.append(p & 0xFF)
                out.append(((sample & 0x0F) << 4) | (effect & 0x0F))
                out.append(param & 0xFF)
    for slot in range(1, 32):
        if slot in SAMPLES:
            out += SAMPLES[slot][1]
    return bytes(out)


def seconds():
    rows = ROWS * (len(ORDERS) - 1) + 32
    return rows * 6 * 2.5 / 125


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.normpath(os.path.join(here, "..", "examples", "quarvel-demo.mod"))
    data = build()
    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
    with open(target, "wb") as f:
        f.write(data)
    print("wrote %s: %d bytes, %d patterns, about %.1f seconds" % (target, len(data), len(PATTERNS), seconds()))


if __name__ == "__main__":
    main()
