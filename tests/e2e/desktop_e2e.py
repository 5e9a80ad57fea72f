#!/usr/bin/env python3
"""End-to-end tests of how the program meets the desktop: the launcher's Exec
line (a start from the menu, a file opened from the file manager) and the
command-line conventions.

The launcher's command is taken from the desktop file itself, with its
program replaced by the binary under test, so the tests check what a menu or
a file manager would run. Each start happens in an empty home directory.

Usage: desktop_e2e.py --bin PATH --suoni-init PATH [--desktop-file PATH] [SCENARIO ...]
"""

import os
import shlex
import subprocess
import sys

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sounds_e2e  # noqa: E402
from sounds_e2e import (MAIN, Context, Program, check, edit_slot, expect_shows_slot, file_bytes,  # noqa: E402
                        find_all, open_dialog, read_database, seed_database, standard_rows, wait_dialog)
from xsession import App, E2EError, env_off_desktop, kill_group, parse_ppm, run as guarded_run, wait_until  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_DESKTOP_FILE = os.path.join(HERE, "..", "..", "data", "sounds-setting.desktop")
USER_TABLE = os.path.join(".local", "share", "sounds-setting", "suoni.MDB")
DEFAULTS = ["Sounds %d" % k for k in range(1, 21)]


def exec_line(desktop_file):
    """The launcher's Exec value, split as the desktop entry rules split it."""
    with open(desktop_file, encoding="utf-8") as f:
        in_entry = False
        for line in f:
            line = line.strip()
            if line.startswith("["):
                in_entry = line == "[Desktop Entry]"
            elif in_entry and line.startswith("Exec="):
                return shlex.split(line[len("Exec="):])
    raise E2EError("%s has no Exec line" % desktop_file)


def launcher_argv(ctx, path=None):
    """What a menu (path None) or a file manager opening `path` starts."""
    argv = exec_line(ctx.desktop_file)
    check(os.path.basename(argv[0]) == "sounds-setting", "the launcher starts %r" % argv[0])
    out = [ctx.binary]
    for a in argv[1:]:
        if a in ("%f", "%F", "%u", "%U"):
            if path is not None:
                out.append(path)
        elif a.startswith("%"):
            continue  # other field codes expand to nothing here
        else:
            out.append(a)
    return out


class LaunchedApp(App):
    """The program started with arguments; `env` entries that are None are
    removed from the session's environment."""

    def __init__(self, session, argv, cwd, env, log_name):
        super().__init__(session, argv[0], cwd, {}, log_name)
        self.argv = argv
        self.env_changes = env

    def start(self):
        env = self.session.env({k: v for k, v in self.env_changes.items() if v is not None})
        for k, v in self.env_changes.items():
            if v is None:
                env.pop(k, None)
        log = open(self.log_path, "ab")
        self.proc = subprocess.Popen(self.argv, cwd=self.cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        return self


class Launched(Program):
    """A run started as the launcher starts it, in an empty home directory."""

    def __init__(self, ctx, path=None, env=None):
        super().__init__(ctx)
        changes = dict(ctx.audio_env, HOME=ctx.home, XDG_DATA_HOME=None)
        changes.update(env or {})
        self.app = LaunchedApp(ctx.session, launcher_argv(ctx, path), ctx.home, changes,
                               "app-%d.log" % ctx.next_run())


def listing(root):
    """Every file and directory below root, relative to it."""
    out = []
    for d, dirs, files in os.walk(root):
        out.extend(os.path.relpath(os.path.join(d, n), root) for n in dirs + files)
    return sorted(out)


# --- scenarios ---------------------------------------------------------------

def scenario_menu_start(ctx):
    """The launcher in a home without a table: no message, the defaults, and
    the per-user table made with the empty table; the file dialog starts in
    the home directory; "&Save" lands in the table, the next start shows it,
    and nothing else appears in the home directory. XDG_DATA_HOME, when set,
    moves the table."""
    with open(os.path.join(ctx.home, "ring.wav"), "wb") as f:
        f.write(b"RIFF\0\0\0\0WAVE")
    with Launched(ctx) as prog:
        prog.wait_main()
        check(not prog.alerts(), "a menu start shows a message")
        s = prog.state()
        check(s["rows"] == DEFAULTS, "the list shows %s" % s["rows"])
        table = os.path.join(ctx.home, USER_TABLE)
        check(read_database(table) == [], "the new table holds %s" % read_database(table))
        open_dialog(prog)
        wait_dialog(prog, lambda d: d["files"] == ["ring.wav"], "the dialog to list the home directory")
        prog.session.key("alt+c")
        prog.wait_state(lambda st: st["enabled"], "the dialog to close")
        edit_slot(prog, 2, "Door bell", "/home/u/bell.wav", "Wave")
        prog.click_main("RegistraButton")
        wait_until(lambda: len(read_database(table)) == 20, 10, what="the save into the per-user table")
        check(not prog.alerts(), "\"&Save\" reported an error")
        prog.quit("click")
    saved = read_database(table)
    check(saved[2] == ("Door bell", "/home/u/bell.wav", 0), "slot 3 holds %s" % (saved[2],))
    check(listing(ctx.home) == [".local", ".local/share", ".local/share/sounds-setting", USER_TABLE, "ring.wav"],
          "the home directory holds %s" % listing(ctx.home))
    before = file_bytes(table)
    with Launched(ctx) as prog:
        prog.wait_main()
        check(not prog.alerts(), "the second menu start shows a message")
        expect_shows_slot(prog.select_row(2), 2, saved[2])
        prog.quit("alt+q")
    check(file_bytes(table) == before, "a second start changed the table")

    data_home = os.path.join(ctx.tmp, "data home")
    with Launched(ctx, env={"XDG_DATA_HOME": data_home}) as prog:
        prog.wait_main()
        check(prog.state()["rows"] == DEFAULTS, "XDG_DATA_HOME's new table does not show the defaults")
        prog.quit("click")
    check(read_database(os.path.join(data_home, "sounds-setting", "suoni.MDB")) == [],
          "no empty table under XDG_DATA_HOME")


def scenario_open_file(ctx):
    """The launcher given a suoni.MDB (as a file manager does): that table
    shows and "&Save" writes it; no per-user table is made. A file of another
    name: one clear message, then the program ends and nothing is made."""
    folder = os.path.join(ctx.tmp, "my sounds")
    os.makedirs(folder)
    path = os.path.join(folder, "suoni.MDB")
    rows = standard_rows()
    seed_database(ctx.suoni_init, path, rows)
    with Launched(ctx, path) as prog:
        prog.wait_main()
        check(not prog.alerts(), "opening %s shows a message" % path)
        s = prog.state()
        check(s["rows"] == [r[0] for r in rows], "the list shows %s" % s["rows"])
        edit_slot(prog, 4, "From the file manager", "/srv/x.mid", "Sequencer")
        prog.click_main("RegistraButton")
        wait_until(lambda: read_database(path)[4] == ("From the file manager", "/srv/x.mid", 1), 10,
                   what="the save into the opened file")
        prog.quit("click")
    check(listing(ctx.home) == [], "opening a file made %s in the home directory" % listing(ctx.home))

    # A folder copied from an 8-bit disk: its name is no UTF-8, and the file
    # still opens where it lies.
    old = os.fsdecode(os.path.join(os.fsencode(ctx.tmp), b"vecchi suoni \xe9"))
    os.rename(folder, old)
    with Launched(ctx, os.path.join(old, "suoni.MDB")) as prog:
        prog.wait_main()
        check(not prog.alerts(), "opening the file in an 8-bit folder shows a message")
        check(prog.state()["rows"][4] == "From the file manager", "the list shows %s" % prog.state()["rows"])
        prog.quit("click")
    os.rename(old, folder)

    for name in ("notes.txt", "SUONI.MDB"):
        other = os.path.join(folder, name)
        with open(other, "wb") as f:
            f.write(b"SQLite format 3\0")
        before = listing(folder)
        with Launched(ctx, other) as prog:
            box = wait_until(prog.alerts, 30, what="the message about %s" % name)[0]
            labels = [n["name"] for n in find_all(box, lambda n: n["role"] == "label" and n["name"])]
            check(len(labels) == 1 and "suoni.MDB" in labels[0] and name in labels[0],
                  "the message for %s says %s" % (name, labels))
            check(prog.main_tree() is None, "the main window shows for %s" % name)
            prog.session.key("Return")
            code = prog.app.wait_exit(10)
            check(code == 2, "the program ended with %s after the message about %s" % (code, name))
        check(listing(folder) == before and listing(ctx.home) == [],
              "opening %s changed the files: %s, home %s" % (name, listing(folder), listing(ctx.home)))


def scenario_command_line(ctx):
    """--help and --version print and succeed without a display; an unknown
    argument prints the usage and fails with 2; no display, or one whose
    server is gone: one line, 1."""
    no_display = {k: v for k, v in os.environ.items()
                  if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    no_display["XDG_RUNTIME_DIR"] = os.path.join(ctx.tmp, "no-runtime")  # no wayland-0 socket either
    dead = next(n for n in range(4093, 4000, -1) if not os.path.exists("/tmp/.X11-unix/X%d" % n))
    cases = [
        # arguments, extra environment, exit status, what stdout holds, what stderr holds
        (["--help"], {}, 0, ["usage: sounds-setting", "--user-table", "--version"], []),
        (["--version"], {}, 0, ["sounds-setting 1."], []),
        (["--frobnicate"], {}, 2, [], ["--frobnicate", "usage: sounds-setting"]),
        (["a/suoni.MDB", "b/suoni.MDB"], {}, 2, [], ["usage: sounds-setting"]),
        (["-style"], {}, 2, [], ["-style", "usage: sounds-setting"]),
        (["dir/notes.txt"], {}, 2, [], ["suoni.MDB", "notes.txt"]),
        ([], {}, 1, [], ["no display"]),
        (["--user-table"], {}, 1, [], ["no display"]),
        ([], {"DISPLAY": ":%d" % dead}, 1, [], ["cannot show the window", ":%d" % dead]),
        ([], {"QT_QPA_PLATFORM": "xcb"}, 1, [], ["no display"]),
        # DISPLAY is set, but not for the platform asked for: say which.
        ([], {"QT_QPA_PLATFORM": "wayland", "DISPLAY": ":%d" % dead}, 1, [], ["no display", "'wayland'"]),
    ]
    for argv, extra, status, out_has, err_has in cases:
        res = guarded_run([ctx.binary] + argv, 30, env=dict(no_display, **extra), cwd=ctx.home,
                  stdin=subprocess.DEVNULL, capture_output=True)
        out, err = res.stdout.decode(errors="replace"), res.stderr.decode(errors="replace")
        what = " ".join(["%s=%s" % kv for kv in extra.items()] + ["sounds-setting"] + argv)
        check(res.returncode == status, "%s ended with %d, expected %d; stderr: %s"
              % (what, res.returncode, status, err.strip()))
        for text in out_has:
            check(text in out, "%s printed %r, without %r" % (what, out, text))
        for text in err_has:
            check(text in err, "%s wrote %r on stderr, without %r" % (what, err, text))
        if status == 1:
            check(out == "" and err.count("\n") == 1, "%s without a display wrote %r %r" % (what, out, err))
        check(listing(ctx.home) == [], "%s made %s" % (what, listing(ctx.home)))
    # A text that cannot be written is no success.
    for argv in (["--help"], ["--version"]):
        with open("/dev/full", "wb") as full:
            res = guarded_run([ctx.binary] + argv, 30, env=no_display, cwd=ctx.home, stdin=subprocess.DEVNULL,
                      stdout=full, stderr=subprocess.PIPE)
        err = res.stderr.decode(errors="replace")
        check(res.returncode == 1 and "cannot write" in err,
              "sounds-setting %s to a full disk ended with %d, stderr %r" % (argv[0], res.returncode, err))


def scenario_qt_texts_translated(ctx):
    """In an Italian session Qt's own texts are Italian: in the text box's
    context menu "i" picks "&Incolla" (paste), which an English menu does not
    have."""
    rows = standard_rows()
    seed_database(ctx.suoni_init, ctx.db, rows)
    italian = {"LC_ALL": "it_IT.UTF-8", "LANG": "it_IT.UTF-8", "LANGUAGE": "it"}
    with Program(ctx, italian) as prog:
        prog.wait_main()
        prog.click_main("FileName")
        prog.session.key("ctrl+a", "ctrl+c")
        prog.click_main("Descrizione")
        prog.session.key("ctrl+a")
        shown = len(prog.app.windows())
        prog.session.click(prog.main["x"] + prog.px(MAIN["Descrizione"][0]),
                           prog.main["y"] + prog.px(MAIN["Descrizione"][1]), button=3)
        prog.app.wait_windows(lambda w: len(w) > shown, 10, what="the context menu")
        prog.session.key("i")
        try:
            # Pasted over the selection, or after the text where a loaded
            # run's select-all had not taken (seen once): what is checked
            # here is that the Italian menu's "i" pastes.
            prog.wait_state(lambda st: st["descr"] in (rows[0][1], rows[0][0] + rows[0][1]),
                            "\"&Incolla\" to paste the path")
        finally:
            if len(prog.app.windows()) > shown:
                prog.session.key("Escape")
        prog.quit("click")


class Weston:
    """Weston's headless backend on a socket of its own, for the program on
    native Wayland with Qt's own window decorations. It has no seat, so no
    input: what it shows is read from its screenshots."""

    def __init__(self, workdir, width=1024, height=768):
        self.workdir = workdir
        self.runtime = os.path.join(workdir, "wl-runtime")
        os.makedirs(self.runtime, mode=0o700)
        self.socket = "wl-e2e"
        self.size = (width, height)
        self.proc = None

    def __enter__(self):
        ini = os.path.join(self.workdir, "weston.ini")
        with open(ini, "w") as f:
            # A black desktop, so windows stand out of it.
            f.write("[core]\nidle-time=0\n[shell]\npanel-position=none\n"
                    "background-color=0xff000000\nbackground-image=\nclose-animation=none\n")
        self.proc = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--use-pixman", "--socket=" + self.socket,
             "--width=%d" % self.size[0], "--height=%d" % self.size[1], "--config=" + ini,
             "--debug"],  # lets weston-screenshooter in
            env=self.env(), stdin=subprocess.DEVNULL, stdout=open(os.path.join(self.workdir, "weston.log"), "wb"),
            stderr=subprocess.STDOUT, start_new_session=True)
        wait_until(lambda: os.path.exists(os.path.join(self.runtime, self.socket)), 20, what="weston's socket")
        return self

    def __exit__(self, *exc):
        kill_group(self.proc)

    def env(self, extra=None):
        # Not the caller's desktop: its theme would draw the title, its bus be asked.
        env = env_off_desktop("DISPLAY", "QT_QPA_PLATFORM")
        env.update(XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket, LC_ALL="C.UTF-8")
        env.update(extra or {})
        return env

    def screen(self):
        """The screen's pixels as rows of (r, g, b)."""
        shots = os.path.join(self.workdir, "shots")
        os.makedirs(shots, exist_ok=True)
        for old in os.listdir(shots):
            os.unlink(os.path.join(shots, old))
        guarded_run(["weston-screenshooter"], 20, cwd=shots, env=self.env(), stdin=subprocess.DEVNULL,
            capture_output=True, check=True)
        png = [n for n in os.listdir(shots) if n.endswith(".png")]
        check(len(png) == 1, "weston-screenshooter wrote %s" % png)
        ppm = guarded_run(["/usr/bin/convert", os.path.join(shots, png[0]), "-depth", "8", "ppm:-"], 20,
                  capture_output=True, check=True).stdout
        return parse_ppm(ppm)


def lit_box(px):
    """Left, top, right, bottom of what is not black."""
    rows = [y for y, row in enumerate(px) if any(p != (0, 0, 0) for p in row)]
    if not rows:
        return None
    cols = [x for x in range(len(px[0])) if any(px[y][x] != (0, 0, 0) for y in rows)]
    return cols[0], rows[0], cols[-1], rows[-1]


def title_runs(px, box, band=28, gap=2):
    """Column runs of what is drawn on the title bar (the title's letters,
    the buttons), as (first, last) pairs, left to right."""
    left, top, right, _ = box
    grey = [[sum(px[y][x]) // 3 for x in range(left, right + 1)] for y in range(top, top + band)]
    counts = {}
    for row in grey:
        for g in row:
            counts[g] = counts.get(g, 0) + 1
    bar = max(counts, key=counts.get)
    cols = [left + i for i in range(right - left + 1) if any(abs(row[i] - bar) > 40 for row in grey[4:])]
    runs = []
    for x in cols:
        if runs and x - runs[-1][1] <= gap:
            runs[-1][1] = x
        else:
            runs.append([x, x])
    return [tuple(r) for r in runs]


def scenario_wayland_message_box_title(ctx):
    """Native Wayland with Qt's own decorations, which centre the title over
    the whole width and cut it where the buttons on the right begin: the
    message box ("error LoadSuoni", no table) is wide enough for its title
    to stay whole, so it shows centred and clear of the buttons."""
    with Weston(ctx.tmp) as weston:
        log = open(os.path.join(ctx.tmp, "app-wayland.log"), "wb")
        proc = subprocess.Popen([ctx.binary], cwd=ctx.home, env=weston.env(ctx.audio_env), stdin=subprocess.DEVNULL,
                                stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            last = {}

            def steady_box():
                # The box is drawn once two screenshots in a row agree.
                px = weston.screen()
                box = lit_box(px)
                same = box is not None and box == last.get("box")
                last.update(box=box, px=px)
                return same and box
            box = wait_until(steady_box, 30, interval=0.3, what="the message box on weston")
            check(proc.poll() is None, "the program ended: %s" % open(log.name, errors="replace").read())
            # The decoration draws minimize, maximize and close at the right
            # end, whatever the window's flags; the title is what comes before.
            runs = title_runs(last["px"], box)
            check(len(runs) >= 4, "the title bar shows %s" % runs)
            title = (runs[0][0], runs[-4][1])
            centre, box_centre = (title[0] + title[1]) / 2, (box[0] + box[2]) / 2
            check(abs(centre - box_centre) <= 3,
                  "the title spans x %d..%d, centred at %.0f, in a box %d..%d centred at %.0f: it is cut"
                  % (title[0], title[1], centre, box[0], box[2], box_centre))
        finally:
            kill_group(proc)
            log.close()


# Scenarios that need no X session.
BARE = {"command_line": scenario_command_line,
        "wayland_message_box_title": scenario_wayland_message_box_title}
SCENARIOS = {
    "menu_start": scenario_menu_start,
    "open_file": scenario_open_file,
    "command_line": scenario_command_line,
    "qt_texts_translated": scenario_qt_texts_translated,
    "wayland_message_box_title": scenario_wayland_message_box_title,
}


def prepare(ctx, args):
    """A home of the scenario's own, and the launcher to read Exec from."""
    ctx.desktop_file = args.desktop_file
    ctx.home = os.path.join(ctx.tmp, "home")
    os.makedirs(ctx.home)


def main():
    def run(name, args):
        return sounds_e2e.run_scenario(name, args, SCENARIOS, prepare=prepare, bare=BARE)

    return sounds_e2e.main(SCENARIOS, run=run, add_arguments=lambda p: p.add_argument(
        "--desktop-file", default=DEFAULT_DESKTOP_FILE, help="the launcher to take Exec from"))


if __name__ == "__main__":
    sys.exit(main())
