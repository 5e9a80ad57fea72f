#!/usr/bin/env python3
"""End-to-end accessibility tests: what a screen reader asks of the built
program through the real AT-SPI bus, and Alt keys that no control claims.

Each scenario gets its own Xvfb display, D-Bus session bus and xfwm4, as in
sounds_e2e.py. A question to the program runs in a child process with a time
limit: a program that never answers fails the test instead of hanging it.

Usage: a11y_e2e.py --bin PATH --suoni-init PATH [SCENARIO ...]
       a11y_e2e.py --ask-texts main|dialog   (a child; under Debian's python3)
       a11y_e2e.py --watch-focus SECONDS     (a child; likewise)
       a11y_e2e.py --ask-ranges              (a child; likewise)
"""

import json
import os
import select
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import sounds_e2e as se  # noqa: E402
from xsession import A11Y_PYTHON, E2EError, kill_group, run as guarded_run, scaled, wait_until  # noqa: E402

# AT-SPI's boundary codes, as pyatspi numbers them (the parent need not import it).
BOUNDARIES = {"char": 0, "word_start": 1, "word_end": 2, "sentence_start": 3, "sentence_end": 4,
              "line_start": 5, "line_end": 6}
ANSWER_LIMIT = 40  # seconds for all questions to one window, before scaling; each takes milliseconds
# Roles of a top-level window. Orca drops the events of a "frame" that is not
# the active window, so a window must hold no second one.
WINDOW_ROLES = {"frame", "dialog", "window", "alert", "file chooser"}

TEXTS = {
    "path": "/a b.wav",
    "words": "Door bell",
    "slash": "/",
    "empty": "",
    "emoji": "\U0001F514 Door \U0001F44D\U0001F3FD bell",
    "rtl": "\u05E4\u05E2\u05DE\u05D5\u05DF \u05D3\u05DC\u05EA.wav",
    "huge": ("bell " * 8000),  # 40,000 characters: too long to edit, its start is shown
}
SHOWN_LENGTH = 1000  # what a text box shows of a text too long to edit


# --- the child: asks one window's text elements every question ---------------

def walk(acc):
    """The element and all below it."""
    yield acc
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def texts(root):
    """Each element at or below root that has a text interface, with it."""
    for acc in walk(root):
        try:
            text = acc.queryText()
        except NotImplementedError:
            continue
        yield acc, text


def the_app(pyatspi):
    """The program's element on the desktop."""
    desktop = pyatspi.Registry.getDesktop(0)
    return next(a for a in (desktop.getChildAtIndex(i) for i in range(desktop.childCount))
                if a is not None and a.name == se.APP_NAME)


def out(record):
    """One JSON line, out at once."""
    print(json.dumps(record), flush=True)


def ask_texts(which):
    """Prints one JSON line per text element, then one per question and answer.
    Each line goes out at once, so a parent that stops waiting knows which
    question got no answer."""
    import pyatspi

    app = the_app(pyatspi)

    def has(acc, role, name):
        return any(a.getRoleName() == role and a.name == name for a in walk(acc))

    tops = [app.getChildAtIndex(i) for i in range(app.childCount)]
    if which == "dialog":
        top = next(t for t in tops if has(t, "push button", "Select"))
    else:
        top = next(t for t in tops if has(t, "list", "Sounds"))

    for acc, text in texts(top):
        n = text.characterCount
        full = text.getText(0, -1)
        out({"element": acc.name, "role": acc.getRoleName(), "n": n, "text": full})
        # An empty text is asked at 0 and, outside it, at 1.
        for offset in sorted({0, 1, max(n - 1, 0), n}):
            for bname, code in BOUNDARIES.items():
                for kind, ask in (("at", text.getTextAtOffset), ("before", text.getTextBeforeOffset),
                                  ("after", text.getTextAfterOffset)):
                    out({"ask": [acc.name, kind, bname, offset]})
                    try:
                        piece, start, end = ask(offset, code)
                    except Exception as e:  # noqa: BLE001 - a call that timed out: no answer
                        out({"error": str(e)})
                        return
                    out({"answer": [piece, start, end], "slice": text.getText(start, end) if start >= 0 else ""})
    out({"done": True})


INT_MAX = 2**31 - 1
# Ranges partly or wholly outside a text; Qt's bridge walked each offset of
# them, overflowing past INT_MAX, and never answered again.
OUTSIDE_RANGES = [(0, INT_MAX), (-2**31, -1), (-2**31, INT_MAX), (INT_MAX - 1, INT_MAX), (-5, 3), (3, 100)]


def ask_ranges():
    """Prints, for each text of every window of the program, the extents of
    its whole text, then of each range of OUTSIDE_RANGES (in screen and in
    window coordinates), one JSON line each, as ask_texts does."""
    import pyatspi

    app = the_app(pyatspi)

    for acc, text in texts(app):
        n = text.characterCount
        out({"element": acc.name, "n": n})
        for coords in (pyatspi.DESKTOP_COORDS, pyatspi.WINDOW_COORDS):
            for start, end in [(0, n)] + OUTSIDE_RANGES:
                out({"ask": [acc.name, "range", "%d..%d coords %d" % (start, end, coords), start]})
                try:
                    ext = text.getRangeExtents(start, end, coords)
                except Exception as e:  # noqa: BLE001 - a call that timed out: no answer
                    out({"error": str(e)})
                    return
                out({"answer": [list(ext), start, end], "slice": ""})
    out({"done": True})


def watch_focus(seconds):
    """Prints {"ready": true} once listening, then, for `seconds`, one JSON
    line per element of the program that gains the focus."""
    import pyatspi
    from gi.repository import GLib

    def on_focus(event):
        try:
            if event.detail1 == 1 and event.host_application.name == "sounds-setting":
                print(json.dumps({"role": event.source.getRoleName(), "name": event.source.name}), flush=True)
        except Exception:  # noqa: BLE001 - an element gone meanwhile
            pass

    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    GLib.timeout_add(int(seconds * 1000), pyatspi.Registry.stop)
    GLib.idle_add(lambda: print(json.dumps({"ready": True}), flush=True) and False)
    pyatspi.Registry.start()


def focus_after(prog, keys, last=None, limit=10, settle=1.0, listen=3.0):
    """The elements that gain the focus once `keys` are pressed, in order:
    read until the last of them is `last` and none follows for `settle`
    seconds, or until a hang guard of `limit` seconds (scaled) passes.
    Without `last`, what comes within `listen` seconds: for a focus that
    must not move."""
    limit = scaled(limit)
    argv = [A11Y_PYTHON, os.path.abspath(__file__), "--watch-focus", str(limit + 5)]
    child = subprocess.Popen(argv, env=prog.session.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, start_new_session=True)
    fd = child.stdout.fileno()
    pending = b""

    def lines(until):
        """The watcher's lines until the monotonic time `until` or its end."""
        nonlocal pending
        while b"\n" not in pending:
            left = until - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                return
            chunk = os.read(fd, 4096)
            if not chunk:
                return
            pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            yield json.loads(line)

    got = []
    try:
        if not any("ready" in r for r in lines(time.monotonic() + limit)):
            raise E2EError("the focus watcher did not start: %s" % child.stderr.read().decode(errors="replace"))
        prog.session.key(*keys)
        deadline = time.monotonic() + (limit if last is not None else listen)
        quiet = None  # when the last event is `last`: the end of the quiet wait after it
        while time.monotonic() < min(deadline, quiet or deadline):
            for r in lines(min(deadline, quiet or deadline)):
                if "role" in r:
                    got.append((r["role"], r["name"]))
                    quiet = time.monotonic() + settle if last is not None and got[-1] == last else None
            if child.poll() is not None and b"\n" not in pending:
                break
    finally:
        kill_group(child)
    return got


def window_texts(prog, which, mode="--ask-texts"):
    """Runs ask_texts (or ask_ranges) in a child and returns {element name:
    (record, answers)}."""
    argv = [A11Y_PYTHON, os.path.abspath(__file__), mode] + ([which] if mode == "--ask-texts" else [])
    limit = ANSWER_LIMIT
    try:
        res = guarded_run(argv, ANSWER_LIMIT, env=prog.session.env(), stdin=subprocess.DEVNULL, capture_output=True,
                          start_new_session=True)
        lines, err, finished = res.stdout, res.stderr, True
    except subprocess.TimeoutExpired as e:
        lines, err, finished, limit = e.stdout or b"", e.stderr or b"", False, e.timeout
    records = [json.loads(line) for line in lines.decode().splitlines() if line.strip()]
    asks = [r["ask"] for r in records if "ask" in r]
    unanswered = records and ("ask" in records[-1] or "error" in records[-1])
    if not finished or unanswered:
        raise E2EError("the program gave no answer to %s (text %s offset %s, %s boundary) in the %s window: %s"
                       % (asks[-1][0], asks[-1][1], asks[-1][3], asks[-1][2], which,
                          records[-1].get("error", "no reply within %.0f s" % limit))
                       if asks else "the program answered nothing within %.0f s" % limit)
    if not records or "done" not in records[-1]:
        raise E2EError("asking the %s window failed: %s" % (which, err.decode(errors="replace")[-1500:]))
    elements = {}
    current = None
    for r in records:
        if "element" in r:
            current = elements.setdefault(r["element"], (r, []))
        elif "ask" in r:
            question = r["ask"]
        elif "answer" in r:
            current[1].append((question, r["answer"], r["slice"]))
    return elements


def check_answers(record, answers, shown):
    """Every answer is a piece of the text the box shows, around the offset asked."""
    name = record["element"]
    if shown is not None:
        se.check(record["text"] == shown, "%s reads %r..., the box shows %r..."
                 % (name, record["text"][:30], shown[:30]))
    n = record["n"]
    at = {}
    for (_, kind, bname, offset), (piece, start, end), piece_again in answers:
        where = "%s: text %s offset %d, %s boundary" % (name, kind, offset, bname)
        if not 0 <= offset <= n:
            se.check(piece == "", "%s, outside the text, answers %r" % (where, piece))
            continue
        se.check(0 <= start <= end <= n, "%s answers [%d, %d) of %d" % (where, start, end, n))
        se.check(piece == piece_again, "%s answers %r, which is not the text at [%d, %d) %r"
                 % (where, piece, start, end, piece_again))
        if kind == "at":
            at[(bname, offset)] = (start, end)
            if n == 0:
                se.check((start, end) == (0, 0), "%s: an empty text answers [%d, %d)" % (where, start, end))
            elif bname.startswith("line"):
                se.check((start, end) == (0, n), "%s: a line is the whole text, not [%d, %d)" % (where, start, end))
            elif offset < n:
                se.check(start <= offset < end, "%s answers [%d, %d) around it" % (where, start, end))
            else:
                se.check(end == n and (start == n) == (bname == "char"),
                         "%s at the end answers [%d, %d)" % (where, start, end))
    for (_, kind, bname, offset), (piece, start, end), _ in answers:
        if kind != "at" and (bname, offset) in at:
            s, e = at[(bname, offset)]
            good = end <= s if kind == "before" else start >= e
            se.check(good, "%s: text %s offset %d, %s boundary, answers [%d, %d) against [%d, %d) at it"
                     % (name, kind, offset, bname, start, end, s, e))


def shown_part(text):
    return text[:SHOWN_LENGTH] if len(text) > 32767 else text


# --- scenarios ---------------------------------------------------------------

def scenario_text_boundaries(ctx):
    """Every boundary at offsets 0, 1, length-1 and length, for each text, in
    both text boxes of the main window and in the dialog's name box: each
    question is answered, with a piece of the text that the box shows. The
    texts split into parts that run side by side."""
    rows = se.standard_rows()
    names = list(TEXTS)
    for i, key in enumerate(names):
        rows[i] = (TEXTS[key], TEXTS[key], 0)
    se.seed_database(ctx.suoni_init, ctx.db, rows)
    with se.Program(ctx) as prog:
        prog.wait_main()
        for i, key in enumerate(names):
            if not ctx.mine(i):
                continue
            prog.select_row(i)
            prog.wait_state(lambda s: s["file"] is not None and s["descr"] is not None, "row %d to show" % i)
            shown = shown_part(TEXTS[key])
            boxes = window_texts(prog, "main")
            se.check(set(boxes) == {"Description", "File"},
                     "with %s the main window's texts are %s" % (key, sorted(boxes)))
            for record, answers in boxes.values():
                check_answers(record, answers, shown)
            dialog = se.open_dialog(prog)
            boxes = window_texts(prog, "dialog")
            # The drive list's text is its chosen drive, whatever the machine's.
            se.check(set(boxes) == {"File name", "Drive"}, "with %s the dialog's texts are %s" % (key, sorted(boxes)))
            check_answers(*boxes["File name"], shown)
            check_answers(*boxes["Drive"], None)
            se.check(boxes["Drive"][0]["text"] != "", "the drive list reads no drive")
            prog.session.activate(dialog["id"])
            prog.session.key("alt+c")
            wait_until(lambda: prog.dialog_tree() is None, 15, what="the dialog to close on \"&Cancel\"")
            prog.wait_state(lambda s: s["enabled"], "the main window to be enabled again")
        prog.quit("click")


def scenario_range_extents(ctx):
    """The extents of a range partly or wholly outside a text come at once,
    in every text of both windows: a range beyond the text measures as its
    part inside it, a range wholly outside as nothing; the window answers on."""
    rows = se.standard_rows()
    rows[0] = ("Door bell", "/a b.wav", 0)
    se.seed_database(ctx.suoni_init, ctx.db, rows)
    with se.Program(ctx) as prog:
        prog.wait_main()
        prog.select_row(0)
        se.open_dialog(prog)  # the dialog's name box and drive list, too
        texts = window_texts(prog, "program's", "--ask-ranges")
        se.check({"Description", "File", "File name", "Drive"} <= set(texts), "the texts asked: %s" % sorted(texts))
        for name, (record, answers) in texts.items():
            n = record["n"]
            se.check(n > 0, "%s reads an empty text" % name)
            whole = {}
            for (_, _, what, _), (rect, start, end), _ in answers:
                coords = what.split()[-1]
                end = n if end == -1 else end  # -1: the text's end
                if (start, end) == (0, n):
                    whole[coords] = rect
                    # The drive list's text has no extents of its own.
                    se.check(name == "Drive" or (rect[2] > 0 and rect[3] > 0),
                             "%s: its whole text measures %s" % (name, rect))
                elif end >= n and start <= 0:
                    se.check(rect == whole[coords], "%s: %s measures %s, its whole text %s" % (name, what, rect, whole[coords]))
                elif start >= n or end < 0:
                    se.check(rect[2] <= 0 or rect[3] <= 0, "%s: %s, outside the text, measures %s" % (name, what, rect))
                else:
                    se.check(name == "Drive" or (rect[2] > 0 and rect[3] > 0), "%s: %s measures %s" % (name, what, rect))
        prog.session.key("alt+c")
        wait_until(lambda: prog.dialog_tree() is None, 10, what="the dialog to close on \"&Cancel\"")
        prog.wait_state(lambda s: s["enabled"], "the main window to be enabled again")
        prog.quit("click")


def window_elements(top):
    return se.find_all(top, lambda n: n["role"] in WINDOW_ROLES)


def scenario_dialog_tree(ctx):
    """Each window, the message box too, is one window element; the dialog's
    controls have names of their own and their roles."""
    se.seed_database(ctx.suoni_init, ctx.db, se.standard_rows())
    with se.Program(ctx) as prog:
        prog.wait_main()
        main = prog.main_tree()
        se.check([n["role"] for n in window_elements(main)] == ["frame"],
                 "the main window holds the window elements %s" % [(n["role"], n["name"]) for n in window_elements(main)])
        prog.select_row(2)
        se.open_dialog(prog)
        tree = prog.dialog_tree()
        se.check([n is tree for n in window_elements(tree)] == [True] and tree["role"] == "dialog",
                 "the dialog holds the window elements %s" % [(n["role"], n["name"]) for n in window_elements(tree)])
        want = [("panel", "Select File"), ("text", "File name"), ("list", "Files"), ("push button", "Select"),
                ("push button", "Cancel"), ("tree", "Directories"), ("combo box", "Drive")]
        for role, name in want:
            hits = se.find_all(tree, lambda n: n["name"] == name and n["role"] != "label")
            se.check([n["role"] for n in hits] == [role], "the dialog's %r reads as %s" % (name, [n["role"] for n in hits]))
        # The grey panel that fills the dialog: a panel with the frame in it.
        se.check(len(tree["children"]) == 1 and tree["children"][0]["role"] == "panel",
                 "the dialog's panel reads as %s" % [c["role"] for c in tree["children"]])
        combo = se.find(tree, lambda n: n["role"] == "combo box")
        se.check(combo["name"] != "/", "the drive list is named by its value")
        prog.session.key("alt+c")
        wait_until(lambda: prog.dialog_tree() is None, 15, what="the dialog to close")
        prog.wait_state(lambda s: s["enabled"], "the main window to be enabled again")
        # A message box: "&Save" without the file.
        os.remove(ctx.db)
        prog.click_main("RegistraButton")
        box = wait_until(prog.alerts, 10, what="the box after \"&Save\"")[0]
        se.check([n["role"] for n in window_elements(box)] == ["alert"],
                 "the message box holds the window elements %s" % [(n["role"], n["name"]) for n in window_elements(box)])
        prog.session.key("Return")
        wait_until(lambda: not prog.alerts(), 10, what="the box to close")
        prog.quit("click")


def focused(tree):
    node = se.find(tree or {}, lambda n: "focused" in n["states"])
    return node and (node["role"], node["name"], tuple(node.get("extents", ())))


def keys_taken(prog, tree, what):
    """A sync point for a check that keys did nothing: Tab moves the focus on,
    and the window takes it only after the keys pressed before it."""
    before = focused(tree())
    prog.session.key("Tab")
    wait_until(lambda: focused(tree()) not in (None, before), 10, what="Tab after %s to move the focus" % what)


def scenario_alt_letters(ctx):
    """Alt with each letter that no control claims, in each text box with all
    of its text selected: nothing typed, nothing stored, no dialog opened;
    the access keys still act. A case for each text box (the main window's
    two, the file dialog's name box), each on a program of its own."""
    rows = se.standard_rows()
    se.seed_database(ctx.suoni_init, ctx.db, rows)
    in_box = [lambda prog, expected, box=box: alt_letters_in_main_window(prog, expected, box)
              for box in ("Descrizione", "FileName")]
    for case in ctx.cases(in_box + [alt_letters_in_dialog]):
        with se.Program(ctx) as prog:
            prog.wait_main()
            expected = prog.select_row(3)
            case(prog, expected)
            prog.click_main("RegistraButton")
            wait_until(lambda: se.read_database(ctx.db) == rows, 10, what="the save of the unchanged slots")
            prog.quit("alt+q")
        se.check(se.read_database(ctx.db) == rows, "the saved slots changed")


def alt_letters_in_main_window(prog, expected, box):
    main_free = ["alt+%s" % c for c in "abcdefghijklmnoprtuvwxyz"]   # "&Quit", "&Save"
    prog.click_main(box)
    prog.session.key("ctrl+a")
    prog.session.key(*main_free)
    prog.session.key("alt+shift+x", "alt+1")
    keys_taken(prog, prog.main_tree, "the Alt keys in %s" % box)
    s = prog.state()
    se.check(s == expected, "Alt keys in %s changed the window: %s, was %s" % (box, s, expected))
    se.check(prog.dialog_tree() is None and not prog.alerts(), "Alt keys in %s opened a window" % box)


def alt_letters_in_dialog(prog, expected):
    dialog_free = ["alt+%s" % c for c in "abdefghijklmnopqrtuvwxyz"]  # "&Select", "&Cancel"
    dialog = se.open_dialog(prog)
    prog.session.activate(dialog["id"])
    prog.session.key("Tab", "Tab", "Tab")  # File1, "&Select", "&Cancel", the name box
    name_before = se.dialog_state(prog)["name"]
    prog.session.key("ctrl+a", *dialog_free)
    keys_taken(prog, prog.dialog_tree, "the Alt keys in the name box")
    se.check(se.dialog_state(prog)["name"] == name_before,
             "Alt keys in the name box made it %r" % se.dialog_state(prog)["name"])
    prog.session.key("alt+c")
    wait_until(lambda: prog.dialog_tree() is None, 15, what="the dialog to close on \"&Cancel\"")
    s = prog.wait_state(lambda s: s["enabled"], "the main window to be enabled again")
    se.check(s == expected, "the window shows %s after the dialog, was %s" % (s, expected))


def scenario_focus_events(ctx):
    """What a screen reader hears of the focus: after a message box closes,
    the button that had the focus; on entering the directory list, its open
    directory, not a bare tree."""
    sounds = se.make_tree(ctx.tmp)
    rows = se.standard_rows()
    rows[0] = ("Door", os.path.join(sounds, "top.wav"), 0)
    se.seed_database(ctx.suoni_init, ctx.db, rows)
    with se.Program(ctx) as prog:
        prog.wait_main()
        prog.select_row(0)
        prog.click_main("RegistraButton")  # the focus goes to "&Save"; the file is there: no box
        # A question the window's thread answers after the click it had
        # before: the click's save is done before the file goes. A save
        # that came after would open its box, and the "space" below would
        # close that box instead of opening one.
        prog.state()
        os.remove(ctx.db)
        got = focus_after(prog, ["space"], ("push button", "OK"))
        se.check(got and got[-1] == ("push button", "OK"), "the message box's focus went to %s" % got)
        got = focus_after(prog, ["Return"], ("push button", "Save"))
        se.check(got and got[-1] == ("push button", "Save"), "after the message box the focus went to %s" % got)
        prog.wait_state(lambda s: True, "the main window")
        se.open_dialog(prog)
        # The file list's predecessor: the directory list.
        got = focus_after(prog, ["shift+Tab"], ("table cell", "sounds"))
        se.check(got and got[-1] == ("table cell", "sounds"),
                 "entering the directory list, the focus went to %s" % got)
        prog.session.key("alt+c")
        wait_until(lambda: prog.dialog_tree() is None, 15, what="the dialog to close")
        prog.quit("click")


SCENARIOS = {
    "text_boundaries": scenario_text_boundaries,
    "dialog_tree": scenario_dialog_tree,
    "alt_letters": scenario_alt_letters,
    "focus_events": scenario_focus_events,
    "range_extents": scenario_range_extents,
}


if __name__ == "__main__":
    sys.exit(se.main(SCENARIOS, children={"--ask-texts": ask_texts, "--ask-ranges": ask_ranges,
                                          "--watch-focus": lambda s: watch_focus(float(s))}))
