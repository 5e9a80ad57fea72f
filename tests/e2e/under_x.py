#!/usr/bin/env python3
"""Runs one command on a private X display with a window manager, for the
cases that need what the offscreen platform lacks (the X primary selection).

usage: under_x.py COMMAND [ARG...]; exits with the command's status.
"""

import subprocess
import sys

from xsession import XSession, make_workdir, remove_workdir, run as guarded_run

COMMAND_TIMEOUT = 120  # a hang guard, before scaling: the cases take seconds


def main():
    argv = sys.argv[1:]
    if not argv:
        sys.exit(__doc__)
    workdir = make_workdir("sounds-under-x-")
    try:
        with XSession(workdir) as session:
            try:
                return guarded_run(argv, COMMAND_TIMEOUT, env=session.env(), stdin=subprocess.DEVNULL).returncode
            except subprocess.TimeoutExpired as e:
                print("%s did not finish within %.0f s" % (argv[0], e.timeout), file=sys.stderr)
                return 1
    finally:
        remove_workdir(workdir)


if __name__ == "__main__":
    sys.exit(main())
