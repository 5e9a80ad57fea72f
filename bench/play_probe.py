#!/usr/bin/python3
"""Play -> first sounding sample on one kind of output, for this program's
control (bench play_probe) beside sox's `play` and `aplay`; and the silence
between repetitions of `play FILE repeat N`.

    play_probe.py [--runs N] [--tsv] PLAY_PROBE WAVE MIDI

Every player writes to the ALSA default device, which a private ~/.asoundrc
(HOME points to a scratch directory) makes a `plug` to S16_LE stereo 44.1 kHz
in front of a `file` PCM writing into a FIFO, with the `null` PCM behind it.
This script reads the FIFO and stamps each chunk on arrival (CLOCK_MONOTONIC,
the clock play_probe prints), so each player is timed to the moment its first
sample above -60 dBFS reached the output. The null PCM does not keep real
time, so only latencies and in-stream gaps are meaningful here, not wall-clock
gaps between processes.
"""
import argparse
import array
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import wave

LOUD = 32
RATE = 44100
CHANNELS = 2

ASOUNDRC = """pcm.!default {{
  type plug
  slave {{ pcm "tap"; format S16_LE; rate {rate}; channels {ch} }}
}}
pcm.tap {{
  type file
  slave.pcm "null"
  file "{fifo}"
  format "raw"
}}
"""


class Reader(threading.Thread):
    """Reads the FIFO across writers (each player process opens it anew)."""

    def __init__(self, fifo):
        super().__init__(daemon=True)
        self.fifo = fifo
        self.loud_ns = []  # arrival of every chunk with a sounding sample
        self.samples = array.array("h")
        self.stop = False
        self.keep = False
        # Opened here without blocking, so a writer never waits for us.
        self.fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.wfd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)  # no EOF between writers
        os.set_blocking(self.fd, True)
        self.pending = b""

    def run(self):
        while not self.stop:
            data = os.read(self.fd, 65536)
            now = time.monotonic_ns()
            if not data:
                continue
            data = self.pending + data
            cut = len(data) - len(data) % 2
            self.pending = data[cut:]
            a = array.array("h", data[:cut])
            if max(a, default=0) > LOUD or min(a, default=0) < -LOUD:
                self.loud_ns.append(now)
            if self.keep:
                self.samples.extend(a)

    def reset(self, keep=False):
        self.loud_ns = []
        self.samples = array.array("h")
        self.keep = keep

    def close(self):
        self.stop = True
        os.write(self.wfd, b"\0\0")
        self.join(timeout=2)
        os.close(self.wfd)
        os.close(self.fd)


def boundary_gaps_ms(samples, file_frames, repeats):
    """The silent stretch around each seam of a repeat (frame k * file_frames),
    as audio_bench counts its gaps: from the last sounding frame before the
    seam to the first after it, so the file's own silence is included."""
    def silent(f):
        l, r = samples[2 * f], samples[2 * f + 1]
        return -LOUD <= l <= LOUD and -LOUD <= r <= LOUD

    frames = len(samples) // CHANNELS
    gaps = []
    for k in range(1, repeats + 1):
        seam = k * file_frames
        if seam >= frames:
            break
        lo, hi = seam, seam
        while lo > 0 and silent(lo - 1):
            lo -= 1
        while hi < frames and silent(hi):
            hi += 1
        gaps.append((hi - lo) * 1000.0 / RATE)
    return gaps


def wait_loud(reader, after_ns, timeout=10.0):
    """The first sounding chunk that arrived at or after after_ns: play_probe
    plays a first preview before the timed one."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        late = [t for t in reader.loud_ns if t >= after_ns]
        if late:
            return late[0]
        time.sleep(0.0005)
    return None


def run_player(reader, argv, env, printed_t0):
    reader.reset()
    t0 = time.monotonic_ns()
    p = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if printed_t0:
        line = p.stdout.readline()
        t0 = int(line) if line.strip() else t0
    loud = wait_loud(reader, t0)
    p.wait(timeout=30)
    return None if loud is None else (loud - t0) / 1e6


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--tsv", action="store_true")
    ap.add_argument("--soundfont", default="/usr/share/sounds/sf2/FluidR3_GM.sf2",
                    help="the large soundfont, for the Play that loads it")
    ap.add_argument("play_probe")
    ap.add_argument("wave")
    ap.add_argument("midi")
    a = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="play-probe-")
    fifo = os.path.join(tmp, "out.fifo")
    os.mkfifo(fifo)
    with open(os.path.join(tmp, ".asoundrc"), "w") as f:
        f.write(ASOUNDRC.format(rate=RATE, ch=CHANNELS, fifo=fifo))
    env = dict(os.environ, HOME=tmp, SDL_AUDIODRIVER="alsa", AUDIODRIVER="alsa")
    env.pop("AUDIODEV", None)
    reader = Reader(fifo)
    reader.start()

    cases = {
        ("wave", "this control"): ([os.path.abspath(a.play_probe), "WaveAudio", a.wave], True),
        ("wave", "sox play"): (["play", "-q", a.wave], False),
        ("wave", "aplay"): (["aplay", "-q", a.wave], False),
        ("midi", "this control"): ([os.path.abspath(a.play_probe), "Sequencer", a.midi], True),
        # With the large soundfont: the first Play of a fresh program, and a
        # Play that must load the font again after the idle close let it go.
        ("midi", "first Play, fresh program"): ([os.path.abspath(a.play_probe), "--first", "Sequencer", a.midi], True),
        ("midi", "Play after the idle close"):
            ([os.path.abspath(a.play_probe), "--after-idle", "Sequencer", a.midi], True),
    }
    large_font = dict(env, SDL_SOUNDFONTS=a.soundfont)
    lat = {k: [] for k in cases}
    for r in range(a.runs + 1):  # run 0 warms the caches and is dropped
        keys = list(cases) if r % 2 == 0 else list(reversed(cases))
        for k in keys:
            argv, printed = cases[k]
            ms = run_player(reader, argv, large_font if k[1].startswith(("first", "Play after")) else env, printed)
            if r and ms is not None:
                lat[k].append(ms)

    # sox's own repeat: the gapless floor, read from the stream itself.
    reader.reset(keep=True)
    subprocess.run(["play", "-q", a.wave, "repeat", str(a.repeats)], env=env, stderr=subprocess.DEVNULL,
                   timeout=60)
    time.sleep(0.2)
    with wave.open(a.wave) as w:
        file_frames = round(w.getnframes() * RATE / w.getframerate())
    sox_gaps = boundary_gaps_ms(reader.samples, file_frames, a.repeats)
    # sox cannot read MIDI at all: say so rather than invent a figure.
    midi_sox = subprocess.run(["play", "-q", a.midi], env=env, stderr=subprocess.PIPE, timeout=30)
    midi_note = midi_sox.stderr.decode(errors="replace").strip().splitlines()[-1:] or [""]
    reader.close()

    med = {k: (statistics.median(v) if v else float("nan")) for k, v in lat.items()}
    sox_gap = statistics.median(sox_gaps) if sox_gaps else 0.0
    if a.tsv:
        # bench  file  how  latency_ms  runs
        for (file, how), v in med.items():
            print(f"play\t{file}\t{how}\t{v:.3f}\t{len(lat[(file, how)])}")
        print(f"play\twave\tsox repeat gap\t{sox_gap:.3f}\t{len(sox_gaps)}")
        print(f"play\tmidi\tsox play\tnan\t0\t{midi_note[0]}")
    else:
        for (file, how), v in med.items():
            print(f"{file:5} {how:14} Play -> first sound {v:8.2f} ms  ({len(lat[(file, how)])} runs)")
        print(f"wave  sox repeat     gap between repetitions {sox_gap:.2f} ms ({len(sox_gaps)} gaps)")
        print(f"midi  sox play       {midi_note[0]}")


if __name__ == "__main__":
    sys.exit(main())
