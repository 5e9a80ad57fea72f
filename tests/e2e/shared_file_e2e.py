#!/usr/bin/env python3
"""End-to-end tests of suoni.MDB shared with another program: the built
sounds-setting binary on a real X server, and a second process that holds the
file with Python's sqlite3 at a chosen moment.

Usage: shared_file_e2e.py --bin PATH --suoni-init PATH [SCENARIO ...]
"""

import os
import subprocess
import sys

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sounds_e2e  # noqa: E402
from sounds_e2e import (Program, check, close_error_box, expect_shows_slot, read_database,  # noqa: E402
                        seed_database, standard_rows)
from xsession import E2EError, wait_process, wait_until  # noqa: E402

# Holds the file with a transaction of the given kind for a number of
# seconds, or until a line comes on its input ("release"); prints "held" once
# it holds it.
HOLDER = r"""
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=0)
db.execute(sys.argv[2])
if len(sys.argv) > 4:
    db.execute(sys.argv[4])
print("held", flush=True)
if sys.argv[3] == "release":
    sys.stdin.readline()
else:
    time.sleep(float(sys.argv[3]))
db.execute("COMMIT")
db.close()
"""


class Holder:
    """Another program holding suoni.MDB until its time is up (`seconds`), or
    without one until release()."""

    def __init__(self, db, begin, seconds=None, write=None):
        argv = [sys.executable, "-c", HOLDER, db, begin, "release" if seconds is None else str(seconds)]
        self.proc = subprocess.Popen(argv + ([write] if write else []), stdout=subprocess.PIPE,
                                     stdin=subprocess.PIPE if seconds is None else subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline().strip()
        if line != "held":
            self.proc.kill()
            raise E2EError("the other program could not take the file")

    def release(self):
        self.proc.stdin.write("release\n")
        self.proc.stdin.close()

    def wait(self, timeout=30):
        code = wait_process(self.proc, timeout, what="the other program")
        check(code == 0, "the other program ended with %s" % code)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def scenario_lock_at_start_then_save(ctx):
    """Another program holds the file for longer than the load waits: "error
    LoadSuoni" and the defaults show. The user changes slot 1 and saves once
    the file is free: slot 1 is saved, the 19 records the load never read keep
    what they held, and no message shows."""
    rows = standard_rows()
    seed_database(ctx.suoni_init, ctx.db, rows)
    # Held until the program has told of it, however long its start takes.
    with Holder(ctx.db, "BEGIN EXCLUSIVE") as holder:
        with Program(ctx) as prog:
            close_error_box(prog, "a start while the file is held")
            holder.release()
            holder.wait()
            prog.wait_main()
            s = prog.state()
            check(s["rows"] == ["Sounds %d" % k for k in range(1, 21)], "the list shows %s" % s["rows"])
            prog.select_row(0)
            prog.replace_text("Descrizione", "Kept safe")
            prog.session.key("Return")
            prog.wait_state(lambda st: st["rows"][0] == "Kept safe", "row 0 to show the edit")
            prog.click_main("RegistraButton")
            # Only the description was changed; the file and type the load never read stay.
            expected = [("Kept safe", rows[0][1], rows[0][2])] + rows[1:]
            wait_until(lambda: read_database(ctx.db)[0][0] == "Kept safe", 10, what="the saved record")
            # The save runs in the click's handler and the file shows it; the tree is
            # read from the window's thread, so only once the handler has returned or
            # put up its box.
            check(not prog.alerts(), "the save reported an error")
            now = read_database(ctx.db)
            check(now == expected, "the file holds %s" % [(k + 1, r) for k, (r, e) in enumerate(zip(now, expected))
                                                          if r != e][:5])
            prog.quit("click")
    with Program(ctx) as prog:
        prog.wait_main()
        check(not prog.alerts(), "the next start reports an error")
        expect_shows_slot(prog.select_row(1), 1, rows[1])
        prog.quit("alt+q")


def scenario_save_waits_for_a_writer(ctx):
    """Another program is writing the file when "&Save" is pressed and lets
    go after about a second: the save waits for it and lands whole, with no
    message, keeping what the other program stored in the fields the user did
    not change."""
    rows = standard_rows()
    seed_database(ctx.suoni_init, ctx.db, rows)
    with Program(ctx) as prog:
        prog.wait_main()
        prog.select_row(4)
        prog.replace_text("Descrizione", "Written after the wait")
        prog.session.key("Return")
        prog.wait_state(lambda st: st["rows"][4] == "Written after the wait", "row 4 to show the edit")
        with Holder(ctx.db, "BEGIN IMMEDIATE", 1.0,
                    write="UPDATE suoni SET FileSuono = '/theirs.wav'") as holder:
            prog.click_main("RegistraButton")
            holder.wait()
        expected = [(d, "/theirs.wav", t) for d, _, t in rows]
        expected[4] = ("Written after the wait", "/theirs.wav", rows[4][2])
        wait_until(lambda: read_database(ctx.db) == expected, 10, what="the user's edit beside the other program's")
        # The save runs in the click's handler and the file shows it; the tree is
        # read from the window's thread, so only once the handler has returned or
        # put up its box.
        check(not prog.alerts(), "the save reported an error")
        prog.quit("click")


SCENARIOS = {
    "shared_lock_at_start_then_save": scenario_lock_at_start_then_save,
    "shared_save_waits_for_a_writer": scenario_save_waits_for_a_writer,
}

if __name__ == "__main__":
    sys.exit(sounds_e2e.main(SCENARIOS))
