#!/usr/bin/env python3
"""End-to-end tests of where a screen reader finds the focus: a list refilled
by Enter in the description takes neither the focus events nor the focused
state while the keyboard focus stays in the description.

Usage: focus_e2e.py --bin PATH --suoni-init PATH [SCENARIO ...]
"""

import os
import sys

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import a11y_e2e  # noqa: E402
import sounds_e2e as se  # noqa: E402


def focused(prog):
    """(role, name) of each element of the main window that says it has the focus."""
    tree = prog.main_tree()
    se.check(tree is not None, "the main window is not showing")
    return [(n["role"], n["name"]) for n in se.find_all(tree, lambda n: "focused" in n["states"])]


def scenario_after_a_refill(ctx):
    """Enter in the description refills the list and sets its row; typing
    goes on in the description: only the description has the focus, before
    and after, in the events and in the states."""
    se.seed_database(ctx.suoni_init, ctx.db, [("Door bell", " ", 0), ("Alarm", " ", 0), ("Tune", " ", 1)])
    with se.Program(ctx) as prog:
        prog.wait_main()
        prog.select_row(1)
        prog.click_main("Descrizione")
        before = focused(prog)
        se.check([r for r, _ in before] == ["text"], "before the refill the focus is on %s" % before)
        got = a11y_e2e.focus_after(prog, ["Return"])
        se.check(not [g for g in got if g[0] in ("list", "list item")],
                 "the refill gave the list the focus: %s" % got)
        se.check(prog.state()["row"] == 1, "the refill lost the row")
        after = focused(prog)
        se.check(after == before, "after the refill the focus is on %s, not %s" % (after, before))
        got = a11y_e2e.focus_after(prog, ["x"])
        se.check(not [g for g in got if g[0] in ("list", "list item")], "typing gave the list the focus: %s" % got)
        # With the focus, the list's row has it too (its text is the
        # description typed meanwhile).
        prog.click_main("FileName")
        prog.session.key("Tab")
        se.wait_until(lambda: [r for r, _ in focused(prog)] == ["list", "list item"], 5,
                      what="the list and its row to have the focus")
        prog.quit("click")


SCENARIOS = {
    "after_a_refill": scenario_after_a_refill,
}


if __name__ == "__main__":
    sys.exit(se.main(SCENARIOS))
