#!/usr/bin/env python3
"""End-to-end tests of the marks: which slots will sound, and why the shown
one will not, read through the accessibility tree as a screen reader reads
them; a file system that does not answer leaves the window answering; the
list tells which row has the focus when it takes it.

Usage: marks_e2e.py --bin PATH --suoni-init PATH [SCENARIO ...]
       marks_e2e.py --serve-fuse MOUNTPOINT   (the test's file system)
       marks_e2e.py --listen-focus SECONDS    (prints focus events as JSON)
"""

import json
import os
import sqlite3
import stat
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rawaudio  # noqa: E402
import sounds_e2e  # noqa: E402
from sounds_e2e import (Program, check, find, find_all, run_tool, write_midi, write_wave)  # noqa: E402
from xsession import A11Y_PYTHON, E2EError, ending_signals_held, run as guarded_run, scaled, wait_for_state, wait_process, wait_until  # noqa: E402

PLAYS = "Plays"
NO_FILE = "No file set"
UNKNOWN = "Not known: the file does not answer"


def silent(reason):
    return "Will be silent: " + reason[0].lower() + reason[1:]


# --- the test's file system -------------------------------------------------

def serve_fuse(mountpoint):
    """locked.wav is there but refuses every reader, root too; hung.wav never
    answers. Runs until unmounted or killed."""
    import errno
    import threading
    from fusepy import FUSE, FuseOSError, Operations

    forever = threading.Event()

    class Fs(Operations):
        def getattr(self, path, fh=None):
            if path == "/":
                return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2}
            if path == "/locked.wav":
                return {"st_mode": stat.S_IFREG | 0o644, "st_nlink": 1, "st_size": 44}
            if path == "/hung.wav":
                forever.wait()
            raise FuseOSError(errno.ENOENT)

        def open(self, path, flags):
            raise FuseOSError(errno.EACCES)

        def readdir(self, path, fh):
            return [".", "..", "locked.wav", "hung.wav"]

    FUSE(Fs(), mountpoint, foreground=True, nothreads=False, allow_other=False)


class FuseMount:
    """The file system above, mounted for one scenario; None where FUSE cannot
    be had (no fusepy, no /dev/fuse, no permission)."""

    def __init__(self, ctx):
        self.point = os.path.join(ctx.tmp, "mnt")
        self.proc = None
        self.log = os.path.join(ctx.tmp, "fuse.log")

    def start(self):
        try:
            import fusepy  # noqa: F401
        except ImportError:
            return None
        if not os.path.exists("/dev/fuse"):
            return None
        os.makedirs(self.point)
        try:
            with ending_signals_held():
                self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve-fuse", self.point],
                                             stdin=subprocess.DEVNULL, stdout=open(self.log, "wb"),
                                             stderr=subprocess.STDOUT, start_new_session=True)
            wait_until(lambda: os.path.ismount(self.point) or self.proc.poll() is not None, 10,
                       what="the FUSE file system to mount")
        except E2EError:
            self.stop()
            return None
        except BaseException:
            # Ended from outside while it mounts: the caller has no mount
            # to stop yet, and the server runs in a session of its own.
            self.stop()
            raise
        if not os.path.ismount(self.point):
            self.stop()
            return None
        return self

    def stop(self):
        if self.proc is None:
            return
        # Killing the server fails every request still waiting on it.
        try:
            os.killpg(self.proc.pid, 9)
        except ProcessLookupError:
            pass
        wait_process(self.proc, 10, what="the mount's server")
        guarded_run(["fusermount3", "-u", "-z", self.point], 10, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.proc = None


# --- focus events -------------------------------------------------------------

FOCUS_EVENTS = ("object:state-changed:focused", "focus:")


def listen_focus(seconds, *types):
    """Prints the events of `types` (the focus events by default) as JSON;
    "text" is the event's data where that is a text."""
    import pyatspi
    from gi.repository import GLib

    def on(ev):
        try:
            src = ev.source
            data = ev.any_data
            print(json.dumps({"type": ev.type, "detail1": ev.detail1, "role": src.getRoleName(),
                              "name": src.name or "", "text": data if isinstance(data, str) else None}),
                  flush=True)
        except Exception:  # noqa: BLE001 - an element that went away meanwhile
            pass
    pyatspi.Registry.registerEventListener(on, *(types or FOCUS_EVENTS))
    GLib.timeout_add(int(seconds * 1000), pyatspi.Registry.stop)
    print("ready", flush=True)
    pyatspi.Registry.start()


def read_focus_events(path):
    events = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("{"):
                events.append(json.loads(line))
    return events


def focus_gained(events):
    return [e for e in events if e["type"].startswith("object:state-changed:focused") and e["detail1"] == 1]


def focus_events(session, during, last, limit=10, settle=1.0, types=FOCUS_EVENTS):
    """The events of `types` (the focus events by default) that come once
    during() runs, in order: read until the last element to gain the focus
    is `last` (role, name), or any when `last` is None, and no event follows
    for `settle` seconds, or until a hang guard of `limit` seconds (scaled)
    passes."""
    out = os.path.join(session.workdir, "focus-%d.jsonl" % time.monotonic_ns())
    proc = subprocess.Popen([A11Y_PYTHON,
                             os.path.abspath(__file__), "--listen-focus", str(scaled(limit + 20))] + list(types),
                            env=session.env(), stdin=subprocess.DEVNULL, stdout=open(out, "wb"),
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        wait_until(lambda: "ready" in open(out).read(), 10, what="the focus listener")
        time.sleep(scaled(1.0))  # the program learns of the new listener over the bus
        during()
        seen = {"count": -1, "since": 0.0}

        def settled():
            events = read_focus_events(out)
            if len(events) != seen["count"]:
                seen.update(count=len(events), since=time.monotonic())
                return False
            gained = focus_gained(events)
            reached = last is None or (gained and (gained[-1]["role"], gained[-1]["name"]) == last)
            return reached and time.monotonic() - seen["since"] >= settle
        try:
            wait_until(settled, limit, interval=0.1, what="the focus to reach %s %r" % last if last else "the events to settle")
        except E2EError:
            pass  # the caller's checks tell what came instead
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, 9)
            proc.wait()
    return read_focus_events(out)


# --- reading the marks ----------------------------------------------------------

def marks(prog):
    """(row texts, row meanings, the File box's reason)."""
    tree = prog.main_tree()
    check(tree is not None, "the main window is not showing")
    lst = find(tree, lambda n: n["role"] == "list" and n["name"] == "Sounds")
    rows = [c for c in lst["children"] if c["role"] == "list item"]
    fname = find(tree, lambda n: n["role"] == "text" and n["name"] == "File")
    return [r["name"] for r in rows], [r.get("description", "") for r in rows], fname.get("description", "")


def seed(ctx, rows):
    """suoni.MDB holding rows (descr, file as str or bytes, type)."""
    if run_tool([ctx.suoni_init, ctx.db]) != 0:
        raise E2EError("suoni-init failed")
    db = sqlite3.connect(ctx.db)
    try:
        db.executemany("INSERT INTO suoni (DescrSuono, FileSuono, TipoSuono) VALUES (?, CAST(? AS TEXT), ?)",
                       [(d, f if isinstance(f, bytes) else f.encode(), t) for d, f, t in rows])
        db.commit()
    finally:
        db.close()


def sounds_when_played(prog, ctx):
    """Presses "Play", listens until the sound is heard (or a hang guard
    passes), presses "Stop"; tells whether it was heard."""
    out = ctx.audio_env["SDL_DISKAUDIOFILE"]
    if os.path.exists(out):
        os.truncate(out, 0)
    reader = rawaudio.Reader(out, rawaudio.RATE)
    prog.click_main("TestButton")

    def heard():
        reader.update()
        return reader.frames > 0 and reader.peak(0, reader.frames) > rawaudio.LOUD
    try:
        wait_until(heard, 10, interval=0.1, what="the sound")
    except E2EError:
        pass
    prog.click_main("StopButton")
    return heard()


# --- scenarios ---------------------------------------------------------------------

def scenario_marks(ctx):
    """Every case gives its mark in the list (the row's text unchanged) and its
    reason beside the File box; what the marks say of the two files played is
    what "Play" does. Every part sees the whole list; the rows looked at one
    by one split into parts that run side by side."""
    d = ctx.tmp
    wav, mid = os.path.join(d, "bell.wav"), os.path.join(d, "tune.mid")
    write_wave(wav)
    write_midi(mid)
    os.mkdir(os.path.join(d, "folder.wav"))
    odd = os.path.join(d, "cloche").encode() + b"\xe9.wav"  # not UTF-8
    with open(odd, "wb") as f:
        f.write(open(wav, "rb").read())
    cases = [  # description, path, type, row meaning, reason beside the File box
        ("Wave", wav, 0, PLAYS, ""),
        ("Midi", mid, 1, PLAYS, ""),
        ("Wave as MIDI", wav, 1, silent("Not a MIDI file"), "Not a MIDI file"),
        ("Midi as wave", mid, 0, silent("Not a wave file"), "Not a wave file"),
        ("Missing", os.path.join(d, "gone.wav"), 0, silent("No such file"), "No such file"),
        ("Folder", os.path.join(d, "folder.wav"), 0, silent("Not a wave file"), "Not a wave file"),
        ("Leading", " " + wav, 0, silent("The path starts or ends with a space"),
         "The path starts or ends with a space"),
        ("Trailing", wav + " ", 0, silent("The path starts or ends with a space"),
         "The path starts or ends with a space"),
        ("Default", " ", 0, NO_FILE, NO_FILE),
        ("Empty", "", 1, NO_FILE, NO_FILE),
        ("Odd name", odd, 0, PLAYS, ""),  # found again under its 8-bit bytes
    ]
    fuse = FuseMount(ctx).start()
    try:
        if fuse:
            cases.append(("Locked", os.path.join(fuse.point, "locked.wav"), 0, silent("Cannot be read"),
                          "Cannot be read"))
        elif os.geteuid() != 0:
            locked = os.path.join(d, "locked.wav")
            write_wave(locked)
            os.chmod(locked, 0)
            cases.append(("Locked", locked, 0, silent("Cannot be read"), "Cannot be read"))
        else:
            print("    no FUSE and running as root: the unreadable file is left out")
        seed(ctx, [(c[0], c[1], c[2]) for c in cases])
        with Program(ctx) as prog:
            prog.wait_main()
            names = [c[0] for c in cases]
            rows, meanings, _ = wait_for_state(
                lambda: marks(prog), lambda m: not any(x in ("", "Checking the file") for x in m[1]),
                "every row to be marked", "the list", timeout=10)
            check(rows[:len(cases)] == names, "the rows read %s" % rows)
            for r, (name, _, _, meaning, reason) in enumerate(cases):
                if meaning is None:
                    continue
                check(meanings[r] == meaning, "row %r means %r, expected %r" % (name, meanings[r], meaning))
                if not ctx.mine(r):
                    continue
                prog.select_row(r)
                wait_for_state(lambda: marks(prog)[2], lambda got: got == reason,
                               "the File box's reason for %r to be %r" % (name, reason), "the File box")
            check(all(m == NO_FILE for m in meanings[len(cases):]), "the default slots mean %s"
                  % meanings[len(cases):])
            # The two files played: the mark says what "Play" does, and both sound.
            for i, r in enumerate((0, names.index("Odd name"))):
                if not ctx.mine(i):
                    continue
                prog.select_row(r)
                sounds = sounds_when_played(prog, ctx)
                check(sounds, "row %r stays silent" % names[r])
                _, meanings, reason = marks(prog)
                want = (PLAYS, "") if sounds else (silent("No such file"), "No such file")
                check((meanings[r], reason) == want, "row %r sounds=%s but means %r and the File box says %r"
                      % (names[r], sounds, meanings[r], reason))
                print("    %s: %s" % (names[r], "sounds" if sounds else "silent: " + reason))
            prog.quit("click")
    finally:
        if fuse:
            fuse.stop()


def scenario_marks_follow_edits(ctx):
    """Typing the default's mistake (a path after the leading space) marks
    the row and the box at once; choosing the other type does too; a "Play"
    the device refuses says so beside the File box."""
    wav = os.path.join(ctx.tmp, "bell.wav")
    write_wave(wav)
    seed(ctx, [("Door bell", " ", 0)])
    with Program(ctx, {"SDL_AUDIODRIVER": "no-such-driver"}) as prog:
        prog.wait_main()
        wait_for_state(lambda: marks(prog), lambda m: m[1][0] == NO_FILE and m[2] == NO_FILE,
                       "the default to read as no file", "the marks")
        # At the end of the default " ", as a user who clicks into the box.
        prog.click_main("FileName")
        prog.session.key("End")
        prog.session.type(wav)
        # The rows and the box are read one after the other: an answer may
        # come between the two reads, so both are waited for together.
        spaced = "The path starts or ends with a space"
        m = wait_for_state(lambda: marks(prog), lambda m: m[2] == spaced and m[1][0] == silent(spaced),
                           "the typed path's reason in the box and the row", "the marks")
        check(m[1][0] == silent(spaced), "the row means %r" % m[1][0])
        prog.replace_text("FileName", wav)
        wait_for_state(lambda: marks(prog), lambda m: m[1][0] == PLAYS and m[2] == "",
                       "the right path to read as playing", "the marks")
        prog.click_main("Sequencer")
        wait_for_state(lambda: marks(prog), lambda m: m[1][0] == silent("Not a MIDI file") and
                       m[2] == "Not a MIDI file", "the other type to read as silent", "the marks")
        prog.click_main("Wave")
        wait_for_state(lambda: marks(prog), lambda m: m[1][0] == PLAYS, "the wave type again", "the marks")
        prog.click_main("TestButton")
        wait_for_state(lambda: marks(prog)[2], lambda r: r == "The sound device cannot be opened",
                       "the refused Play's reason", "the File box")
        check(not prog.alerts(), "a message box showed")
        prog.quit("click")


def scenario_marks_mount_hangs(ctx):
    """A FIFO in place of a file, and a file on a mount that never answers:
    the window goes on answering, the hung slot reads as not known, and
    "&Quit" ends the program at once."""
    fifo = os.path.join(ctx.tmp, "pipe.wav")
    os.mkfifo(fifo)
    wav = os.path.join(ctx.tmp, "bell.wav")
    write_wave(wav)
    rows = [("Pipe", fifo, 0), ("Bell", wav, 0)]
    fuse = FuseMount(ctx).start()
    try:
        if fuse:
            rows.append(("Hung", os.path.join(fuse.point, "hung.wav"), 0))
        else:
            print("    no FUSE: only the FIFO")
        seed(ctx, rows)
        with Program(ctx) as prog:
            prog.wait_main()
            want = [silent("Not a wave file"), PLAYS] + ([UNKNOWN] if fuse else [])
            wait_for_state(lambda: marks(prog)[1][:len(want)], lambda m: m == want,
                           "the marks of the FIFO and the mount", "the list", timeout=15)
            # The window answers: it shows rows, takes typing and refreshes.
            for r in range(len(rows)):
                prog.select_row(r)
            prog.replace_text("Descrizione", "Still here")
            prog.session.key("Return")
            prog.wait_state(lambda s: s["rows"][len(rows) - 1] == "Still here", "the typed description")
            check(marks(prog)[2] == (UNKNOWN if fuse else ""), "the File box says %r" % marks(prog)[2])
            started = time.monotonic()
            prog.quit("click")
            print("    \"&Quit\" with a check held by the mount took %.2f s" % (time.monotonic() - started))
    finally:
        if fuse:
            fuse.stop()


def scenario_list_focus_tells_the_row(ctx):
    """Tab from the File box into the list: the focus event a screen reader
    gets last is that of the selected row, not only of the list."""
    seed(ctx, [("Door bell", " ", 0), ("Alarm", " ", 0), ("Tune", " ", 1)])
    with Program(ctx) as prog:
        prog.wait_main()
        prog.select_row(2)
        prog.click_main("FileName")
        events = focus_events(prog.session, lambda: prog.session.key("Tab"), ("list item", "Tune"))
        gained = focus_gained(events)
        check(gained, "no focus event came: %s" % events)
        last = gained[-1]
        check((last["role"], last["name"]) == ("list item", "Tune"),
              "the last focus told is %s %r (all: %s)" % (last["role"], last["name"], gained))
        focused = find_all(prog.main_tree(), lambda n: "focused" in n["states"])
        check([n["role"] for n in focused if n["role"] in ("list", "list item")],
              "the list does not hold the focus")
        check(prog.state()["row"] == 2, "the focus moved the selection")
        prog.quit("click")


def scenario_reason_told_while_typing(ctx):
    """A reason that changes while the File box is edited reaches a screen
    reader as the box's new description, as text it can speak: once per
    change, not once per key."""
    wav = os.path.join(ctx.tmp, "bell.wav")
    write_wave(wav)
    seed(ctx, [("Door bell", wav, 0)])
    with Program(ctx) as prog:
        prog.wait_main()
        wait_for_state(lambda: marks(prog), lambda m: m[1][0] == PLAYS and m[2] == "",
                       "the file to read as playing", "the marks")
        prog.click_main("FileName")
        prog.session.key("End")

        def edit():
            for key in ("x", "y"):  # both name a file that is not there
                prog.session.key(key)
                wait_for_state(lambda: marks(prog)[2], lambda r: r == "No such file",
                               "the missing file's reason", "the File box")
            prog.session.key("BackSpace", "BackSpace")
            wait_for_state(lambda: marks(prog)[2], lambda r: r == "", "the reason to go", "the File box")
        events = focus_events(prog.session, edit, None, limit=15,
                              types=("object:property-change:accessible-description",))
        told = [e["text"] for e in events if (e["role"], e["name"]) == ("text", "File")]
        check([t for t in told if t] == ["No such file"],
              "the File box's description changes told %s (all: %s)" % (told, events))
        prog.quit("click")


SCENARIOS = {
    "marks": scenario_marks,
    "marks_follow_edits": scenario_marks_follow_edits,
    "marks_mount_hangs": scenario_marks_mount_hangs,
    "list_focus_tells_the_row": scenario_list_focus_tells_the_row,
    "reason_told_while_typing": scenario_reason_told_while_typing,
}


if __name__ == "__main__":
    sys.exit(sounds_e2e.main(SCENARIOS, children={"--serve-fuse": serve_fuse,
                                                  "--listen-focus": lambda s, *t: listen_focus(float(s), *t)}))
