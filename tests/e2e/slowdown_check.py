"""The factor every hang guard of the harness scales by, as read from
SOUNDS_TEST_SLOWDOWN: a number of at least 1 is the factor; anything else
stops the run with the reason, never a guard that waits for ever."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PROBE = ("import sys; sys.path.insert(0, %r); import xsession; d = xsession.Deadline(2); "
         "print(xsession.slowdown(), d.limit)" % HERE)


def read(value):
    env = dict(os.environ, SOUNDS_TEST_SLOWDOWN=value)
    return subprocess.run([sys.executable, "-B", "-c", PROBE], env=env, capture_output=True,
                          text=True, timeout=60)


def main():
    failures = []
    for value, factor in (("1", 1.0), ("2.5", 2.5), (" 5 ", 5.0), ("100", 100.0)):
        r = read(value)
        if r.returncode != 0 or r.stdout.split() != [str(factor), str(2 * factor)]:
            failures.append("%r: exit %d, %r %r" % (value, r.returncode, r.stdout, r.stderr))
    for value in ("0", "-1", "0.5", "abc", "2x", "nan", "inf", "-inf", "1e400"):
        r = read(value)
        if r.returncode == 0 or "expected a number of at least 1" not in r.stderr:
            failures.append("%r was taken: exit %d, %r" % (value, r.returncode, r.stdout))
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
