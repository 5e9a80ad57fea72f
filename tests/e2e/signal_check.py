"""A scenario ended from outside (SIGTERM from timeout or a check script,
SIGHUP from a closed terminal) ends what its X session started: the X
server, the session bus and the window manager run in process groups of
their own, so nothing else would."""
import os
import shutil
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import xsession  # noqa: E402

# Starts a session, tells its processes, and waits to be ended.
HOLDER = """
import sys, tempfile, time
sys.path.insert(0, %r)
import xsession
with tempfile.TemporaryDirectory() as work, xsession.XSession(work) as x:
    print(x.xvfb.pid, x.bus.pid, x.wm.pid, flush=True)
    while True:
        time.sleep(1)
""" % HERE


# Runs a sound server scenario whose server, once started, holds inside its
# start as a slow server would, tells the server's processes, and waits to
# be ended there.
SERVER_HOLDER = """
import sys, time
sys.path.insert(0, %r)
import audio_server_e2e as a
for cls in (a.PulseServer, a.PipeWireServer):
    def held(self, start=cls.start):
        start(self)
        print(*[p.pid for p in self.procs + [self.recorder]], flush=True)
        while True:
            time.sleep(1)
    cls.start = held
sys.exit(a.main())
""" % HERE

# The sound servers each such scenario starts.
SERVER_SCENARIOS = {"stalled_server": ("pulseaudio", "parec"),
                    "stalled_pipewire": ("pipewire", "wireplumber", "pipewire-pulse", "parec")}


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def ends_holder(name, argv, failures, sigs=(signal.SIGTERM,), count=None):
    """Starts a holder, signals it once it told its processes' ids (`count`
    of them, where that is known), and records what of them is left
    running."""
    holder = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True)
    try:
        line = holder.stdout.readline()
        pids = [int(p) for p in line.split()]
        if not pids or (count is not None and len(pids) != count):
            failures.append("%s: not started as expected: %r" % (name, line))
            return
        for sig in sigs:
            holder.send_signal(sig)
        xsession.wait_process(holder, 30, what="the scenario after %s" % name)
        try:
            xsession.wait_until(lambda: not any(alive(p) for p in pids), 10,
                                what="the scenario's processes to end")
        except xsession.E2EError:
            left = [p for p in pids if alive(p)]
            failures.append("%s: left running: %s" % (name, left))
            for p in left:
                os.killpg(p, signal.SIGKILL)
    finally:
        if holder.poll() is None:
            holder.kill()
            holder.wait()


# The cases, in parts that run as tests of their own, side by side. One
# signal, and pairs (a session's stop sends two at once, a person presses
# Ctrl-C twice): the second arriving while the first's cleanup runs.
SESSION_SIGNALS = {"signals": ((signal.SIGTERM,), (signal.SIGHUP,), (signal.SIGINT,)),
                   "signal_pairs": ((signal.SIGTERM, signal.SIGHUP), (signal.SIGINT, signal.SIGINT),
                                    (signal.SIGTERM, signal.SIGINT))}


def main():
    """signal_check.py PART [--bin B --suoni-init S]: PART is one of
    SESSION_SIGNALS, or "server_start" (a sound server ended halfway through
    its start; needs the binaries, skipped with 77 where no server is
    installed)."""
    if len(sys.argv) < 2 or sys.argv[1] not in tuple(SESSION_SIGNALS) + ("server_start",):
        raise SystemExit("usage: signal_check.py %s|server_start [--bin B --suoni-init S]"
                         % "|".join(SESSION_SIGNALS))
    part, rest = sys.argv[1], sys.argv[2:]
    failures = []
    if part == "server_start":
        if "--bin" not in rest:
            raise SystemExit("server_start needs --bin and --suoni-init")
        ran = 0
        for scenario, servers in SERVER_SCENARIOS.items():
            if all(shutil.which(p) for p in servers):
                ends_holder("SIGTERM in the start of %s" % scenario,
                            [sys.executable, "-B", "-c", SERVER_HOLDER] + rest + [scenario], failures)
                ran += 1
            else:
                print("SKIP %s: its sound server is not installed" % scenario)
        if not ran:
            return 77
    else:
        for sigs in SESSION_SIGNALS[part]:
            ends_holder("+".join(s.name for s in sigs), [sys.executable, "-B", "-c", HOLDER], failures, sigs,
                        count=3)
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
