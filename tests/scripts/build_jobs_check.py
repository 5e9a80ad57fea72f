"""scripts/build-jobs.sh: one compile job per core, no more than the memory
left holds at 0.75 GiB a job, at least one; the memory is the system's or
a control group's left under its limit, whichever is less."""
import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "build-jobs.sh")
GIB = 1024 ** 3
JOB = 0.75 * GIB

# (what, files under the fake root, jobs that fit in memory or None for no bound)
CASES = [
    ("no file to read", {}, None),
    ("2 GiB available", {"proc/meminfo": "MemTotal: 9 kB\nMemAvailable: %d kB\n" % (2 * GIB // 1024)}, 2),
    ("less than one job", {"proc/meminfo": "MemAvailable: 102400 kB\n"}, 1),
    ("cgroup v2 limit under the system's",
     {"proc/meminfo": "MemAvailable: %d kB\n" % (100 * GIB // 1024),
      "sys/fs/cgroup/memory.max": "%d\n" % (3 * GIB), "sys/fs/cgroup/memory.current": "%d\n" % int(JOB)}, 3),
    ("cgroup v2 without a limit",
     {"proc/meminfo": "MemAvailable: %d kB\n" % (3 * GIB // 1024),
      "sys/fs/cgroup/memory.max": "max\n", "sys/fs/cgroup/memory.current": "1000\n"}, 4),
    ("cgroup v2 over its limit",
     {"proc/meminfo": "MemAvailable: %d kB\n" % (100 * GIB // 1024),
      "sys/fs/cgroup/memory.max": "%d\n" % GIB, "sys/fs/cgroup/memory.current": "%d\n" % (2 * GIB)}, 1),
    ("cgroup v1 limit, no meminfo",
     {"sys/fs/cgroup/memory/memory.limit_in_bytes": "%d\n" % (3 * GIB // 2),
      "sys/fs/cgroup/memory/memory.usage_in_bytes": "0\n"}, 2),
    ("the process's own v2 group, under an unlimited root",
     {"proc/meminfo": "MemAvailable: %d kB\n" % (100 * GIB // 1024),
      "proc/self/cgroup": "0::/user/job\n",
      "sys/fs/cgroup/memory.max": "max\n", "sys/fs/cgroup/memory.current": "5\n",
      "sys/fs/cgroup/user/job/memory.max": "%d\n" % (3 * GIB), "sys/fs/cgroup/user/job/memory.current": "0\n"}, 4),
    ("a v1 limit on the group above the process's",
     {"proc/meminfo": "MemAvailable: %d kB\n" % (100 * GIB // 1024),
      "proc/self/cgroup": "5:cpu,cpuacct:/x\n4:memory:/box/run\n0::/\n",
      "sys/fs/cgroup/memory/box/memory.limit_in_bytes": "%d\n" % (3 * GIB // 2),
      "sys/fs/cgroup/memory/box/memory.usage_in_bytes": "0\n",
      "sys/fs/cgroup/memory/box/run/memory.limit_in_bytes": "9223372036854771712\n",
      "sys/fs/cgroup/memory/box/run/memory.usage_in_bytes": "0\n"}, 2),
    ("cgroup v1 without a limit",
     {"proc/meminfo": "MemAvailable: %d kB\n" % (3 * GIB // 1024),
      "sys/fs/cgroup/memory/memory.limit_in_bytes": "9223372036854771712\n",
      "sys/fs/cgroup/memory/memory.usage_in_bytes": "5\n"}, 4),
]


def main():
    cores = os.cpu_count() if not hasattr(os, "sched_getaffinity") else len(os.sched_getaffinity(0))
    failures = 0
    for what, files, fit in CASES:
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            r = subprocess.run(["bash", SCRIPT], env=dict(os.environ, BUILD_JOBS_ROOT=root),
                               capture_output=True, text=True, timeout=60)
        want = cores if fit is None else min(cores, fit)
        ok = r.returncode == 0 and r.stdout == "%d\n" % want and not r.stderr
        failures += not ok
        print("%s %s: %r (expected %d) %s" % ("PASS" if ok else "FAIL", what, r.stdout, want, r.stderr.strip()))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
