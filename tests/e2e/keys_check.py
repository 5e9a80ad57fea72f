"""A key the harness presses arrives once, even when xdotool is held between
the key's press and its release for longer than an X server's autorepeat
delay, as it can be on a loaded machine: the server would otherwise repeat
the key until the release came."""
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import xsession  # noqa: E402
from Xlib import X, display  # noqa: E402 - python3-xlib, for Debian's interpreter


def main():
    with tempfile.TemporaryDirectory() as work, xsession.XSession(work) as x:
        d = display.Display(x.display)
        screen = d.screen()
        win = screen.root.create_window(0, 0, 300, 200, 0, screen.root_depth,
                                        event_mask=X.KeyPressMask | X.KeyReleaseMask | X.FocusChangeMask)
        win.set_wm_name("keys")
        win.map()
        d.sync()
        x.tool(["xdotool", "windowactivate", "--sync", str(win.id)])
        x.tool(["xdotool", "keydown", "a"])
        # The stall: longer than any repeat delay a server starts with (660 ms).
        time.sleep(1.5)
        x.tool(["xdotool", "keyup", "a"])
        events = []

        def released():
            while d.pending_events():
                e = d.next_event()
                if e.type in (X.KeyPress, X.KeyRelease):
                    events.append(e.type)
            return X.KeyRelease in events
        xsession.wait_until(released, 10, what="the key's release")
        presses = events.count(X.KeyPress)
        if presses != 1:
            print("FAIL one key held 1.5 s arrived as %d presses" % presses)
            return 1
        print("PASS a key held 1.5 s arrived once")
        return 0


if __name__ == "__main__":
    sys.exit(main())
