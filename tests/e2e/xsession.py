"""A private X display with a window manager, and the program running on it.

Everything started here runs in its own process group and is ended by that
group's id; every wait has a deadline, so a broken program fails a test
instead of hanging it.
"""

import contextlib
import json
import math
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time


class E2EError(AssertionError):
    pass


def _end_on_signal(signum, frame):
    # A guard above the harness (timeout, a check script, a closed terminal)
    # ends it with SIGTERM or SIGHUP, a person with Ctrl-C: raised here, the
    # with blocks then end what they started, as they do when a scenario
    # fails. A stop often sends two signals at once, a person presses Ctrl-C
    # twice; a second one raised inside that cleanup would cut it short, so
    # only the first is acted on.
    for sig in _ENDING:
        signal.signal(sig, _ignore_signal)
    if _held["depth"]:
        _held["signal"] = signum
        return
    _raise_for(signum)


def _raise_for(signum):
    if signum == signal.SIGINT:
        raise KeyboardInterrupt
    raise SystemExit(128 + signum)


_held = {"depth": 0, "signal": None}


@contextlib.contextmanager
def ending_signals_held():
    """Holds an ending signal back until the block is done: one that lands
    in a spawn as its fork returns raises out of Popen, and the child, in a
    session of its own, runs on with no one to end it. The block keeps the
    Popen where the cleanup finds it; the signal is raised at its end."""
    _held["depth"] += 1
    try:
        yield
    finally:
        _held["depth"] -= 1
        if not _held["depth"] and _held["signal"] is not None:
            signum, _held["signal"] = _held["signal"], None
            _raise_for(signum)


def _ignore_signal(signum, frame):
    # A handler rather than SIG_IGN, which the cleanup's children would inherit.
    pass


_ENDING = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)
for _sig in _ENDING:
    # Not where the caller ignores it (nohup, a background job).
    if signal.getsignal(_sig) in (signal.SIG_DFL, signal.default_int_handler):
        signal.signal(_sig, _end_on_signal)


def slowdown():
    """How much slower than an idle developer machine this one is now:
    SOUNDS_TEST_SLOWDOWN when set, else the busier of the last minute's load
    and the threads runnable at this moment, for each core this process may
    run on (at least 1, doubled on one or two cores, at most 10). Read afresh
    at each call: a run that started on an idle machine may meet a busy one.
    The C++ suites read the same factor (tests/support/HangGuard.h)."""
    value = os.environ.get("SOUNDS_TEST_SLOWDOWN", "").strip()
    if value:
        try:
            factor = float(value)
        except ValueError:
            factor = 0.0
        # inf would make every guard wait for ever.
        if not (factor >= 1 and math.isfinite(factor)):
            raise SystemExit("SOUNDS_TEST_SLOWDOWN=%r: expected a number of at least 1" % value)
        return factor
    cores = len(os.sched_getaffinity(0))
    load, runnable = os.getloadavg()[0], 0
    try:
        with open("/proc/loadavg") as f:
            # "0.52 0.58 0.59 3/467 12345": runnable/all, this thread among them
            runnable = max(0, int(f.read().split()[3].split("/")[0]) - 1)
    except (OSError, IndexError, ValueError):
        pass
    return min(10.0, max(1.0, max(load, runnable) / cores) * (2 if cores <= 2 else 1))


# The factor at the start, for a script that needs one number (the shell
# scripts' guards); waits here use Deadline, which reads it again.
SLOWDOWN = slowdown()


def scaled(seconds):
    """A hang guard's limit at the machine's factor as it is now, for a wait
    that takes one fixed limit; prefer Deadline, which follows the machine."""
    return seconds * slowdown()


class Deadline:
    """A hang guard of `seconds` that follows the machine: scaled by the
    factor at the start, and when that runs out the factor is read again and
    the limit lengthened if the machine has become busier (never beyond the
    factor's cap). Only a wait that hangs reaches it."""

    def __init__(self, seconds):
        self.seconds = seconds
        self.start = time.monotonic()
        self.limit = seconds * slowdown()

    def passed(self):
        elapsed = time.monotonic() - self.start
        if elapsed < self.limit:
            return False
        self.limit = max(self.limit, self.seconds * slowdown())
        return elapsed >= self.limit

    def left(self):
        """Seconds until the limit as it stands (a little at least: a wait of
        0 does not wait)."""
        return max(0.01, self.start + self.limit - time.monotonic())


def wait_process(proc, timeout, what="the process"):
    """proc's exit status, waited for under a Deadline of `timeout` seconds;
    E2EError once it passed (the process is left to the caller to end)."""
    deadline = Deadline(timeout)
    while True:
        try:
            return proc.wait(timeout=deadline.left())
        except subprocess.TimeoutExpired:
            if deadline.passed():
                raise E2EError("%s did not end within %.0f s" % (what, deadline.limit))


def communicate(proc, timeout, input=None):
    """proc.communicate under a Deadline of `timeout` seconds: what it read,
    or subprocess.TimeoutExpired once the deadline passed (nothing read is
    lost by the retries; the process is left to the caller to end)."""
    deadline = Deadline(timeout)
    while True:
        try:
            return proc.communicate(input, timeout=deadline.left())
        except subprocess.TimeoutExpired:
            if deadline.passed():
                raise subprocess.TimeoutExpired(proc.args, deadline.limit)


def run(args, timeout, input=None, capture_output=False, check=False, **popen):
    """subprocess.run whose timeout is a Deadline of `timeout` seconds: on
    expiry the process (its group, when it leads one) is killed and
    subprocess.TimeoutExpired raised with what it had written."""
    if capture_output:
        popen["stdout"] = popen["stderr"] = subprocess.PIPE
    if input is not None:
        popen["stdin"] = subprocess.PIPE
    with subprocess.Popen(args, **popen) as proc:
        try:
            out, err = communicate(proc, timeout, input)
        except subprocess.TimeoutExpired as expired:
            if popen.get("start_new_session"):
                kill_group(proc)
            else:
                proc.kill()
            try:
                expired.output, expired.stderr = proc.communicate(timeout=2)
            except subprocess.TimeoutExpired:
                pass  # a child of it still holds the pipes; the error says enough
            raise
    if check and proc.returncode:
        raise subprocess.CalledProcessError(proc.returncode, args, out, err)
    return subprocess.CompletedProcess(args, proc.returncode, out, err)


TOOL_TIMEOUT = 10  # seconds for any one X tool call, before scaling
HERE = os.path.dirname(os.path.abspath(__file__))
# pyatspi is packaged for Debian's interpreter, which need not be the one
# running the suite.
A11Y_PYTHON = os.environ.get("E2E_A11Y_PYTHON", "/usr/bin/python3")


def _run_under_debian_python():
    """A script started by hand (its #! finds the first python3 on the PATH,
    perhaps one without Debian's fusepy and Xlib) starts again under
    A11Y_PYTHON, so its cases do not skip for want of a module."""
    import sys
    script = sys.argv[0] if sys.argv else ""
    if not script.endswith(".py") or not os.path.isfile(script):
        return
    if not os.access(A11Y_PYTHON, os.X_OK) or os.environ.get("E2E_UNDER_DEBIAN_PYTHON"):
        return
    if os.path.realpath(sys.executable) == os.path.realpath(A11Y_PYTHON):
        return
    os.environ["E2E_UNDER_DEBIAN_PYTHON"] = "1"
    sys.stdout.flush()
    os.execv(A11Y_PYTHON, [A11Y_PYTHON, script] + sys.argv[1:])


_run_under_debian_python()


def kill_group(proc, grace=2.0):
    """Ends proc's process group (proc leads it: start_new_session)."""
    if proc is None:
        return
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass


def wait_until(predicate, timeout, interval=0.05, what="condition"):
    """Polls predicate until it returns a true value; fails after timeout
    seconds, scaled to the machine: a hang guard, not a time limit."""
    deadline = Deadline(timeout)
    while True:
        value = predicate()
        if value:
            return value
        if deadline.passed():
            raise E2EError("timed out after %.1f s waiting for %s" % (deadline.limit, what))
        time.sleep(interval)


def wait_for_state(read, pred, what, shows, timeout=15):
    """Polls read() until pred holds of what it returns, and returns that; on
    timeout the error names what the `shows` side was last seen showing."""
    last = {}

    def ok():
        last["s"] = read()
        return pred(last["s"])
    try:
        wait_until(ok, timeout, interval=0.1, what=what)
        return last["s"]
    except E2EError as e:
        raise E2EError("%s; %s shows %s" % (e, shows, last.get("s")))


# What the caller's own desktop sets, which a session of ours does not take:
# its scaling, theme and style, its display, bus and sound servers.
USERS_DESKTOP = ("QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                 "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI", "QT_QPA_PLATFORMTHEME",
                 "QT_STYLE_OVERRIDE", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                 "XAUTHORITY", "SESSION_MANAGER",
                 # A scenario that plays into a sound server names its own.
                 "PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_COOKIE",
                 "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE",
                 # gettext reads it even under LC_ALL=C.UTF-8: the tools
                 # whose output is parsed would answer in the user's language.
                 "LANGUAGE")


def env_off_desktop(*also):
    """The caller's environment without its desktop (USERS_DESKTOP) and
    without the names in `also`: what every process of ours starts from."""
    return {k: v for k, v in os.environ.items() if k not in USERS_DESKTOP and k not in also}


class XSession:
    """Xvfb on a free display number, a private D-Bus session bus, and xfwm4.

    The window manager and the program share the one bus so that the
    accessibility bus that either of them starts is the one the tests read.
    """

    def __init__(self, workdir, width=1280, height=1024):
        self.workdir = workdir
        self.width = width
        self.height = height
        self.xvfb = None
        self.wm = None
        self.display = None
        self.bus = None
        self.bus_address = None
        self.xdg = {}

    # -- life cycle ---------------------------------------------------------
    def start(self):
        read_fd, write_fd = os.pipe()
        try:
            # -noreset: by default the server resets when its last client
            # leaves, and a client connecting during the reset is dropped.
            # The readiness probes below are short-lived clients, so under
            # load xfwm4 used to arrive just as one left and fail with
            # "cannot open display".
            # -r: no autorepeat. A key's press and release are two requests
            # of xdotool's; on a loaded machine xdotool can be held between
            # them past the server's repeat delay (660 ms), and one key
            # press then arrives as many.
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-noreset", "-r", "-screen", "0",
                 "%dx%dx24" % (self.width, self.height), "-nolisten", "tcp"],
                pass_fds=(write_fd,), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=open(os.path.join(self.workdir, "xvfb.log"), "wb"),
                start_new_session=True)
        finally:
            os.close(write_fd)
        number = self._read_display(read_fd, timeout=20)
        self.display = ":" + number
        # Private per-user directories: nothing of the caller's desktop
        # configuration leaks in, and nothing is left behind.
        for name in ("XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"):
            path = os.path.join(self.workdir, "xdg", name.lower())
            os.makedirs(path, mode=0o700, exist_ok=True)
            self.xdg[name] = path
        bus_log = open(os.path.join(self.workdir, "dbus.log"), "wb")
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=bus_log, start_new_session=True)
        self.bus_address = self._read_line(self.bus.stdout, timeout=10, what="dbus-daemon's address")
        wm_log = open(os.path.join(self.workdir, "xfwm4.log"), "wb")
        self.wm = subprocess.Popen(
            ["xfwm4", "--compositor=off"],
            env=self.env(), stdin=subprocess.DEVNULL, stdout=wm_log,
            stderr=subprocess.STDOUT, start_new_session=True)
        # The window manager is up once it has claimed the root window.
        wait_until(self._wm_ready, 20, interval=0.1, what="xfwm4 to manage the screen")
        return self

    def _read_display(self, fd, timeout):
        deadline = Deadline(timeout)
        data = b""
        os.set_blocking(fd, False)
        try:
            while not data.endswith(b"\n"):
                if self.xvfb.poll() is not None:
                    raise E2EError("Xvfb exited with %s" % self.xvfb.returncode)
                if deadline.passed():
                    raise E2EError("Xvfb did not report a display number")
                try:
                    chunk = os.read(fd, 64)
                except BlockingIOError:
                    time.sleep(0.05)
                    continue
                if not chunk:
                    raise E2EError("Xvfb closed its display pipe")
                data += chunk
        finally:
            os.close(fd)
        return data.decode().strip()

    def _read_line(self, stream, timeout, what):
        fd = stream.fileno()
        os.set_blocking(fd, False)
        deadline = Deadline(timeout)
        data = b""
        while not data.endswith(b"\n"):
            if deadline.passed():
                raise E2EError("timed out reading " + what)
            try:
                chunk = os.read(fd, 256)
            except BlockingIOError:
                time.sleep(0.02)
                continue
            if not chunk:
                raise E2EError("no " + what)
            data += chunk
        return data.decode().strip()

    def _wm_ready(self):
        if self.wm.poll() is not None:
            raise E2EError("xfwm4 exited with %s" % self.wm.returncode)
        out = self.tool(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
        return "window id" in out

    def stop_window_manager(self):
        """Ends the window manager, for a scenario on a bare X server. Its
        process ends before the server has taken its windows away (its
        frames, which clicks would still reach): so this returns once the
        window it named on the root window is gone too. The root window's
        properties stay, as after a crash."""
        check = self.window_ids("_NET_SUPPORTING_WM_CHECK")
        kill_group(self.wm)
        self.wm = None
        if check:
            wait_until(lambda: not self.tool(["xwininfo", "-id", str(check[0])], check=False), 15,
                       what="the window manager's windows to go")

    def stop(self):
        kill_group(self.wm)
        self.wm = None
        # The bus's group holds what it activated: the accessibility bus and
        # registry, xfconfd.
        kill_group(self.bus)
        self.bus = None
        kill_group(self.xvfb)
        self.xvfb = None

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.stop()
            raise

    def __exit__(self, *exc):
        self.stop()

    # -- tools --------------------------------------------------------------
    def env(self, extra=None):
        env = env_off_desktop()
        env["DISPLAY"] = self.display
        env["QT_QPA_PLATFORM"] = "xcb"
        env["LC_ALL"] = "C.UTF-8"
        # Without a bus of ours, libdbus would autolaunch one that outlives us.
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env.update(self.xdg)
        if extra:
            env.update(extra)
        return env

    def tool(self, argv, check=True, timeout=TOOL_TIMEOUT, binary=False):
        """Runs an X tool against this display and returns its stdout."""
        try:
            res = run(argv, timeout, env=self.env(), stdin=subprocess.DEVNULL,
                      capture_output=True, start_new_session=True)
        except subprocess.TimeoutExpired as e:
            raise E2EError("%s did not finish within %.0f s" % (" ".join(argv), e.timeout))
        if check and res.returncode != 0:
            raise E2EError("%s failed (%d): %s" % (" ".join(argv), res.returncode,
                                                   res.stderr.decode(errors="replace").strip()))
        return res.stdout if binary else res.stdout.decode(errors="replace")

    # -- windows ------------------------------------------------------------
    def visible_windows(self, pid):
        """Mapped top-level windows of process pid, as a list of ids."""
        out = self.tool(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid),
                         "--name", ".*"], check=False)
        return [int(w) for w in out.split()]

    def window_info(self, wid):
        """Title and the client area's absolute place and size."""
        out = self.tool(["xwininfo", "-id", str(wid)], check=False)
        if not out:
            return None
        def field(name):
            m = re.search(r"^\s*%s:\s*(-?\d+)" % re.escape(name), out, re.M)
            return int(m.group(1)) if m else None
        m = re.search(r'Window id: \S+ "(.*)"\s*$', out, re.M)
        state = re.search(r"Map State:\s*(\w+)", out)
        return {
            "id": wid,
            "title": m.group(1) if m else None,
            "x": field("Absolute upper-left X"), "y": field("Absolute upper-left Y"),
            "w": field("Width"), "h": field("Height"),
            "viewable": bool(state and state.group(1) == "IsViewable"),
        }

    def net_wm_types(self, wid):
        return self.tool(["xprop", "-id", str(wid), "_NET_WM_WINDOW_TYPE"], check=False)

    def window_ids(self, prop, wid=None):
        """The window ids an X property of the root (or of wid) holds, in order."""
        argv = ["xprop"] + (["-id", str(wid)] if wid else ["-root"]) + [prop]
        out = self.tool(argv, check=False)
        return [int(w, 16) for w in re.findall(r"0x[0-9a-fA-F]+", out.partition("#")[2])]

    def active_window(self):
        out = self.tool(["xdotool", "getactivewindow"], check=False).strip()
        return int(out) if out.isdigit() else None

    def activate(self, wid):
        self.tool(["xdotool", "windowactivate", "--sync", str(wid)], check=False)
        wait_until(lambda: self.active_window() == wid, 15, what="window %d to become active" % wid)

    def move(self, wid, x, y):
        self.tool(["xdotool", "windowmove", "--sync", str(wid), str(x), str(y)], check=False)

    # -- input --------------------------------------------------------------
    def click(self, x, y, button=1, repeat=1):
        argv = ["xdotool", "mousemove", str(int(x)), str(int(y)), "click"]
        if repeat > 1:
            argv += ["--repeat", str(repeat), "--delay", "80"]
        argv.append(str(button))
        self.tool(argv)

    def key(self, *keys):
        self.tool(["xdotool", "key", "--delay", "40"] + list(keys))

    def type(self, text):
        self.tool(["xdotool", "type", "--delay", "25", "--", text],
                  timeout=TOOL_TIMEOUT + len(text) // 10)

    # -- accessibility ------------------------------------------------------
    def accessible_tree(self, app_name):
        """The program's accessible tree (a list with one entry per running
        instance), read by a helper under Debian's Python, where pyatspi is."""
        out = self.tool([A11Y_PYTHON, os.path.join(HERE, "a11y_dump.py"), app_name],
                        timeout=30)
        return json.loads(out or "[]")

    # -- screen -------------------------------------------------------------
    def grab(self, x, y, w, h):
        """Pixels of a screen rectangle, as rows of (r, g, b)."""
        data = self.tool(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y),
                          "+repage", "-depth", "8", "ppm:-"], binary=True, timeout=20)
        return parse_ppm(data)

    def screenshot(self, path):
        self.tool(["import", "-window", "root", path], check=False, timeout=20)


def parse_ppm(data):
    # P6 header: magic, width, height, maxval, each followed by whitespace.
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise E2EError("unexpected screenshot format %r" % (fields,))
    w, h = int(fields[1]), int(fields[2])
    pix = data[pos:pos + 3 * w * h]
    return [[tuple(pix[3 * (r * w + c):3 * (r * w + c) + 3]) for c in range(w)] for r in range(h)]


class App:
    """The program, started in a working directory on an X session."""

    def __init__(self, session, binary, cwd, extra_env=None, log_name="app.log"):
        self.session = session
        self.binary = binary
        self.cwd = cwd
        self.extra_env = extra_env or {}
        self.log_path = os.path.join(session.workdir, log_name)
        self.proc = None

    def start(self):
        log = open(self.log_path, "ab")
        self.proc = subprocess.Popen([self.binary], cwd=self.cwd,
                                     env=self.session.env(self.extra_env),
                                     stdin=subprocess.DEVNULL, stdout=log,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        return self

    @property
    def pid(self):
        return self.proc.pid

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def windows(self):
        if not self.running():
            raise E2EError("the program exited with %s; its output:\n%s"
                           % (self.proc.returncode, self.log()))
        infos = [self.session.window_info(w) for w in self.session.visible_windows(self.pid)]
        return [i for i in infos if i and i["viewable"]]

    def wait_windows(self, predicate, timeout=20, what="a window"):
        """Waits until predicate(list of visible windows) gives a true value."""
        return wait_until(lambda: predicate(self.windows()), timeout, interval=0.1, what=what)

    def wait_exit(self, timeout=10):
        return wait_process(self.proc, timeout, what="the program")

    def stop(self):
        kill_group(self.proc)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def make_workdir(prefix="sounds-e2e-"):
    return tempfile.mkdtemp(prefix=prefix)


def remove_workdir(path):
    shutil.rmtree(path, ignore_errors=True)
