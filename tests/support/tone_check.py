#!/usr/bin/env python3
"""Listens to an icecast mount on loopback and checks that it carries a steady tone.

    tone_check.py URL FREQUENCY [SECONDS]

Reads about SECONDS (default 4) of the MP3 stream, cuts it to start at the first
frame whose successor follows where its header says (a listener joins the stream
at any byte), decodes it with Debian's lame and measures, with a Goertzel filter
over the decoded samples, how much of the signal's power lies at FREQUENCY. Ends
with 0 when the tone holds at least half of the power and stands well above the
frequencies beside it; prints what it measured either way.
"""
import math
import os
import subprocess
import sys
import tempfile
import urllib.request
import wave

BITRATES = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]  # MPEG-1 Layer III, kbit/s
RATES = [44100, 48000, 32000]


def frame_length(data, at):
    """Length of the MPEG-1 Layer III frame whose header starts at `at`, or 0."""
    if at + 4 > len(data) or data[at] != 0xFF or (data[at + 1] & 0xFE) != 0xFA:
        return 0
    bitrate_index = data[at + 2] >> 4
    rate_index = (data[at + 2] >> 2) & 3
    if bitrate_index in (0, 15) or rate_index == 3:
        return 0
    padding = (data[at + 2] >> 1) & 1
    return 144 * BITRATES[bitrate_index] * 1000 // RATES[rate_index] + padding


def first_frame(data):
    """Offset of the first frame followed by two more frames in a row, or -1."""
    for at in range(len(data) - 4):
        first = frame_length(data, at)
        if not first:
            continue
        second = frame_length(data, at + first)
        if second and frame_length(data, at + first + second):
            return at
    return -1


def goertzel_power(samples, rate, frequency):
    coefficient = 2.0 * math.cos(2.0 * math.pi * frequency / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coefficient * s1 - s2, s1
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2


def main():
    url, frequency = sys.argv[1], float(sys.argv[2])
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 4.0
    # 128 kbit/s or less: 16 KiB a second is enough for SECONDS of sound.
    wanted = int(seconds * 16384)
    data = b""
    with urllib.request.urlopen(url, timeout=30) as stream:
        while len(data) < wanted:
            piece = stream.read(4096)
            if not piece:
                break
            data += piece
    start = first_frame(data)
    if start < 0:
        print(f"no MP3 frames in the {len(data)} bytes read from {url}")
        return 1
    with tempfile.TemporaryDirectory() as folder:
        mp3 = os.path.join(folder, "stream.mp3")
        pcm = os.path.join(folder, "stream.wav")
        with open(mp3, "wb") as out:
            out.write(data[start:])
        decoded = subprocess.run(["lame", "--quiet", "--decode", mp3, pcm], capture_output=True, text=True)
        if decoded.returncode != 0:
            print(f"lame could not decode the stream: {decoded.stderr}")
            return 1
        with wave.open(pcm) as sound:
            rate, channels, width = sound.getframerate(), sound.getnchannels(), sound.getsampwidth()
            raw = sound.readframes(sound.getnframes())
    if width != 2 or not raw:
        print(f"unexpected decoded sound: {len(raw)} bytes of {width}-byte samples")
        return 1
    values = memoryview(raw).cast("h")
    # The first channel; the first tenth of a second is dropped (the decoder's start).
    samples = [values[i] / 32768.0 for i in range(0, len(values), channels)][rate // 10:]
    if len(samples) < rate:
        print(f"only {len(samples)} samples at {rate} Hz decoded from {len(data)} bytes")
        return 1
    total = sum(x * x for x in samples)
    # Goertzel power of a pure tone of amplitude A over N samples is (A*N/2)^2 and its
    # energy A^2*N/2, so power / (energy * N / 2) is the tone's share of the energy.
    share = lambda f: goertzel_power(samples, rate, f) / (total * len(samples) / 2.0) if total else 0.0
    tone = share(frequency)
    beside = max(share(frequency * 0.8), share(frequency * 1.25), share(frequency * 2.0))
    rms = math.sqrt(total / len(samples))
    print(f"{len(samples)} samples at {rate} Hz, {channels} channel(s), rms {rms:.4f}; "
          f"share at {frequency:g} Hz {tone:.3f}, largest beside it {beside:.3f}")
    return 0 if tone >= 0.5 and beside < 0.05 and rms > 0.01 else 1


if __name__ == "__main__":
    sys.exit(main())
