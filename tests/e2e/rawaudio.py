"""Reads what SDL's disk audio driver writes: raw S16LE, stereo interleaved,
at the rate the program opened the device with (it asks for 44.1 kHz)."""

import array
import os
import sys

RATE = 44100
CHANNELS = 2
WINDOW = 220           # frames in one envelope step: 5 ms
LOUD = 2000            # a window this loud is sounding
QUIET = 64             # a sample this small is silence (about -54 dBFS)
ONSET_SILENCE = 20     # windows (100 ms) of silence before a repetition's start


class Reader:
    def __init__(self, path, rate=RATE):
        self.path = path
        self.rate = rate
        self.mono = array.array("h")  # per frame, the louder channel's magnitude
        self._offset = 0
        self._tail = b""
        self.truncated = False

    def update(self):
        try:
            size = os.path.getsize(self.path)
        except OSError:
            return
        if size < self._offset:
            # The device was reopened and the file started again.
            self.truncated = True
            self._offset = 0
            self._tail = b""
        with open(self.path, "rb") as f:
            f.seek(self._offset)
            data = self._tail + f.read(size - self._offset)
        self._offset = size
        usable = len(data) - len(data) % (2 * CHANNELS)
        self._tail = data[usable:]
        samples = array.array("h")
        samples.frombytes(data[:usable])
        if sys.byteorder != "little":
            samples.byteswap()
        for i in range(0, len(samples), CHANNELS):
            self.mono.append(min(32767, max(abs(samples[i]), abs(samples[i + 1]))))

    @property
    def frames(self):
        return len(self.mono)

    def frames_on_disk(self):
        self.update()
        return self.frames

    def envelope(self):
        m = self.mono
        return [max(m[i:i + WINDOW]) for i in range(0, len(m) - WINDOW + 1, WINDOW)]

    def onsets(self):
        """Frames where the sound rises out of at least 100 ms of silence."""
        env = self.envelope()
        found = []
        quiet_run = ONSET_SILENCE  # the output's start counts as silence
        for i, level in enumerate(env):
            if level >= LOUD and quiet_run >= ONSET_SILENCE:
                # The exact first sounding frame within this window.
                start = i * WINDOW
                while start < (i + 1) * WINDOW and self.mono[start] <= QUIET:
                    start += 1
                found.append(start)
            quiet_run = quiet_run + 1 if level <= QUIET else 0
        return found

    def peak(self, start, end):
        start = max(0, start)
        end = min(len(self.mono), end)
        return max(self.mono[start:end]) if end > start else 0

    def tone_frequency(self, start, count):
        """Frequency of the left channel from the median spacing of its
        upward zero crossings: a stretch of silence that an underrun of a
        loaded machine puts inside the tone is one long spacing among many,
        where a count of crossings over the whole stretch would read as a
        lower tone."""
        with open(self.path, "rb") as f:
            f.seek(start * 2 * CHANNELS)
            data = f.read(count * 2 * CHANNELS)
        s = array.array("h")
        s.frombytes(data[:len(data) - len(data) % 4])
        if sys.byteorder != "little":
            s.byteswap()
        left = s[0::CHANNELS]
        ups = [i for i in range(1, len(left)) if left[i - 1] < 0 <= left[i]]
        spacings = sorted(b - a for a, b in zip(ups, ups[1:]))
        return self.rate / spacings[len(spacings) // 2] if spacings else 0.0

    def describe(self):
        on = self.onsets()
        return "%.2f s written, %d repetitions starting at %s s, peak %d%s" % (
            self.frames / self.rate, len(on), ["%.3f" % (o / self.rate) for o in on],
            self.peak(0, self.frames), ", the file was truncated (device reopened)" if self.truncated else "")
