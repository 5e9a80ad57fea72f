#!/usr/bin/env python3
"""End-to-end scenario of a table of the older tools (a Jet file) on the real
binary: it loads, "&Save" asks before converting it, "&Yes" converts and
saves, and the next start shows the edit and the other 19 slots.

Usage: jet_e2e.py --bin PATH --suoni-init PATH [SCENARIO ...]
"""

import os
import shutil
import sys

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sounds_e2e  # noqa: E402
from sounds_e2e import (TITLE, Program, check, edit_slot, expect_shows_slot, file_bytes, find_all,  # noqa: E402
                        read_database)
from xsession import wait_until  # noqa: E402

# The fixtures of the C++ suites, inside the source tree: a checkout
# anywhere has them.
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "jet")

NAMES = ["Campanello", "Allarme incendio", "Sirena", "Avviso", "Porta aperta", "Intrusione", "Guasto",
         "Fine turno", "Inizio turno", "Chiamata", "Evacuazione", "Test", "Mancanza rete", "Batteria scarica",
         "Temperatura alta", "Pressione", "Livello", "Ronda", "Emergenza", "Cessato allarme"]


def plain_rows():
    """The 20 records of the fixture `plain`, as its README lists them."""
    rows = []
    for k, name in enumerate(NAMES, 1):
        if k % 2:
            rows.append((name, "C:\\Suoni\\%s.wav" % name.lower().replace(" ", "_"), 0))
        else:
            rows.append((name, "C:\\Suoni\\midi\\brano%d.mid" % k, 1))
    return rows


def scenario_jet_save_yes_restart(ctx):
    """A Jet 4 suoni.MDB shows its 20 slots without a message; an edit, then
    "&Save": a question box with "Yes" and "No" says what the conversion does;
    "&Yes" makes suoni.MDB a table of ours holding the edit and the other 19
    records, the original's bytes kept as suoni.MDB.jet; the next start shows
    them all."""
    shutil.copyfile(os.path.join(FIXTURES, "plain-V2003.mdb"), ctx.db)
    original = file_bytes(ctx.db)
    rows = plain_rows()
    edit = (2, "Sirena nuova", "/srv/suoni/sirena.wav", "Sequencer")  # slot 3, was Wave
    with Program(ctx) as prog:
        prog.wait_main()
        check(not prog.alerts(), "a message at the load of the Jet table")
        s = prog.state()
        check(s["rows"] == [r[0] for r in rows], "the list shows %s" % s["rows"])
        expect_shows_slot(s, 0, rows[0])
        row, d, p, opt = edit
        edit_slot(prog, row, d, p, opt)
        prog.click_main("RegistraButton")
        box = wait_until(prog.alerts, 10, what="the question of \"&Save\"")[0]
        check(box["name"] == TITLE, "the question is titled %r" % box["name"])
        labels = " ".join(n["name"] for n in find_all(box, lambda n: n["role"] == "label" and n["name"]))
        check("older Jet format" in labels and "suoni.MDB.jet" in labels, "the question says %r" % labels)
        buttons = sorted(n["name"] for n in find_all(box, lambda n: n["role"] == "push button"))
        check(buttons == ["No", "Yes"], "the question has the buttons %s" % buttons)
        check(file_bytes(ctx.db) == original, "something was written before the answer")
        prog.session.key("alt+y")
        wait_until(lambda: not prog.alerts(), 10, what="the question to close")
        expected = list(rows)
        expected[row] = (d, p, 1)
        kept = ctx.db + ".jet"
        wait_until(lambda: os.path.exists(kept) and read_database(ctx.db) == expected, 10,
                   what="the converted and saved table")
        check(file_bytes(kept) == original, "suoni.MDB.jet is not the original's bytes")
        check(not prog.alerts(), "a message after the conversion")
        prog.quit("click")
    with Program(ctx) as prog:
        prog.wait_main()
        check(not prog.alerts(), "a message at the load of the converted table")
        s = prog.state()
        check(s["rows"] == [r[0] for r in expected], "the list shows %s" % s["rows"])
        expect_shows_slot(prog.select_row(row), row, expected[row])
        expect_shows_slot(prog.select_row(19), 19, expected[19])
        prog.quit("alt+q")
    check(read_database(ctx.db) == expected, "the table changed without \"&Save\"")


SCENARIOS = {
    "jet_save_yes_restart": scenario_jet_save_yes_restart,
}

if __name__ == "__main__":
    sys.exit(sounds_e2e.main(SCENARIOS))
