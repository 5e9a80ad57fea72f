#!/usr/bin/env python3
"""End-to-end scenarios of closes that come from the window manager (a task
bar's "Close", _NET_CLOSE_WINDOW) rather than from the program's buttons.

Usage: close_e2e.py --bin PATH --suoni-init PATH [SCENARIO ...]
"""

import os
import sys
import time

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sounds_e2e  # noqa: E402
from sounds_e2e import check, expect_shows_slot, open_dialog, read_database, seed_database, standard_rows  # noqa: E402
from xsession import scaled, wait_until  # noqa: E402
from Xlib import X, display, protocol  # noqa: E402 - python3-xlib, for Debian's interpreter


def wm_close(session, wid):
    """Asks the window manager to close window wid, as a task bar does; the
    window manager then sends the program WM_DELETE_WINDOW."""
    d = display.Display(session.display)
    try:
        ev = protocol.event.ClientMessage(window=wid, client_type=d.intern_atom("_NET_CLOSE_WINDOW"),
                                          data=(32, [X.CurrentTime, 2, 0, 0, 0]))
        d.screen().root.send_event(ev, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        d.sync()
    finally:
        d.close()


def stays_running(prog, seconds):
    """True if the program is still running after `seconds`, scaled to the
    machine: an ignored close has no event of its own to wait for, so the
    program gets a chance to end that grows with the machine's load."""
    deadline = time.monotonic() + scaled(seconds)
    while time.monotonic() < deadline:
        if not prog.app.running():
            return False
        time.sleep(0.1)
    return prog.app.running()


def scenario_wm_close_while_dialog_open(ctx):
    """A window-manager close of the settings window while the file dialog is
    open is ignored: the program goes on, the dialog stays, nothing is
    saved. Once the dialog is gone the same close ends the program, as
    "&Quit" does."""
    rows = standard_rows()
    seed_database(ctx.suoni_init, ctx.db, rows)
    with sounds_e2e.Program(ctx) as prog:
        prog.wait_main()
        prog.select_row(3)
        dialog = open_dialog(prog)
        wm_close(prog.session, prog.main["id"])
        check(stays_running(prog, 2.0), "a close of the disabled settings window ended the program:\n"
              + prog.app.log())
        check(prog.dialog_tree() is not None, "the dialog went away")
        s = prog.state()
        check(not s["enabled"], "the settings window was enabled while the dialog is open")
        expect_shows_slot(s, 3, rows[3])

        prog.click_dialog(dialog, "AnnullaSelectFile")
        wait_until(lambda: prog.dialog_tree() is None, 15, what="the dialog to close on \"&Cancel\"")
        prog.wait_state(lambda s: s["enabled"], "the settings window to be enabled")
        wm_close(prog.session, prog.main["id"])
        code = prog.app.wait_exit(timeout=10)
        check(code == 0, "the program ended with %s on the window manager's close" % code)
    check(read_database(ctx.db) == rows, "a close saved something")


SCENARIOS = {
    "wm_close_while_dialog_open": scenario_wm_close_while_dialog_open,
}

if __name__ == "__main__":
    sys.exit(sounds_e2e.main(SCENARIOS))
