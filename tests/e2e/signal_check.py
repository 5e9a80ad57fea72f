"""A scenario ended from outside (SIGTERM from timeout or a check script,
SIGHUP from a closed terminal) ends what its X session started: the X
server, the session bus and the window manager run in process groups of
their own, so nothing else would."""
import os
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


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def main():
    failures = []
    # One signal, and the pair a session's stop sends at once: the second
    # arriving while the first's cleanup runs.
    for sigs in ((signal.SIGTERM,), (signal.SIGHUP,), (signal.SIGTERM, signal.SIGHUP)):
        name = "+".join(s.name for s in sigs)
        holder = subprocess.Popen([sys.executable, "-B", "-c", HOLDER], stdout=subprocess.PIPE, text=True)
        try:
            line = holder.stdout.readline()
            pids = [int(p) for p in line.split()]
            if len(pids) != 3:
                failures.append("%s: the session did not start: %r" % (name, line))
                continue
            for sig in sigs:
                holder.send_signal(sig)
            xsession.wait_process(holder, 30, what="the scenario after %s" % name)
            try:
                xsession.wait_until(lambda: not any(alive(p) for p in pids), 10,
                                    what="the session's processes to end")
            except xsession.E2EError:
                left = [p for p in pids if alive(p)]
                failures.append("%s: left running: %s" % (name, left))
                for p in left:
                    os.killpg(p, signal.SIGKILL)
        finally:
            if holder.poll() is None:
                holder.kill()
                holder.wait()
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
