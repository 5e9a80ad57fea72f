#!/usr/bin/env python3
"""End-to-end tests of a save beside other writers of suoni.MDB, on the built
sounds-setting binary: two copies of the program on one file (each on an X
server of its own, so their windows are told apart), and a field the load
could not read. The file is read with Python's sqlite3 after each step.

Usage: merge_e2e.py --bin PATH --suoni-init PATH [SCENARIO ...]
"""

import copy
import os
import sqlite3
import sys

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sounds_e2e  # noqa: E402
from sounds_e2e import (Program, check, close_error_box, read_database, seed_database,  # noqa: E402
                        standard_rows)
from xsession import XSession, wait_until  # noqa: E402

KEPT = "keep what another program stored since the load"


def edit_and_save(prog, row, text):
    prog.select_row(row)
    prog.replace_text("Descrizione", text)
    prog.session.key("Return")
    prog.wait_state(lambda st: st["rows"][row] == text, "row %d to show the edit" % row)
    prog.click_main("RegistraButton")


def scenario_merge_two_copies(ctx):
    """Copies A and B load the same table. B changes slot 3 and saves; A
    changes slot 5 and saves: both edits are in the file, and A tells on
    standard error that slot 3 keeps what another program stored."""
    rows = standard_rows()
    seed_database(ctx.suoni_init, ctx.db, rows)
    with Program(ctx) as a:
        a.wait_main()
        second = os.path.join(ctx.tmp, "second")
        os.makedirs(second)
        with XSession(second) as session_b:
            ctx_b = copy.copy(ctx)
            ctx_b.session = session_b
            with Program(ctx_b) as b:
                b.wait_main()
                edit_and_save(b, 2, "B's slot 3")
                wait_until(lambda: read_database(ctx.db)[2][0] == "B's slot 3", 10, what="B's save")
                b.quit("click")
        edit_and_save(a, 4, "A's slot 5")
        wait_until(lambda: read_database(ctx.db)[4][0] == "A's slot 5", 10, what="A's save")
        # The save runs in the click's handler and the file shows it; the tree is
        # read from the window's thread, so only once the handler has returned or
        # put up its box.
        check(not a.alerts(), "A's save reported an error")
        expected = list(rows)
        expected[2] = ("B's slot 3",) + rows[2][1:]
        expected[4] = ("A's slot 5",) + rows[4][1:]
        now = read_database(ctx.db)
        check(now == expected, "the file holds %s" % [(k + 1, r) for k, (r, e) in enumerate(zip(now, expected))
                                                      if r != e][:5])
        wait_until(lambda: "sounds-setting: slot 3 keeps what another program stored since the load" in a.app.log(),
                   10, what="the line that names slot 3")
        a.quit("click")


def scenario_merge_field_not_read(ctx):
    """Record 2's file is bytes and record 4's type the text 'abc': the load
    says "error LoadSuoni". The user changes slot 1 and saves: the two fields
    that could not be read keep what they hold, storage class and all."""
    rows = standard_rows()
    seed_database(ctx.suoni_init, ctx.db, rows)
    db = sqlite3.connect(ctx.db)
    db.execute("UPDATE suoni SET FileSuono = ? WHERE rowid = 2", (b"/snd/blob8.wav",))
    db.execute("UPDATE suoni SET TipoSuono = 'abc' WHERE rowid = 4")
    db.commit()
    db.close()
    with Program(ctx) as prog:
        close_error_box(prog, "a load that could not read two fields")
        prog.wait_main()
        edit_and_save(prog, 0, "Edited 1")
        wait_until(lambda: read_database(ctx.db)[0][0] == "Edited 1", 10, what="the saved record")
        # The save runs in the click's handler and the file shows it; the tree is
        # read from the window's thread, so only once the handler has returned or
        # put up its box.
        check(not prog.alerts(), "the save reported an error")
        now = read_database(ctx.db, raw=True)
        check(now[1][1] == b"/snd/blob8.wav", "record 2's file is %r" % (now[1][1],))
        check(now[3][2] == b"abc", "record 4's type is %r" % (now[3][2],))
        db = sqlite3.connect("file:%s?mode=ro" % ctx.db, uri=True)
        kinds = db.execute("SELECT typeof(FileSuono) FROM suoni WHERE rowid = 2").fetchone()[0]
        db.close()
        check(kinds == "blob", "record 2's file is stored as %s" % kinds)
        check(KEPT not in prog.app.log(), "fields never read were named as another program's")
        prog.quit("click")


def start_without_stderr(app):
    """Starts the program as a launcher that closed its standard error would."""
    import subprocess
    log = open(app.log_path, "ab")
    app.proc = subprocess.Popen([app.binary], cwd=app.cwd, env=app.session.env(app.extra_env),
                                stdin=subprocess.DEVNULL, stdout=log, start_new_session=True,
                                preexec_fn=lambda: os.close(2))
    log.close()


def scenario_merge_stderr_closed(ctx):
    """Started with standard error closed, the program's line about slots kept
    from another program goes nowhere: the window goes on working, a second
    save lands and "&Quit" ends it."""
    rows = standard_rows()
    seed_database(ctx.suoni_init, ctx.db, rows)
    prog = Program(ctx)
    start_without_stderr(prog.app)
    try:
        prog.wait_main()
        db = sqlite3.connect(ctx.db)
        db.execute("UPDATE suoni SET DescrSuono = 'theirs 3' WHERE rowid = 3")
        db.commit()
        db.close()
        edit_and_save(prog, 4, "Mine 5")
        wait_until(lambda: read_database(ctx.db)[4][0] == "Mine 5", 10, what="the first save")
        edit_and_save(prog, 5, "Mine 6")
        wait_until(lambda: read_database(ctx.db)[5][0] == "Mine 6", 10, what="the second save")
        check(not prog.alerts(), "a save reported an error")
        now = read_database(ctx.db)
        check(now[2][0] == "theirs 3", "record 3 holds %r" % (now[2][0],))
        prog.quit("click")
    finally:
        prog.app.stop()


SCENARIOS = {
    "merge_two_copies": scenario_merge_two_copies,
    "merge_field_not_read": scenario_merge_field_not_read,
    "merge_stderr_closed": scenario_merge_stderr_closed,
}

if __name__ == "__main__":
    sys.exit(sounds_e2e.main(SCENARIOS))
