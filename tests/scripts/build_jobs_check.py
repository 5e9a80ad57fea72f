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
    # The usage counts the page cache the kernel drops before it kills: a
    # build's own object files fill a limited group with it.
    ("cgroup v1 usage that is mostly page cache",
     {"proc/self/cgroup": "4:memory:/box\n",
      "sys/fs/cgroup/memory/box/memory.limit_in_bytes": "%d\n" % (3 * GIB),
      "sys/fs/cgroup/memory/box/memory.usage_in_bytes": "%d\n" % (3 * GIB - 4096),
      "sys/fs/cgroup/memory/box/memory.stat": "cache %d\ninactive_file 7\ntotal_inactive_file %d\n"
                                              % (3 * GIB - 8192, 9 * GIB // 4)}, 3),
    ("cgroup v2 usage that is mostly page cache",
     {"proc/self/cgroup": "0::/job\n",
      "sys/fs/cgroup/job/memory.max": "%d\n" % (3 * GIB), "sys/fs/cgroup/job/memory.current": "%d\n" % (3 * GIB),
      "sys/fs/cgroup/job/memory.stat": "anon 5\nactive_file 9\ninactive_file %d\n" % (3 * GIB // 2)}, 2),
    ("page cache larger than the usage read before it",
     {"proc/self/cgroup": "0::/job\n",
      "sys/fs/cgroup/job/memory.max": "%d\n" % (2 * GIB), "sys/fs/cgroup/job/memory.current": "%d\n" % GIB,
      "sys/fs/cgroup/job/memory.stat": "inactive_file %d\n" % (5 * GIB)}, 1),
    # Not what the kernel writes, but no input may keep a build from starting.
    ("a group path that is not absolute",
     {"proc/self/cgroup": "4:memory:box/run\n0::job\n",
      "sys/fs/cgroup/memory/box/memory.limit_in_bytes": "%d\n" % (3 * GIB // 2),
      "sys/fs/cgroup/memory/box/memory.usage_in_bytes": "0\n"}, None),
]


def main():
    cores = os.cpu_count() if not hasattr(os, "sched_getaffinity") else len(os.sched_getaffinity(0))
    # nproc answers these when they are set; a user's numeric settings say
    # nothing of the cores a build has.
    cases = [(what, files, fit, {}) for what, files, fit in CASES]
    cases += [("with %s" % " ".join("%s=%s" % kv for kv in env.items()), {}, None, env)
              for env in ({"OMP_NUM_THREADS": str(cores + 7)}, {"OMP_NUM_THREADS": "1"},
                          {"OMP_NUM_THREADS": str(cores + 7), "OMP_THREAD_LIMIT": "1"})]
    failures = 0
    for what, files, fit, env in cases:
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            try:
                r = subprocess.run(["bash", SCRIPT], env=dict(os.environ, BUILD_JOBS_ROOT=root, **env),
                                   capture_output=True, text=True, timeout=60)
            except subprocess.TimeoutExpired:
                r = subprocess.CompletedProcess([], -1, "", "did not end within 60 s")
        want = cores if fit is None else min(cores, fit)
        ok = r.returncode == 0 and r.stdout == "%d\n" % want and not r.stderr
        failures += not ok
        print("%s %s: %r (expected %d) %s" % ("PASS" if ok else "FAIL", what, r.stdout, want, r.stderr.strip()))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
