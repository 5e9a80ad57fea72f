"""End-to-end tests of the preview beside a real sound server.

The program plays through SDL's PulseAudio backend into a sound server of the
scenario's own, PulseAudio or PipeWire with its PulseAudio server (a null
sink, its monitor recorded with parec, its socket in the scenario's
directory), on an X session as in sounds_e2e.py. The server
is stalled with SIGSTOP, as a suspended Bluetooth sink or a hung driver stalls
a real one, while the window is asked questions through the accessibility
tree.

Usage: audio_server_e2e.py --bin PATH --suoni-init PATH [SCENARIO ...]
"""

import os
import shutil
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rawaudio  # noqa: E402
import sounds_e2e  # noqa: E402
from sounds_e2e import Program, check, expect_shows_slot, seed_database, standard_rows, write_wave  # noqa: E402
from xsession import E2EError, ending_signals_held, kill_group, make_workdir, run as guarded_run, scaled, wait_until  # noqa: E402

# The device is let go this long after the sound stops.
IDLE_CLOSE_S = 3.0
# What the desktop's volume control reads for the preview's stream.
STREAM_PROPERTIES = {
    "application.name": "Sounds Setting",
    "application.icon_name": "sounds-setting",
    "media.name": "Sound preview",
    "media.role": "event",
}


class PulseServer:
    """A PulseAudio server with a null sink, for one scenario, on that
    scenario's session bus: a server takes its name there (org.PulseAudio1),
    so two scenarios on one bus would fight over it."""

    def __init__(self, session):
        self.dir = os.path.join(session.workdir, "pulse")
        os.makedirs(self.dir, mode=0o700)
        self.socket = os.path.join(self.dir, "native")
        self.env = session.env({"XDG_RUNTIME_DIR": self.dir, "HOME": self.dir,
                                "PULSE_SERVER": "unix:" + self.socket})
        self.proc = None  # the one that serves PULSE_SERVER
        self.procs = []  # all of the server's processes, in start order
        self.recorder = None
        self.recording = os.path.join(session.workdir, "sink.raw")
        self.stopped = False

    def start(self):
        script = os.path.join(self.dir, "null.pa")
        with open(script, "w") as f:
            f.write("load-module module-null-sink sink_name=out rate=44100 channels=2\n"
                    "set-default-sink out\n"
                    "load-module module-native-protocol-unix socket=%s auth-anonymous=1\n" % self.socket)
        log = open(os.path.join(self.dir, "..", "pulseaudio.log"), "ab")
        with ending_signals_held():
            # No shared memory: PulseAudio 16 aborts now and then on a loaded
            # machine while it swaps a client's imported memfd block
            # ("Assertion ... imported_size ... failed", memblock.c), which
            # ends the scenario's sound for a reason not the program's. Over
            # the socket alone, the program's stream is the same to it.
            self.proc = subprocess.Popen(["pulseaudio", "-n", "-F", script, "--exit-idle-time=-1", "--daemonize=no",
                                          "--use-pid-file=no", "--system=no", "--disallow-exit",
                                          "--disable-shm=yes"],
                                         env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                         start_new_session=True)
            self.procs = [self.proc]
        log.close()
        wait_until(lambda: self.pactl("info", check=False) is not None, 15, what="the PulseAudio server")
        self.record()
        return self

    def record(self):
        """Records what the null sink plays, as the desktop would hear it."""
        out = open(self.recording, "wb")
        with ending_signals_held():
            self.recorder = subprocess.Popen(["parec", "-d", "out.monitor", "--format=s16le", "--rate=44100",
                                              "--channels=2", "--raw", "--latency-msec=20"],
                                             env=self.env, stdout=out, stderr=subprocess.DEVNULL,
                                             start_new_session=True)
        out.close()

    def check_running(self):
        """Fails at once, where a wait would run to its guard, when the
        server or its recorder has ended."""
        for p in self.procs + [self.recorder]:
            if p is not None and p.poll() is not None:
                raise E2EError("the sound server's %s ended with %d" % (p.args[0], p.returncode))

    def pactl(self, *args, check=True):
        """pactl's output, or None when it fails or the server does not answer."""
        try:
            res = guarded_run(["pactl"] + list(args), 5, env=self.env, stdin=subprocess.DEVNULL,
                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        except subprocess.TimeoutExpired as e:
            if check:
                raise E2EError("pactl %s: no answer within %.0f s" % (" ".join(args), e.timeout))
            return None
        if res.returncode != 0:
            if check:
                raise E2EError("pactl %s failed: %s" % (" ".join(args), res.stderr.decode(errors="replace")))
            return None
        return res.stdout.decode(errors="replace")

    def sink_inputs(self):
        """The streams playing into the server, each a dict of its properties."""
        streams = []
        for line in self.pactl("list", "sink-inputs").splitlines():
            line = line.strip()
            if line.startswith("Sink Input #"):
                streams.append({})
            elif streams and " = " in line:
                key, value = line.split(" = ", 1)
                streams[-1][key] = value.strip('"')
        return streams

    def stall(self):
        for p in self.procs:
            os.kill(p.pid, signal.SIGSTOP)
        self.stopped = True

    def resume(self):
        for p in self.procs:
            os.kill(p.pid, signal.SIGCONT)
        self.stopped = False

    def stop(self):
        if self.stopped:
            self.resume()
        for p in [self.recorder] + list(reversed(self.procs)):
            if p and p.poll() is None:
                kill_group(p, grace=5)


class PipeWireServer(PulseServer):
    """PipeWire with WirePlumber and its PulseAudio server, a null sink, for
    one scenario; on the session's bus, in a runtime directory of its own."""

    def __init__(self, session):
        super().__init__(session)
        self.socket = os.path.join(self.dir, "pulse", "native")
        self.env.update(PULSE_SERVER="unix:" + self.socket)

    def start(self):
        log = open(os.path.join(self.dir, "..", "pipewire.log"), "ab")
        for argv in (["pipewire"], ["wireplumber"], ["pipewire-pulse"]):
            with ending_signals_held():
                self.procs.append(subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                                                   stderr=log, start_new_session=True))
            if argv == ["pipewire"]:
                # Its clients give up when the daemon's socket is not there yet.
                wait_until(lambda: os.path.exists(os.path.join(self.dir, "pipewire-0")), 15,
                           what="PipeWire's socket")
        log.close()
        self.proc = self.procs[-1]
        wait_until(lambda: self.pactl("info", check=False) is not None, 15, what="PipeWire's PulseAudio server")
        wait_until(lambda: self.pactl("load-module", "module-null-sink", "sink_name=out", check=False), 10,
                   what="the null sink")
        # WirePlumber takes the new sink into its defaults a moment later; until
        # then the PulseAudio server answers "Not supported".
        wait_until(lambda: self.pactl("set-default-sink", "out", check=False) is not None, 10,
                   what="the null sink as the default")
        self.record()
        return self


def desktop_audio(server):
    """The program's environment for SDL's own choice of output, as on a
    desktop (an empty SDL_AUDIODRIVER is none), with the server's socket."""
    return {"SDL_AUDIODRIVER": "", "PULSE_SERVER": server.env["PULSE_SERVER"]}


def answers(prog, what):
    """The window answers an accessibility question about its state."""
    try:
        state = prog.state()
    except E2EError as e:
        raise E2EError("the window did not answer %s: %s" % (what, e))
    check(state["rows"], "the window answered %s without its list" % what)
    return state


def loud_from(recording, frame):
    reader = rawaudio.Reader(recording, rawaudio.RATE)
    reader.update()
    return reader.peak(frame, reader.frames) > rawaudio.LOUD, reader.frames


def scenario_stalled_server(ctx, server=None):
    """Play, Stop, the server stalls past the idle close, Play: the window goes
    on answering; the pending Play sounds once the server is back; "&Quit"
    ends the program at once with the server stalled."""
    wav = os.path.join(ctx.tmp, "beep.wav")
    write_wave(wav)
    rows = standard_rows()
    rows[0] = ("Beep", wav, 0)
    seed_database(ctx.suoni_init, ctx.db, rows)
    server = server or PulseServer(ctx.session)
    # Started inside the try: a server ended halfway through its start (a
    # stop signal, a readiness guard) is stopped too.
    try:
        server.start()
        with Program(ctx, desktop_audio(server)) as prog:
            prog.wait_main()
            expect_shows_slot(prog.select_row(0), 0, rows[0])
            prog.click_main("TestButton")
            streams = wait_until(server.sink_inputs, 10, what="the preview's stream on the server")
            check(len(streams) == 1, "%d streams on the server" % len(streams))
            shown = {k: streams[0].get(k) for k in STREAM_PROPERTIES}
            check(shown == STREAM_PROPERTIES, "the stream shows itself as %s" % shown)
            wait_until(lambda: loud_from(server.recording, 0)[0], 10, what="the preview to be heard")
            prog.click_main("StopButton")
            # The idle close starts while the server is stalled and waits for
            # it; a Play then finds the device closing.
            server.stall()
            time.sleep(IDLE_CLOSE_S + scaled(1.5))
            prog.click_main("TestButton")
            time.sleep(scaled(0.5))  # a chance for Play to hold the window, if it would
            state = answers(prog, "while Play waits for the stalled server")
            check(state["file"] == wav, "the window shows %r" % state["file"])
            # Stop and Play again, still stalled: each click is taken.
            prog.click_main("StopButton")
            prog.click_main("TestButton")
            answers(prog, "after Stop and Play on the stalled server")
            _, frames = loud_from(server.recording, 0)
            server.resume()
            # The pending Play starts once the device is open again.
            wait_until(lambda: loud_from(server.recording, frames)[0], 30,
                       what="the pending Play to sound once the server is back")
            check(len(server.sink_inputs()) == 1, "not one stream after the server came back")
            # "&Quit" ends the program at once, stalled server or not.
            server.stall()
            prog.quit("click")
        print("    stream: %s" % ", ".join("%s=%s" % kv for kv in shown.items()))
    finally:
        server.stop()


def scenario_server_gone(ctx):
    """With no server at all Play stays silent, the window answers and one
    line of ours says why; once a server runs, Play is heard. The server is
    killed while the preview repeats: the program goes on, and the next Play
    is heard in the restarted server."""
    wav = os.path.join(ctx.tmp, "beep.wav")
    write_wave(wav)
    rows = standard_rows()
    rows[0] = ("Beep", wav, 0)
    seed_database(ctx.suoni_init, ctx.db, rows)
    server = PulseServer(ctx.session)
    with Program(ctx, desktop_audio(server)) as prog:
        prog.wait_main()
        expect_shows_slot(prog.select_row(0), 0, rows[0])
        # No server at all.
        prog.click_main("TestButton")
        # The failed open is told from the audio thread, whenever this
        # machine gets to it: wait for the line, then judge what was said.
        wait_until(lambda: not prog.app.running() or "sounds-setting:" in prog.app.log(), 10,
                   what="the program to say why Play is silent")
        answers(prog, "after Play with no sound server")
        check(prog.app.running(), "the program ended: %s" % prog.app.log())
        log = prog.app.log()
        ours = [l for l in log.splitlines() if l.startswith("sounds-setting:")]
        check(len(ours) == 1 and "audio" in ours[0], "the program said %r" % log)
        check("ALSA lib" not in log, "library noise on standard error: %r" % log)
        prog.click_main("StopButton")
        # The server starts: the next Play is heard.
        try:
            server.start()
            prog.click_main("TestButton")
            wait_until(lambda: loud_from(server.recording, 0)[0], 15, what="the Play after the server started")
            # Killed while the preview repeats, then started again.
            server.proc.kill()
            server.proc.wait()
            server.recorder.kill()
            server.recorder.wait()
            time.sleep(scaled(1.0))  # a chance for the loss to end the program, if it would
            answers(prog, "after the server was killed")
            check(prog.app.running(), "the program ended with the server: %s" % prog.app.log())
            # The repeat that found no server ended; the next Play is heard.
            server.start()
            prog.click_main("TestButton")
            wait_until(lambda: loud_from(server.recording, 0)[0], 20, what="a Play in the restarted server")
            prog.click_main("StopButton")
            prog.quit("click")
        finally:
            server.stop()


def scenario_stalled_pipewire(ctx):
    """The stalled server as PipeWire (its daemon, WirePlumber and its
    PulseAudio server, all stopped), as most desktops now have it."""
    scenario_stalled_server(ctx, PipeWireServer(ctx.session))


SCENARIOS = {
    "stalled_server": scenario_stalled_server,
    "stalled_pipewire": scenario_stalled_pipewire,
    "server_gone": scenario_server_gone,
}
# The servers each scenario starts. The test packages bring none: a server
# package enables a user service for the desktop's sound socket beside the
# one the desktop has, so a scenario runs only where its server already is.
SERVERS = {
    "stalled_server": ("pulseaudio",),
    "stalled_pipewire": ("pipewire", "wireplumber", "pipewire-pulse"),
    "server_gone": ("pulseaudio",),
}
SKIPPED = 77  # the status ctest is told means "skipped"


def main():
    # Working directories of their own name.
    sounds_e2e.make_workdir = lambda: make_workdir(prefix="sounds-audio-e2e-")
    asked = [a for a in sys.argv[1:] if a in SCENARIOS] or list(SCENARIOS)
    runnable = {}
    for name in asked:
        missing = [p for p in SERVERS[name] if shutil.which(p) is None]
        if missing:
            print("SKIP %s: %s not installed (the tests install no sound server)" % (name, ", ".join(missing)))
        else:
            runnable[name] = SCENARIOS[name]
    if not runnable:
        return SKIPPED
    sys.argv = [a for a in sys.argv if a not in SCENARIOS or a in runnable]
    return sounds_e2e.main(runnable, tools=("pactl", "parec"))


if __name__ == "__main__":
    sys.exit(main())
