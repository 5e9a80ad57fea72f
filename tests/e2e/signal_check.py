"""A scenario ended from outside (SIGTERM from timeout or a check script,
SIGHUP from a closed terminal) ends what its X session started: the X
server, the session bus and the window manager run in process groups of
their own, so nothing else would."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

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

# A signal that lands as a spawn returns from its fork, before the exec is
# known to have worked: Popen raises and the child, in a session of its own,
# is nobody's to end. Each holder sends itself SIGTERM there, in the first
# spawn of one of the harness's starts (the first whose command line has
# `at` in it), and tells the child's id first; it works in the directory it
# is given.
SPAWN_PLANT = """
import os, signal, subprocess, sys, time
sys.path.insert(0, %r)
real = subprocess._fork_exec
def plant(at):
    def fork_exec(*args):
        pid = real(*args)
        if any(at in os.fsdecode(a) for a in args[0]):
            subprocess._fork_exec = real
            print(pid, flush=True)
            os.kill(os.getpid(), signal.SIGTERM)
        return pid
    subprocess._fork_exec = fork_exec
""" % HERE
SPAWN_HOLDERS = {
    "the FUSE server's": """
import marks_e2e
class Ctx: pass
ctx = Ctx()
ctx.tmp = sys.argv[1]
plant("--serve-fuse")
marks_e2e.FuseMount(ctx).start()
time.sleep(600)
""",
    "a scenario's side by side": """
import argparse, sounds_e2e
# Each scenario a process that runs until it is ended.
sys.argv = [os.path.join(sys.argv[1], "scenario.py")]
with open(sys.argv[0], "w") as f:
    f.write("import time\\ntime.sleep(600)\\n")
plant("scenario.py")
sounds_e2e.run_side_by_side(["one", "two"], argparse.Namespace(jobs=2, scenarios=[]))
""",
    # The binaries given to the check follow the directory.
    "the sound server's": """
import audio_server_e2e
plant("pulseaudio")
sys.argv = ["audio_server_e2e.py"] + sys.argv[2:] + ["stalled_server"]
audio_server_e2e.main()
""",
}


# The sound servers each such scenario starts.
SERVER_SCENARIOS = {"stalled_server": ("pulseaudio", "parec"),
                    "stalled_pipewire": ("pipewire", "wireplumber", "pipewire-pulse", "parec")}


def has_module(name):
    return subprocess.run([sys.executable, "-c", "import " + name], stderr=subprocess.DEVNULL).returncode == 0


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
                try:
                    os.killpg(p, signal.SIGKILL)
                except ProcessLookupError:  # one that leads no group of its own
                    os.kill(p, signal.SIGKILL)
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
    SESSION_SIGNALS, "spawns" (a signal in the spawn of a process of a
    session's own; needs the binaries), or "server_start" (a sound server ended halfway through
    its start; needs the binaries, skipped with 77 where no server is
    installed)."""
    if len(sys.argv) < 2 or sys.argv[1] not in tuple(SESSION_SIGNALS) + ("spawns", "server_start"):
        raise SystemExit("usage: signal_check.py %s|spawns|server_start [--bin B --suoni-init S]"
                         % "|".join(SESSION_SIGNALS))
    part, rest = sys.argv[1], sys.argv[2:]
    # The scenarios ended on purpose keep their files as a failure does:
    # under a directory of this check's own, removed at its end.
    scratch = tempfile.mkdtemp(prefix="signal-check.")
    os.environ["TMPDIR"] = scratch
    try:
        return run_part(part, rest)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def run_part(part, rest):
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
    elif part == "spawns":
        if "--bin" not in rest:
            raise SystemExit("spawns needs --bin and --suoni-init")
        for what, holder in SPAWN_HOLDERS.items():
            if "FUSE" in what and not (os.path.exists("/dev/fuse") and has_module("fusepy")):
                print("SKIP SIGTERM in %s spawn: no FUSE here" % what)
                continue
            if "sound server" in what and not all(shutil.which(p) for p in SERVER_SCENARIOS["stalled_server"]):
                print("SKIP SIGTERM in %s spawn: its sound server is not installed" % what)
                continue
            work = tempfile.mkdtemp(prefix="spawn-check.")
            try:
                ends_holder("SIGTERM in %s spawn" % what,
                            [sys.executable, "-B", "-c", SPAWN_PLANT + holder, work] + rest, failures, sigs=(), count=1)
            finally:
                # A mount whose server was left, and then killed above.
                subprocess.run(["fusermount3", "-u", "-z", os.path.join(work, "mnt")], stderr=subprocess.DEVNULL)
                shutil.rmtree(work, ignore_errors=True)
    else:
        for sigs in SESSION_SIGNALS[part]:
            ends_holder("+".join(s.name for s in sigs), [sys.executable, "-B", "-c", HOLDER], failures, sigs,
                        count=3)
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
