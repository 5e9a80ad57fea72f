#!/usr/bin/env python3
"""End-to-end tests: the built sounds-setting binary on a real X server.

Each scenario gets its own Xvfb display, D-Bus session bus, xfwm4 and working
directory, drives the program with xdotool (clicks at the places of the
window's layout, keys, access keys, typing) and checks the results in
suoni.MDB and on screen. The window's state is read through the
accessibility tree (AT-SPI): it gives every text box's text, the list rows,
which option is on and whether a window is enabled, without touching the
program's state the way a copy to the clipboard or a focus change would.

Usage: sounds_e2e.py --bin PATH --suoni-init PATH [SCENARIO ...]
"""

import argparse
import math
import os
import re
import shutil
import sqlite3
import struct
import sys
import time
import traceback
import wave

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rawaudio  # noqa: E402
from xsession import App, E2EError, XSession, ending_signals_held, make_workdir, remove_workdir, run as guarded_run, scaled, wait_for_state, wait_until  # noqa: E402

TITLE = "Sounds Setting"
APP_NAME = "sounds-setting"
TWIPS_PER_PIXEL = 15  # at Qt's logical 96 dpi
MAIN_CLIENT = (8010, 4125)
DIALOG_CLIENT = (6840, 4335)

# Centres of the main window's controls, in twips from its client area's
# top-left corner (container offsets added: Frame1 at 4200, 240; TipoFrm at
# 240, 2160 inside it).
FRAME1 = (4200, 240)
TIPO = (FRAME1[0] + 240, FRAME1[1] + 2160)
MAIN = {
    "list_first_row": (360 + 3255 // 3, 360 + 90),
    "Descrizione": (FRAME1[0] + 240 + 3015 // 2, FRAME1[1] + 480 + 285 // 2),
    "FileName": (FRAME1[0] + 240 + 3015 // 2, FRAME1[1] + 1200 + 285 // 2),
    "FileButton": (FRAME1[0] + 1200 + 1215 // 2, FRAME1[1] + 1560 + 375 // 2),
    # The option's round indicator sits at its left end; its text may not
    # fill the button's width.
    "Wave": (TIPO[0] + 240 + 105, TIPO[1] + 360 + 255 // 2),
    "Sequencer": (TIPO[0] + 240 + 105, TIPO[1] + 720 + 255 // 2),
    "TestButton": (FRAME1[0] + 2040 + 1215 // 2, FRAME1[1] + 2400 + 375 // 2),
    "StopButton": (FRAME1[0] + 2040 + 1215 // 2, FRAME1[1] + 2880 + 375 // 2),
    "TerminaButton": (840 + 975 // 2, 3480 + 375 // 2),
    "RegistraButton": (2280 + 975 // 2, 3480 + 375 // 2),
}
# Designed rectangles (left, top, width, height) of controls that the
# accessibility tree names, to check that the clicks above land where meant.
MAIN_RECTS = {
    ("list", "Sounds"): (360, 360, 3255, 2985),
    ("text", "Description"): (FRAME1[0] + 240, FRAME1[1] + 480, 3015, 285),
    ("text", "File"): (FRAME1[0] + 240, FRAME1[1] + 1200, 3015, 285),
    ("push button", "Select File"): (FRAME1[0] + 1200, FRAME1[1] + 1560, 1215, 375),
    ("push button", "Play"): (FRAME1[0] + 2040, FRAME1[1] + 2400, 1215, 375),
    ("push button", "Stop"): (FRAME1[0] + 2040, FRAME1[1] + 2880, 1215, 375),
    ("push button", "Quit"): (840, 3480, 975, 375),
    ("push button", "Save"): (2280, 3480, 975, 375),
    (None, "Wave"): (TIPO[0] + 240, TIPO[1] + 360, 1335, 255),
    (None, "Sequencer"): (TIPO[0] + 240, TIPO[1] + 720, 1335, 255),
}
# The dialog's, from its client area's corner (frame frmSelectFile at 120, 120).
SELFRAME = (120, 120)
DIALOG = {
    "File1_first_row": (SELFRAME[0] + 480 + 2415 // 3, SELFRAME[1] + 1200 + 90),
    "ImpImageButton": (SELFRAME[0] + 3360 + 1335 // 2, SELFRAME[1] + 480 + 495 // 2),
    "AnnullaSelectFile": (SELFRAME[0] + 4920 + 1335 // 2, SELFRAME[1] + 480 + 495 // 2),
    "panel": (60, 60),  # the grey panel's margin: takes no focus
}
# Where the main window is put, clear of the dialog's designed place
# (1095, 1485 twips, 456 x 289 px), so clicks meant for it cannot hit the dialog.
MAIN_PLACE = (640, 520)


# --- fixtures ----------------------------------------------------------------

def seed_database(suoni_init, path, rows):
    """A suoni.MDB made by suoni-init, holding rows (descr, file, type) in order."""
    res = run_tool([suoni_init, path])
    if res != 0:
        raise E2EError("suoni-init %s failed with %d" % (path, res))
    db = sqlite3.connect(path)
    try:
        db.executemany("INSERT INTO suoni (DescrSuono, FileSuono, TipoSuono) VALUES (?, ?, ?)", rows)
        db.commit()
    finally:
        db.close()


def run_tool(argv):
    import subprocess
    return guarded_run(argv, 30, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
               stderr=subprocess.DEVNULL).returncode


def read_database(path, raw=False):
    """The records of table suoni in stored order; raw: texts as their bytes."""
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    if raw:
        db.text_factory = bytes
    try:
        return [tuple(r) for r in db.execute(
            "SELECT DescrSuono, FileSuono, TipoSuono FROM suoni ORDER BY rowid")]
    finally:
        db.close()


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def standard_rows():
    return [("Desc %d" % k, "/srv/sounds/f%d.%s" % (k, "wav" if k % 2 == 0 else "mid"), k % 2)
            for k in range(1, 21)]


def write_wave(path, rate=44100, tone_hz=880.0, tone_s=0.15, silence_s=0.25):
    """Mono 16-bit: a tone with 5 ms ramps, then silence; each repetition thus
    starts with a clear rise out of silence."""
    frames = []
    tone_n = int(rate * tone_s)
    ramp = int(rate * 0.005)
    for i in range(tone_n):
        env = min(1.0, (i + 1) / ramp, (tone_n - i) / ramp)
        frames.append(int(0.5 * 32767 * env * math.sin(2 * math.pi * tone_hz * i / rate)))
    frames.extend([0] * int(rate * silence_s))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(struct.pack("<%dh" % len(frames), *frames))
    return (tone_n + int(rate * silence_s)) / rate


def write_midi(path):
    """Format 0, 480 ticks a quarter at 120 bpm: one staccato note on a
    square lead, then rest to 1.5 s. Returns the song's length in seconds."""
    def delta(t):
        out = [t & 0x7F]
        t >>= 7
        while t:
            out.insert(0, (t & 0x7F) | 0x80)
            t >>= 7
        return bytes(out)
    track = b"".join([
        delta(0), bytes([0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20]),  # 500,000 us a quarter
        delta(0), bytes([0xC0, 80]),                            # program: square lead
        delta(0), bytes([0x90, 72, 127]),
        delta(240), bytes([0x80, 72, 64]),                      # 0.25 s
        delta(1200), bytes([0xFF, 0x2F, 0x00]),                 # end at 1.5 s
    ])
    data = (b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) +
            b"MTrk" + struct.pack(">I", len(track)) + track)
    with open(path, "wb") as f:
        f.write(data)
    return 1.5


# --- the program on screen ---------------------------------------------------

def find(node, pred):
    if pred(node):
        return node
    for c in node.get("children", []):
        hit = find(c, pred)
        if hit:
            return hit
    return None


def find_all(node, pred, out=None):
    out = [] if out is None else out
    if pred(node):
        out.append(node)
    for c in node.get("children", []):
        find_all(c, pred, out)
    return out


class Program:
    """One run of the program in a working directory, and what it shows."""

    def __init__(self, ctx, extra_env=None):
        self.ctx = ctx
        self.session = ctx.session
        self.app = App(ctx.session, ctx.binary, ctx.app_dir,
                       dict(ctx.audio_env, **(extra_env or {})),
                       log_name="app-%d.log" % ctx.next_run())
        self.main = None  # window info of the main window
        self.scale = 1.0

    def __enter__(self):
        self.app.start()
        return self

    def __exit__(self, exc_type, *exc):
        # The screen as the failure left it, while the program still shows:
        # the session's own shot comes after the program has been ended.
        if exc_type is not None and self.app.running():
            self.session.screenshot(os.path.join(self.session.workdir, "failure-%s.png" % self.app.pid))
        self.app.stop()

    # -- windows
    def tops(self):
        """Top-level accessible windows of the program that show."""
        trees = self.session.accessible_tree(APP_NAME)
        tops = []
        for app in trees:
            tops.extend(c for c in app["children"] if "showing" in c["states"])
        return tops

    def alerts(self):
        """The message boxes that show."""
        return [t for t in self.tops() if t["role"] == "alert"]

    def main_tree(self):
        for top in self.tops():
            if top["name"] == TITLE and find(top, lambda n: n["role"] == "list" and n["name"] == "Sounds"):
                return top
        return None

    def dialog_tree(self):
        for top in self.tops():
            if find(top, lambda n: n["role"] == "push button" and n["name"] == "Select"):
                return top
        return None

    def wait_main(self, timeout=30):
        """Waits for the main window, puts it at MAIN_PLACE, checks its size."""
        def ready():
            wins = [w for w in self.app.windows() if w["title"] == TITLE and w["w"] and w["h"]
                    and abs(w["w"] / w["h"] - MAIN_CLIENT[0] / MAIN_CLIENT[1]) < 0.02]
            return wins and self.main_tree() and wins[0]
        win = wait_until(ready, timeout, interval=0.1, what="the main window")
        self.session.move(win["id"], *MAIN_PLACE)
        self.main = wait_until(
            lambda: next((w for w in self.app.windows() if w["id"] == win["id"]
                          and (w["x"], w["y"]) != (None, None)), None), 15, what="main window geometry")
        self.scale = self.main["w"] / (MAIN_CLIENT[0] / TWIPS_PER_PIXEL)
        expected_h = MAIN_CLIENT[1] / TWIPS_PER_PIXEL * self.scale
        check(abs(self.main["h"] - expected_h) <= 1,
              "main window client area is %dx%d, expected %d wide for %.0f high"
              % (self.main["w"], self.main["h"], self.main["w"], expected_h))
        self.session.activate(win["id"])
        wait_until(lambda: (self.main_tree() or {}).get("extents", [None])[0] == self.main["x"],
                   5, what="the accessible tree to follow the move")
        return self.main

    def check_layout(self):
        """The controls sit where the layout puts them; the clicks depend on it."""
        tree = self.main_tree()
        for (role, name), (l, t, w, h) in MAIN_RECTS.items():
            node = find(tree, lambda n: n["name"] == name and (role is None or n["role"] == role))
            check(node is not None, "no control %r in the main window" % name)
            ex = node["extents"]
            want = [self.main["x"] + self.px(l), self.main["y"] + self.px(t), self.px(w), self.px(h)]
            if role is None:
                # An option reports its click area (indicator and text), which
                # starts at the button's corner and lies within it; the click
                # point must fall inside.
                cx, cy = (self.main["x"] + self.px(MAIN[name][0]), self.main["y"] + self.px(MAIN[name][1]))
                good = (abs(ex[0] - want[0]) <= 2 and abs(ex[1] - want[1]) <= 2 and ex[2] <= want[2] + 2
                        and ex[0] <= cx < ex[0] + ex[2] and ex[1] <= cy < ex[1] + ex[3])
            else:
                good = all(abs(a - b) <= 2 for a, b in zip(ex, want))
            check(good, "%s %r is at %s, the layout puts it at %s" % (role or "option", name, ex, want))

    def px(self, twips):
        return twips / TWIPS_PER_PIXEL * self.scale

    def click_main(self, control):
        tx, ty = MAIN[control]
        self.session.click(self.main["x"] + self.px(tx), self.main["y"] + self.px(ty))

    def click_dialog(self, dialog_win, control):
        tx, ty = DIALOG[control]
        self.session.click(dialog_win["x"] + self.px(tx), dialog_win["y"] + self.px(ty))

    # -- the main window's state
    def state(self, tree=None):
        tree = tree or self.main_tree()
        check(tree is not None, "the main window is not showing")
        lst = find(tree, lambda n: n["role"] == "list" and n["name"] == "Sounds")
        rows = [c for c in lst["children"] if c["role"] == "list item"]
        descr = find(tree, lambda n: n["role"] == "text" and n["name"] == "Description")
        fname = find(tree, lambda n: n["role"] == "text" and n["name"] == "File")
        wave_opt = find(tree, lambda n: n["name"] == "Wave" and n["role"] != "label")
        seq_opt = find(tree, lambda n: n["name"] == "Sequencer" and n["role"] != "label")
        selected = [i for i, r in enumerate(rows) if "selected" in r["states"]]
        return {
            "rows": [r["name"] for r in rows],
            "row": selected[0] if len(selected) == 1 else (None if not selected else selected),
            "descr": descr.get("text"),
            "file": fname.get("text"),
            "wave": "checked" in wave_opt["states"],
            "seq": "checked" in seq_opt["states"],
            "enabled": "enabled" in tree["states"],
        }

    def wait_state(self, pred, what, timeout=15):
        return wait_for_state(self.state, pred, what, "the window", timeout)

    def select_row(self, r):
        """Clicks the first row of the list, then moves down to row r."""
        self.click_main("list_first_row")
        self.wait_state(lambda s: s["row"] == 0, "row 0 to be selected")
        if r:
            self.session.key(*(["Down"] * r))
        return self.wait_state(lambda s: s["row"] == r, "row %d to be selected" % r)

    def replace_text(self, control, text):
        """Clicks into a text box, selects all and types text over it."""
        self.click_main(control)
        self.session.key("ctrl+a")
        self.session.type(text)

    def quit(self, how="click"):
        if how == "click":
            self.click_main("TerminaButton")
        else:
            self.session.key("alt+q")
        code = self.app.wait_exit(timeout=10)
        check(code == 0, "the program ended with %s after \"&Quit\"" % code)


# --- checks ------------------------------------------------------------------

def check(cond, message):
    if not cond:
        raise E2EError(message)


def expect_shows_slot(state, row, rec):
    descr, path, tipo = rec
    check(state["row"] == row, "row %s is selected, expected %d" % (state["row"], row))
    check(state["descr"] == descr, "Description shows %r, expected %r" % (state["descr"], descr))
    check(state["file"] == path, "File shows %r, expected %r" % (state["file"], path))
    check((state["wave"], state["seq"]) == (tipo == 0, tipo == 1),
          "options Wave=%s Sequencer=%s for type %d" % (state["wave"], state["seq"], tipo))


def edit_slot(prog, row, descr, path, option):
    prog.select_row(row)
    prog.replace_text("Descrizione", descr)
    prog.session.key("Return")  # refreshes the list row
    prog.replace_text("FileName", path)
    prog.click_main(option)
    return prog.wait_state(
        lambda s: s["rows"][row] == descr and s["descr"] == descr and s["file"] == path
        and s[{"Wave": "wave", "Sequencer": "seq"}[option]],
        "the edit of row %d to show" % row)


# --- scenarios ---------------------------------------------------------------

def scenario_edit_save_restart(ctx):
    """Edits two slots, "&Save", "&Quit"; the next start shows the saved values
    and the file holds them at their records."""
    rows = standard_rows()
    seed_database(ctx.suoni_init, ctx.db, rows)
    edits = {2: ("Door bell", "/home/u/sounds/bell.wav", "Wave"),       # slot 3, was Sequencer
             7: ("Alarm clock", "/home/u/sounds/alarm.mid", "Sequencer")}  # slot 8, was Wave
    with Program(ctx) as prog:
        prog.wait_main()
        prog.check_layout()
        expect_shows_slot(prog.state(), 0, rows[0])
        for row, (d, p, opt) in edits.items():
            edit_slot(prog, row, d, p, opt)
        before = file_bytes(ctx.db)
        prog.click_main("RegistraButton")
        expected = list(rows)
        for row, (d, p, opt) in edits.items():
            expected[row] = (d, p, 0 if opt == "Wave" else 1)
        wait_until(lambda: read_database(ctx.db) == expected, 10, what="the saved records")
        check(file_bytes(ctx.db) != before, "the file did not change")
        prog.quit("click")
    saved = file_bytes(ctx.db)
    with Program(ctx) as prog:
        prog.wait_main()
        s = prog.state()
        check(s["rows"] == [r[0] for r in expected], "the list shows %s" % s["rows"])
        expect_shows_slot(s, 0, expected[0])
        for row in edits:
            expect_shows_slot(prog.select_row(row), row, expected[row])
        prog.quit("alt+q")
    check(file_bytes(ctx.db) == saved, "a run without \"&Save\" changed the file")


def scenario_quit_without_saving(ctx):
    """Edits, "&Quit" without saving: the file is unchanged byte for byte and
    the next start shows the stored values."""
    rows = standard_rows()
    seed_database(ctx.suoni_init, ctx.db, rows)
    before = file_bytes(ctx.db)
    with Program(ctx) as prog:
        prog.wait_main()
        edit_slot(prog, 1, "Never saved", "/tmp/never.wav", "Sequencer" if rows[1][2] == 0 else "Wave")
        edit_slot(prog, 4, "Nor this", "/tmp/nor.mid", "Sequencer" if rows[4][2] == 0 else "Wave")
        prog.quit("alt+q")
    check(file_bytes(ctx.db) == before, "\"&Quit\" without \"&Save\" changed suoni.MDB")
    with Program(ctx) as prog:
        prog.wait_main()
        s = prog.state()
        check(s["rows"] == [r[0] for r in rows], "the list shows %s" % s["rows"])
        expect_shows_slot(prog.select_row(1), 1, rows[1])
        expect_shows_slot(prog.select_row(4), 4, rows[4])
        prog.quit("click")
    check(file_bytes(ctx.db) == before, "the second run changed suoni.MDB")


def scenario_missing_database(ctx):
    """No suoni.MDB: "error LoadSuoni" titled with the application's title
    shows before the main window; OK closes it; the defaults show; "&Save"
    reports the same and creates nothing."""
    check(not os.path.exists(ctx.db), "fixture: suoni.MDB exists")
    with Program(ctx) as prog:
        box = wait_until(lambda: prog.app.windows(), 30, interval=0.1, what="a first window")
        check(len(box) == 1, "expected the message box alone, the program shows %s" % box)
        box = box[0]
        check(box["title"] == TITLE, "the box is titled %r" % box["title"])
        check("_NET_WM_WINDOW_TYPE_DIALOG" in prog.session.net_wm_types(box["id"]),
              "the first window is not a dialog box: %s" % prog.session.net_wm_types(box["id"]))
        alert = wait_until(prog.alerts, 10, what="the box in the accessible tree")[0]
        check(alert["name"] == TITLE, "the box's title is %r" % alert["name"])
        labels = [n["name"] for n in find_all(alert, lambda n: n["role"] == "label" and n["name"])]
        check(labels == ["error LoadSuoni"], "the box says %s" % labels)
        buttons = [n["name"] for n in find_all(alert, lambda n: n["role"] == "push button")]
        check(buttons == ["OK"], "the box has the buttons %s" % buttons)
        check(prog.main_tree() is None and len(prog.app.windows()) == 1,
              "the main window shows while the box is open")
        prog.session.activate(box["id"])
        prog.session.key("Return")
        prog.wait_main()
        wait_until(lambda: len(prog.app.windows()) == 1, 15, what="the box to close")
        s = prog.state()
        check(s["rows"] == ["Sounds %d" % k for k in range(1, 21)], "the list shows %s" % s["rows"])
        expect_shows_slot(s, 0, ("Sounds 1", " ", 0))
        check(s["enabled"], "the main window is disabled")
        # Saving without the file: the same message, and no file is created.
        prog.click_main("RegistraButton")
        close_error_box(prog, "\"&Save\"")
        check(not os.path.exists(ctx.db), "\"&Save\" created suoni.MDB")
        prog.quit("click")
    check(not os.path.exists(ctx.db), "the program created suoni.MDB")


def make_tree(root):
    """A directory tree: sounds/ with a wave of its own, a-wavs/ (two waves,
    a MIDI file, a text file and a directory) and b-other/."""
    for d in ("sounds/a-wavs/deeper", "sounds/b-other"):
        os.makedirs(os.path.join(root, d))
    for f in ("sounds/top.wav", "sounds/a-wavs/ding.wav", "sounds/a-wavs/zeta.wav",
              "sounds/a-wavs/tune.mid", "sounds/a-wavs/notes.txt", "sounds/b-other/x.wav"):
        with open(os.path.join(root, f), "wb") as fh:
            fh.write(b"RIFF\0\0\0\0WAVE")
    return os.path.join(root, "sounds")


def open_dialog(prog):
    prog.click_main("FileButton")
    dialog = wait_until(
        lambda: prog.dialog_tree() and next((w for w in prog.app.windows() if w["id"] != prog.main["id"]), None),
        10, interval=0.1, what="the file dialog")
    check(abs(dialog["w"] - prog.px(DIALOG_CLIENT[0])) <= 2 and abs(dialog["h"] - prog.px(DIALOG_CLIENT[1])) <= 2,
          "the dialog is %dx%d" % (dialog["w"], dialog["h"]))
    prog.wait_state(lambda s: not s["enabled"], "the main window to be disabled")
    return dialog


def dialog_state(prog):
    tree = prog.dialog_tree()
    check(tree is not None, "the dialog is not showing")
    panel = find(tree, lambda n: n["name"] == "Select File" and n["role"] == "panel") or tree
    name_box = find(panel, lambda n: n["role"] == "text")
    files = find(panel, lambda n: n["role"] == "list")
    dirs = find(panel, lambda n: n["role"] == "tree")
    return {
        "name": name_box.get("text") if name_box else None,
        "files": [c["name"] for c in files["children"] if c["role"] == "list item"] if files else None,
        "file_selected": [c["name"] for c in files["children"] if "selected" in c["states"]] if files else None,
        "dir": [c["name"] for c in dirs["children"] if "selected" in c["states"]] if dirs else None,
    }


def wait_dialog(prog, pred, what, timeout=15):
    return wait_for_state(lambda: dialog_state(prog), pred, what, "the dialog", timeout)


def scenario_select_file(ctx):
    """"Select File", go down the directory list, pick a file, "&Select" (Alt+S):
    the path lands in the slot and is saved; the main window takes no input
    while the dialog is open."""
    sounds = make_tree(ctx.tmp)
    rows = standard_rows()
    rows[3] = ("Door", os.path.join(sounds, "gone.wav"), 0)  # slot 4: its directory exists
    seed_database(ctx.suoni_init, ctx.db, rows)
    with Program(ctx) as prog:
        prog.wait_main()
        prog.select_row(3)
        dialog = open_dialog(prog)
        d = wait_dialog(prog, lambda d: d["files"] is not None and d["dir"] == ["sounds"],
                        "the dialog to open at the slot's directory")
        check(d["files"] == ["top.wav"], "the file list shows %s" % d["files"])
        check(d["name"] == rows[3][1], "the name box shows %r" % d["name"])

        # The main window takes no input: a click on "&Save", typing into the
        # description and its access key for "&Quit" all do nothing. A click
        # on it hands the activation back to the dialog, so the keys go there
        # (the file list, where they pick nothing) and none is lost.
        db_before = file_bytes(ctx.db)
        prog.click_main("RegistraButton")
        prog.click_main("Descrizione")
        # The window manager, the program and the X server each take a turn:
        # a loaded machine (a whole suite in parallel) needs longer than 5 s.
        wait_until(lambda: prog.session.active_window() == dialog["id"], 20,
                   what="the dialog to take the activation from the main window")
        prog.session.type("XYZ")
        prog.session.key("Return", "alt+q")
        time.sleep(0.5)
        check(prog.app.running(), "the program ended on input to the disabled window")
        check(prog.dialog_tree() is not None, "the dialog closed on input to the main window")
        s = prog.state()
        check(not s["enabled"] and s["descr"] == "Door" and s["rows"][3] == "Door",
              "the main window took input while the dialog was open: %s" % s)
        check(file_bytes(ctx.db) == db_before, "a click on \"&Save\" saved while the dialog was open")

        # Into a-wavs: the file list follows and shows the waves only.
        prog.click_dialog(dialog, "panel")  # back to the dialog, focus stays on the file list
        wait_until(lambda: prog.session.active_window() == dialog["id"], 15, what="the dialog to be active")
        prog.session.key("shift+Tab")       # the file list's predecessor: the directory list
        prog.session.key("Down", "Return")  # the first subdirectory
        d = wait_dialog(prog, lambda d: d["dir"] == ["a-wavs"], "the directory list to enter a-wavs")
        check(d["files"] == ["ding.wav", "zeta.wav"], "in a-wavs the file list shows %s" % d["files"])
        prog.click_dialog(dialog, "File1_first_row")
        chosen = os.path.join(sounds, "a-wavs", "ding.wav")
        wait_dialog(prog, lambda d: d["name"] == chosen, "the name box to show the picked file")
        prog.session.key("alt+s")
        wait_until(lambda: prog.dialog_tree() is None and len(prog.app.windows()) == 1, 15,
                   what="the dialog to close on \"&Select\"")
        s = prog.wait_state(lambda s: s["enabled"], "the main window to be enabled again")
        check(s["file"] == chosen and s["row"] == 3 and s["descr"] == "Door",
              "after \"&Select\" the window shows %s" % s)
        prog.click_main("RegistraButton")
        expected = list(rows)
        expected[3] = ("Door", chosen, 0)
        wait_until(lambda: read_database(ctx.db) == expected, 10, what="the saved path at record 4")
        prog.quit("click")


def scenario_dialog_alt_f4(ctx):
    """Alt+F4 on the dialog closes it and leaves the main window usable, the
    slot as it was."""
    rows = standard_rows()
    seed_database(ctx.suoni_init, ctx.db, rows)
    with Program(ctx) as prog:
        prog.wait_main()
        prog.select_row(5)
        dialog = open_dialog(prog)
        wait_until(lambda: prog.session.active_window() == dialog["id"], 15, what="the dialog to be active")
        prog.session.key("alt+F4")
        wait_until(lambda: prog.dialog_tree() is None and len(prog.app.windows()) == 1, 15,
                   what="the dialog to close on Alt+F4")
        check(prog.app.running(), "Alt+F4 on the dialog ended the program")
        s = prog.wait_state(lambda s: s["enabled"], "the main window to be enabled after Alt+F4")
        expect_shows_slot(s, 5, rows[5])
        # Usable: the window takes typing and a click on "&Save".
        prog.session.activate(prog.main["id"])
        prog.replace_text("Descrizione", "After Alt F4")
        prog.session.key("Return")
        prog.wait_state(lambda s: s["rows"][5] == "After Alt F4", "the typed description to show")
        prog.click_main("RegistraButton")
        expected = list(rows)
        expected[5] = ("After Alt F4",) + rows[5][1:]
        wait_until(lambda: read_database(ctx.db) == expected, 10, what="the save after Alt+F4")
        prog.quit("click")


def scenario_dialog_stays_in_front(ctx):
    """Three cases, each on a program of its own. The type options read as
    radio buttons, also with neither on. The file dialog is transient for the
    main window, and a click on the (disabled) main window leaves the dialog
    stacked above it. The keyboard, taken from the dialog by Alt+Tab or by
    focus changes, comes back to it. After each of the last two, "&Cancel"
    gives the focus back to "Select File"."""
    rows = standard_rows()
    rows[2] = ("Odd type", "/srv/sounds/odd.mid", 2)  # neither option on
    seed_database(ctx.suoni_init, ctx.db, rows)
    for case in ctx.cases((options_read_as_radio_buttons, dialog_stacked_above_main,
                           dialog_takes_the_keyboard_back)):
        with Program(ctx) as prog:
            prog.wait_main()
            case(prog)


def options_read_as_radio_buttons(prog):
    def option_roles():
        tree = prog.main_tree()
        return [find(tree, lambda n: n["name"] == name and n["role"] != "label")["role"]
                for name in ("Wave", "Sequencer")]
    for row, on in ((0, (False, True)), (1, (True, False)), (2, (False, False))):
        s = prog.select_row(row)
        check((s["wave"], s["seq"]) == on, "row %d shows the options %s" % (row, (s["wave"], s["seq"])))
        roles = option_roles()
        check(roles == ["radio button"] * 2, "with row %d the options read as %s" % (row, roles))
    prog.quit("click")


def dialog_stacked_above_main(prog):
    prog.select_row(4)
    dialog = open_dialog(prog)
    transient = prog.session.window_ids("WM_TRANSIENT_FOR", dialog["id"])
    check(transient == [prog.main["id"]], "the dialog is transient for %s, the main window is %d"
          % (transient, prog.main["id"]))

    def dialog_above():
        stack = prog.session.window_ids("_NET_CLIENT_LIST_STACKING")
        if dialog["id"] not in stack or prog.main["id"] not in stack:
            raise E2EError("the window manager stacks %s without both windows" % stack)
        return stack.index(dialog["id"]) > stack.index(prog.main["id"])
    check(dialog_above(), "the dialog opened below the main window")
    # Clicks on the main window, clear of the dialog (on its list, on its
    # frame's title bar): the window manager may raise it, but it keeps
    # its transient above it.
    for x, y in ((prog.main["x"] + prog.px(MAIN["list_first_row"][0]),
                  prog.main["y"] + prog.px(MAIN["list_first_row"][1])),
                 (prog.main["x"] + 40, prog.main["y"] - 8)):
        prog.session.click(x, y)
        time.sleep(0.5)  # the window manager raises on the press
        check(dialog_above(), "after a click on the main window at %d,%d the stacking is %s (main %d, "
              "dialog %d)" % (x, y, prog.session.window_ids("_NET_CLIENT_LIST_STACKING"),
                              prog.main["id"], dialog["id"]))
        check(prog.dialog_tree() is not None, "the dialog closed on a click on the main window")
        check(not prog.state()["enabled"], "the main window took the click")
        # The keys must not go dead: the dialog takes the activation back.
        wait_until(lambda: prog.session.active_window() == dialog["id"], 15,
                   what="the dialog to be active after a click on the main window")
    close_dialog_to_select_file(prog)


def dialog_takes_the_keyboard_back(prog):
    prog.select_row(4)
    dialog = open_dialog(prog)
    # Alt+Tab lets the window manager activate the main window; the
    # dialog takes over again and answers its access key.
    prog.session.key("alt+Tab")
    time.sleep(scaled(0.5))
    wait_until(lambda: prog.session.active_window() == dialog["id"], 15,
               what="the dialog to be active after Alt+Tab")
    # The keyboard given to the main window at the server's current time,
    # as a window manager gives it at a click: a focus change newer than
    # any event the program has read when it hands the activation on.
    # The X server must not drop the dialog's taking it back. A few
    # times: whether some newer event has come in by then varies.
    def keyboard_in_dialog():
        focus = prog.session.tool(["xdotool", "getwindowfocus"], check=False).strip()
        return focus == str(dialog["id"]) and prog.session.active_window() == dialog["id"]
    for _ in range(5):
        prog.session.tool(["xdotool", "windowfocus", str(prog.main["id"])])
        wait_until(keyboard_in_dialog, 15, what="the dialog to take the keyboard back from the main window")
    # Focus changes in a row, the later ones while the dialog's request is
    # on its way: the server drops it, and the main window, active
    # already, is not activated again. The next click on it must bring
    # the keyboard back. A few times: whether the request is dropped
    # varies.
    x, y = (prog.main["x"] + prog.px(MAIN["list_first_row"][0]),
            prog.main["y"] + prog.px(MAIN["list_first_row"][1]))
    for _ in range(4):
        for _ in range(3):
            prog.session.tool(["xdotool", "windowfocus", str(prog.main["id"])])
        prog.session.click(x, y)
        wait_until(keyboard_in_dialog, 15, what="the dialog to take the keyboard back at a click on the "
                   "main window after focus changes in a row")
    close_dialog_to_select_file(prog)


def close_dialog_to_select_file(prog):
    prog.session.key("alt+c")
    wait_until(lambda: prog.dialog_tree() is None and len(prog.app.windows()) == 1, 15,
               what="the dialog to close on \"&Cancel\"")
    prog.wait_state(lambda s: s["enabled"], "the main window to be enabled again")
    # The focus is back on "Select File", which opened the dialog (not on
    # the list, where an arrow key would show another slot).
    def focused_control():
        hits = find_all(prog.main_tree(), lambda n: "focused" in n["states"] and n["role"] != "list item")
        return hits and (hits[0]["role"], hits[0]["name"])
    wait_for_state(focused_control, lambda f: f == ("push button", "Select File"),
                   "the focus to return to \"Select File\"", "the focus")
    prog.session.key("Down")
    time.sleep(0.3)
    check(prog.state()["row"] == 4, "Down after the dialog closed moved the list to row %s"
          % prog.state()["row"])
    prog.quit("click")


def scenario_dialog_without_window_manager(ctx):
    """With no window manager, the keyboard given to the (disabled) main
    window at the server's current time comes back to the file dialog."""
    rows = standard_rows()
    seed_database(ctx.suoni_init, ctx.db, rows)
    with Program(ctx) as prog:
        prog.wait_main()
        prog.select_row(4)
        # The manager ends; what it said it supports stays on the root window
        # (as after a crash), then goes too.
        ctx.session.stop_window_manager()
        prog.main = prog.session.window_info(prog.main["id"])  # no frame around it now
        dialog = open_dialog(prog)

        def keyboard_on(wid):
            return prog.session.tool(["xdotool", "getwindowfocus"], check=False).strip() == str(wid)
        prog.session.tool(["xdotool", "windowfocus", str(dialog["id"])])
        wait_until(lambda: keyboard_on(dialog["id"]), 15, what="the keyboard on the dialog")
        for left in ("its properties left", "no properties"):
            if left == "no properties":
                prog.session.tool(["xprop", "-root", "-remove", "_NET_SUPPORTED"])
                prog.session.tool(["xprop", "-root", "-remove", "_NET_SUPPORTING_WM_CHECK"])
            for _ in range(3):
                prog.session.tool(["xdotool", "windowfocus", str(prog.main["id"])])
                wait_until(lambda: keyboard_on(dialog["id"]), 15,
                           what="the dialog to take the keyboard back from the main window (the manager gone, %s)"
                           % left)
        prog.session.key("alt+c")
        wait_until(lambda: prog.dialog_tree() is None, 15, what="the dialog to close on \"&Cancel\"")
        s = prog.wait_state(lambda s: s["enabled"], "the main window to be enabled again")
        check(s["row"] == 4, "the list moved to row %s" % s["row"])
        prog.quit("click")


def wait_repetitions(prog, reader, count, timeout, what):
    """Waits until `reader` holds `count` onsets; the failure tells what it
    holds and what the program wrote."""
    def enough():
        reader.update()
        return len(reader.onsets()) >= count and reader
    try:
        wait_until(enough, timeout, interval=0.2, what=what)
    except E2EError as e:
        raise E2EError("%s; %s; program output:\n%s" % (e, reader.describe(), prog.app.log()))


def play_scenario(ctx, row, kind):
    """"Play": the disk driver's samples are not silent and the sound starts
    again and again until "Stop"; then nothing more sounds."""
    wav = os.path.join(ctx.tmp, "beep.wav")
    mid = os.path.join(ctx.tmp, "blip.mid")
    wav_len = write_wave(wav)
    mid_len = write_midi(mid)
    rows = standard_rows()
    rows[0] = ("Beep", wav, 0)
    rows[1] = ("Blip", mid, 1)
    seed_database(ctx.suoni_init, ctx.db, rows)
    length = wav_len if kind == "wave" else mid_len
    out = ctx.audio_env["SDL_DISKAUDIOFILE"]
    with Program(ctx) as prog:
        prog.wait_main()
        expect_shows_slot(prog.select_row(row), row, rows[row])
        prog.click_main("TestButton")
        reader = rawaudio.Reader(out, rawaudio.RATE)
        # Three repetitions, or fail: each one takes about the file's length.
        timeout = 15 + 4 * length * (3 if kind == "midi" else 1)

        wait_repetitions(prog, reader, 3, timeout, "three repetitions of the %s file" % kind)
        prog.click_main("StopButton")
        # A question the window's thread answers after the click it had
        # before: the Stop is handled by now, however busy the machine.
        prog.state()
        stop_frame = reader.frames_on_disk()
        # Long enough for one more repetition if "Stop" had not stopped it.
        time.sleep(length + scaled(1.5))
        check(prog.app.running(), "the program ended during playback: %s" % prog.app.log())
        reader.update()
        print("    %s: %s; stop at %.2f s" % (kind, reader.describe(), stop_frame / rawaudio.RATE))
        onsets = reader.onsets()
        # How far apart the repetitions come is the device's timing: an
        # underrun of a loaded machine splits one with silence, which reads
        # as an onset. That each repetition is the whole file is checked on
        # offline renders (the audio suites); here, that it repeats at all.
        periods = [(b - a) / rawaudio.RATE for a, b in zip(onsets, onsets[1:])]
        print("    repetitions %s s apart for a %.2f s file" % (["%.3f" % p for p in periods], length))
        if kind == "wave":
            hz = reader.tone_frequency(onsets[0], int(0.1 * rawaudio.RATE))
            check(abs(hz - 880) < 30, "the first repetition sounds at %.0f Hz, the file at 880 Hz" % hz)
        check(reader.peak(onsets[0], onsets[-1]) > rawaudio.LOUD, "the sound is too quiet: peak %d"
              % reader.peak(onsets[0], onsets[-1]))
        grace = int(0.5 * rawaudio.RATE)  # the device's buffer and a release tail
        late = reader.peak(stop_frame + grace, reader.frames)
        check(late <= rawaudio.QUIET,
              "after \"Stop\" the output still sounds (peak %d from %.2f s on)"
              % (late, (stop_frame + grace) / rawaudio.RATE))
        check(all(o < stop_frame + grace for o in onsets), "a repetition started after \"Stop\"")
        prog.quit("click")


def scenario_play_wave(ctx):
    play_scenario(ctx, 0, "wave")


def scenario_play_midi(ctx):
    play_scenario(ctx, 1, "midi")


def close_error_box(prog, what):
    box = wait_until(prog.alerts, 10, what="the box after " + what)
    labels = [n["name"] for n in find_all(box[0], lambda n: n["role"] == "label" and n["name"])]
    check(labels == ["error LoadSuoni"], "after %s the box says %s" % (what, labels))
    prog.session.key("Return")
    wait_until(lambda: not prog.alerts(), 10, what="the box to close")


def scenario_text_round_trip(ctx):
    """A file written on the 8-bit code page, with a number-typed description
    column and a text-typed type column: the window shows "Suono \u00e8" and
    the type stored as text; "&Save" writes it back as UTF-8, stores "42" (which
    the column gives back unchanged) and refuses "007" (which it would turn
    into 7) with one message, that slot keeping its record; the next start
    shows exactly that, with no message."""
    db = sqlite3.connect(ctx.db)
    db.executescript("CREATE TABLE suoni (DescrSuono INTEGER, FileSuono TEXT, TipoSuono TEXT);")
    rows = [(b"Suono \xe8", b"/snd/caf\xe9.wav", "0")] + \
           [(("Desc %d" % k).encode(), ("/snd/f%d.mid" % k).encode(), "1") for k in range(2, 21)]
    db.executemany("INSERT INTO suoni VALUES (CAST(? AS TEXT), CAST(? AS TEXT), ?)", rows)
    db.commit()
    db.close()
    before = read_database(ctx.db, raw=True)
    check(before[0][0] == b"Suono \xe8", "fixture: the 8-bit text was not stored as is: %r" % (before[0],))
    with Program(ctx) as prog:
        prog.wait_main()
        s = prog.state()
        check(s["rows"][0] == "Suono \u00e8", "row 0 shows %r" % s["rows"][0])
        expect_shows_slot(s, 0, ("Suono \u00e8", "/snd/caf\u00e9.wav", 0))
        expect_shows_slot(prog.select_row(1), 1, ("Desc 2", "/snd/f2.mid", 1))
        for row, text in ((2, "007"), (3, "42")):
            prog.select_row(row)
            prog.replace_text("Descrizione", text)
            prog.session.key("Return")
            prog.wait_state(lambda st: st["rows"][row] == text, "row %d to show %r" % (row, text))
        prog.click_main("RegistraButton")
        close_error_box(prog, "\"&Save\" with \"007\"")
        now = read_database(ctx.db, raw=True)
        expected = list(before)
        expected[0] = ("Suono \u00e8".encode(), "/snd/caf\u00e9.wav".encode(), b"0")
        expected[3] = (42, b"/snd/f4.mid", b"1")
        check(now == expected, "the file holds %s" % [r for r, e in zip(now, expected) if r != e])
        prog.quit("click")
    with Program(ctx) as prog:
        prog.wait_main()
        check(not prog.alerts(), "the second start reports an error")
        s = prog.state()
        check(s["rows"][:4] == ["Suono \u00e8", "Desc 2", "Desc 3", "42"], "the list shows %s" % s["rows"][:4])
        expect_shows_slot(prog.select_row(3), 3, ("42", "/snd/f4.mid", 1))
        prog.quit("alt+q")


SCENARIOS = {
    "edit_save_restart": scenario_edit_save_restart,
    "quit_without_saving": scenario_quit_without_saving,
    "missing_database": scenario_missing_database,
    "select_file": scenario_select_file,
    "dialog_alt_f4": scenario_dialog_alt_f4,
    "dialog_stays_in_front": scenario_dialog_stays_in_front,
    "dialog_without_window_manager": scenario_dialog_without_window_manager,
    "play_wave": scenario_play_wave,
    "play_midi": scenario_play_midi,
    "text_round_trip": scenario_text_round_trip,
}


class Context:
    def __init__(self, binary, suoni_init, keep):
        self.binary = binary
        self.suoni_init = suoni_init
        self.keep = keep
        self.tmp = make_workdir()
        self.app_dir = os.path.join(self.tmp, "work")
        os.makedirs(self.app_dir)
        self.db = os.path.join(self.app_dir, "suoni.MDB")
        # Every run plays, if at all, into a file: never a real device.
        # The small soundfont unless one is asked for: the large one becomes
        # the system's default once installed and would only slow the runs.
        self.audio_env = {"SDL_AUDIODRIVER": "disk",
                          "SDL_DISKAUDIOFILE": os.path.join(self.tmp, "out.raw"),
                          "SDL_SOUNDFONTS": os.environ.get("SDL_SOUNDFONTS",
                                                           "/usr/share/sounds/sf2/TimGM6mb.sf2")}
        self.session = None
        self.runs = 0
        # One part of a scenario that splits its cases (name.KofN): this run
        # takes every case i with i % N == K - 1.
        self.part = (1, 1)
        self.split = False
        self.taken = 0

    def next_run(self):
        self.runs += 1
        return self.runs

    def cases(self, cases):
        """The cases of a scenario that splits which are this run's."""
        return [case for i, case in enumerate(cases) if self.mine(i)]

    def mine(self, i):
        """Whether case i of a scenario that splits is this run's."""
        self.split = True
        k, n = self.part
        mine = i % n == k - 1
        self.taken += mine
        return mine


PART = re.compile(r"^(?P<name>.+)\.(?P<k>[0-9]+)of(?P<n>[0-9]+)$")


def split_name(name):
    """(scenario, (K, N)) of "scenario.KofN", or (name, (1, 1))."""
    m = PART.match(name)
    if not m:
        return name, (1, 1)
    k, n = int(m.group("k")), int(m.group("n"))
    if not 1 <= k <= n:
        raise SystemExit("%s: the part must be between 1 and %d" % (name, n))
    return m.group("name"), (k, n)


def run_scenario(name, args, scenarios=None, prepare=None, bare=()):
    """Runs one scenario of `scenarios` (default: this file's) on a session of
    its own; `prepare` sets up the context first, and a scenario named in
    `bare` runs without an X session."""
    ctx = Context(args.bin, args.suoni_init, args.keep)
    base, ctx.part = split_name(name)
    if prepare:
        prepare(ctx, args)
    scenario = (scenarios or SCENARIOS)[base]
    started = time.monotonic()
    ok = False
    try:
        if base in bare:
            scenario(ctx)
        else:
            with XSession(ctx.tmp) as session:
                ctx.session = session
                try:
                    scenario(ctx)
                except BaseException:
                    session.screenshot(os.path.join(ctx.tmp, "failure.png"))
                    raise
        # A part of a scenario that does not split would run all of it again.
        if ctx.part != (1, 1) and not ctx.split:
            raise E2EError("%s does not split into parts" % base)
        # A part with no case of its own would pass having checked nothing.
        if ctx.split and not ctx.taken:
            raise E2EError("part %d of %d of %s has no case" % (ctx.part + (base,)))
        ok = True
    except Exception as e:  # noqa: BLE001 - report and go on with the next scenario
        print("FAIL %s (%.1f s): %s" % (name, time.monotonic() - started, e))
        if not isinstance(e, E2EError):
            traceback.print_exc(limit=-3)
        for log in sorted(os.listdir(ctx.tmp)):
            if log.endswith(".log"):
                text = open(os.path.join(ctx.tmp, log), errors="replace").read().strip()
                if text:
                    print("  --- %s\n  %s" % (log, text[-2000:].replace("\n", "\n  ")))
        print("  files kept in %s" % ctx.tmp)
        return False
    print("PASS %s (%.1f s)" % (name, time.monotonic() - started))
    if ok and not args.keep:
        remove_workdir(ctx.tmp)
    return True


def run_side_by_side(names, args):
    """Runs each scenario as this script again with that scenario alone, up
    to args.jobs at a time; prints each one's output once it has ended, in
    the order they end. Returns the names of those that failed."""
    import subprocess
    import tempfile
    names_given = set(args.scenarios)
    argv, skip = [], False
    for a in sys.argv[1:]:
        if skip:
            skip = False
        elif a == "--jobs":
            skip = True
        elif not a.startswith("--jobs=") and a not in names_given:
            argv.append(a)
    child = [sys.executable, "-B", os.path.abspath(sys.argv[0])] + argv
    waiting, running, failed = list(enumerate(names)), {}, []
    with tempfile.TemporaryDirectory(prefix="e2e-jobs.") as logs:
        try:
            while waiting or running:
                while waiting and len(running) < args.jobs:
                    i, name = waiting.pop(0)
                    out = open(os.path.join(logs, "%d.log" % i), "w+")
                    with ending_signals_held():
                        proc = subprocess.Popen(child + [name], stdout=out, stderr=subprocess.STDOUT)
                        running[proc.pid] = (name, proc, out)
                # Each scenario has hang guards of its own: this wait ends.
                pid, status = os.wait()
                if pid not in running:
                    continue
                name, proc, out = running.pop(pid)
                proc.returncode = os.waitstatus_to_exitcode(status)
                out.seek(0)
                sys.stdout.write(out.read())
                sys.stdout.flush()
                out.close()
                if proc.returncode != 0:
                    failed.append(name)
        finally:
            # Ended from outside: the scenarios end with this run, and
            # their sessions with them.
            for _, proc, _ in running.values():
                proc.terminate()
            for _, proc, out in running.values():
                try:
                    proc.wait(timeout=scaled(60))
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
                out.close()
    return failed


def main(scenarios=None, tools=(), add_arguments=None, run=None, children=None):
    """The command line of every end-to-end suite: its scenarios (default:
    these), the tools it needs beside the X session's, options of its own,
    its runner (default: run_scenario on these scenarios), and the modes it
    runs in as a child of itself (flag: function of the arguments after it)."""
    if children and len(sys.argv) >= 2 and sys.argv[1] in children:
        children[sys.argv[1]](*sys.argv[2:])
        return 0
    scenarios = SCENARIOS if scenarios is None else scenarios
    p = argparse.ArgumentParser(description=sys.modules["__main__"].__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--bin", required=True, help="the sounds-setting binary")
    p.add_argument("--suoni-init", required=True, help="the suoni-init binary")
    p.add_argument("--keep", action="store_true", help="keep the working directories")
    p.add_argument("--jobs", type=int, default=1, metavar="N",
                   help="run up to N scenarios at once, each in a process and on a session of its own")
    if add_arguments:
        add_arguments(p)
    p.add_argument("scenarios", nargs="*", help="scenarios to run (default: all): %s" % ", ".join(scenarios))
    args = p.parse_args()
    for tool in ("Xvfb", "xfwm4", "dbus-daemon", "xdotool", "xwininfo", "xprop", "import") + tuple(tools):
        if shutil.which(tool) is None:
            print("missing tool %s: install the packages of scripts/packages/test.txt" % tool)
            return 1
    names = args.scenarios or list(scenarios)
    unknown = [n for n in names if split_name(n)[0] not in scenarios]
    if unknown:
        p.error("unknown scenarios: %s" % ", ".join(unknown))
    if args.jobs < 1:
        p.error("--jobs must be at least 1")
    if args.jobs > 1 and len(names) > 1:
        failed = run_side_by_side(names, args)
    else:
        run = run or (lambda name, a: run_scenario(name, a, scenarios))
        failed = [n for n in names if not run(n, args)]
    if failed:
        print("%d of %d scenarios failed: %s" % (len(failed), len(names), ", ".join(failed)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
