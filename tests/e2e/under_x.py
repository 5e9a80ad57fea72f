#!/usr/bin/env python3
"""Runs one command on a private X display with a window manager, for the
cases that need what the offscreen platform lacks (the X primary selection).

usage: under_x.py COMMAND [ARG...]; exits with the command's status.
"""

import subprocess
import sys

from xsession import XSession, make_workdir, remove_workdir, scaled

COMMAND_TIMEOUT = scaled(120)  # a hang guard: the cases take seconds


def main():
    argv = sys.argv[1:]
    if not argv:
        sys.exit(__doc__)
    workdir = make_workdir("sounds-under-x-")
    try:
        with XSession(workdir) as session:
            try:
                return subprocess.run(argv, env=session.env(), stdin=subprocess.DEVNULL,
                                      timeout=COMMAND_TIMEOUT).returncode
            except subprocess.TimeoutExpired:
                print("%s did not finish within %.0f s" % (argv[0], COMMAND_TIMEOUT), file=sys.stderr)
                return 1
    finally:
        remove_workdir(workdir)


if __name__ == "__main__":
    sys.exit(main())
