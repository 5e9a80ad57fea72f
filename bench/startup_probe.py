#!/usr/bin/python3
"""Start-up to the first shown frame, and peak memory at that moment.

    startup_probe.py [--runs N] [--cwd DIR] [--baseline-cwd DIR] [--bench NAME] [--tsv] PROGRAM BASELINE

Runs under an X server without a window manager (bench/run.sh starts Xvfb).
Both programs are launched the same way, alternately (A B A B), and watched
from outside, so neither needs any hook: the probe listens for top-level
windows being created on the root window, puts an X DAMAGE monitor on each as
it is created (before it can be mapped), and takes the first frame to be the
first DamageNotify, i.e. the moment the program's first painted image reached
the window. Start-up is the time from just before the launch to that event.
Peak RSS is VmHWM from /proc/PID/status read right then; the process is then
ended. --baseline-cwd runs the baseline in another directory (the same
program on other data, for instance); --bench names the TSV rows.
"""
import argparse
import os
import select
import signal
import statistics
import subprocess
import sys
import time

from Xlib import X, display
from Xlib.ext import damage


def launch_and_watch(d, root, argv, cwd, env, timeout=20.0):
    damages = {}
    t0 = time.monotonic()
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    t_map = None
    t_frame = None
    deadline = t0 + timeout
    while t_frame is None:
        while d.pending_events() and t_frame is None:
            ev = d.next_event()
            if ev.type == X.CreateNotify and ev.parent.id == root.id:
                damages[ev.window.id] = ev.window.damage_create(damage.DamageReportNonEmpty)
                d.flush()
            elif ev.type == X.MapNotify and ev.window.id in damages and t_map is None:
                t_map = time.monotonic()
            elif ev.type == d.extension_event.DamageNotify and ev.drawable.id in damages:
                t_frame = time.monotonic()
        if t_frame is not None:
            break
        left = deadline - time.monotonic()
        if left <= 0 or proc.poll() is not None:
            err = proc.stderr.read().decode(errors="replace") if proc.poll() is not None else ""
            proc.kill()
            proc.wait()
            sys.exit(f"startup_probe: {argv[0]} showed no frame ({err.strip()[:300]})")
        select.select([d.fileno()], [], [], min(left, 0.05))
    hwm_kib = None
    with open(f"/proc/{proc.pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                hwm_kib = int(line.split()[1])
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    for dmg in damages.values():
        d.damage_destroy(dmg)
    d.sync()
    # Drop what the ended windows still sent.
    while d.pending_events():
        d.next_event()
    return (t_frame - t0) * 1000.0, ((t_map - t0) * 1000.0 if t_map else float("nan")), hwm_kib


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--cwd", default=".")
    ap.add_argument("--baseline-cwd", default=None)
    ap.add_argument("--bench", default="startup")
    ap.add_argument("--tsv", action="store_true")
    ap.add_argument("program")
    ap.add_argument("baseline")
    a = ap.parse_args()

    d = display.Display()
    if not d.has_extension("DAMAGE"):
        sys.exit("startup_probe: the X server has no DAMAGE extension")
    d.damage_query_version()
    # Windows of ended programs may vanish before their monitor is made.
    d.set_error_handler(lambda *args: None)
    root = d.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    d.sync()

    env = dict(os.environ)
    env["QT_QPA_PLATFORM"] = "xcb"
    env.setdefault("SDL_AUDIODRIVER", "dummy")
    sides = {"program": [os.path.abspath(a.program)], "baseline": [os.path.abspath(a.baseline)]}
    cwds = {"program": a.cwd, "baseline": a.baseline_cwd or a.cwd}
    res = {k: {"frame": [], "map": [], "rss": []} for k in sides}
    for r in range(a.runs + 1):  # run 0 warms the caches and is dropped
        order = ["program", "baseline"] if r % 2 == 0 else ["baseline", "program"]
        for side in order:
            frame, mapped, rss = launch_and_watch(d, root, sides[side], cwds[side], env)
            if r == 0:
                continue
            res[side]["frame"].append(frame)
            res[side]["map"].append(mapped)
            res[side]["rss"].append(rss)

    med = {k: {m: statistics.median(v) for m, v in res[k].items()} for k in res}
    p, b = med["program"], med["baseline"]
    if a.tsv:
        # bench  case  program  baseline  ratio  runs  unit
        print(f"{a.bench}\tfirst_frame\t{p['frame']:.3f}\t{b['frame']:.3f}\t{p['frame'] / b['frame']:.3f}\t{a.runs}\tms")
        print(f"{a.bench}\tmapped\t{p['map']:.3f}\t{b['map']:.3f}\t{p['map'] / b['map']:.3f}\t{a.runs}\tms")
        print(f"{a.bench}\tpeak_rss\t{p['rss'] / 1024:.2f}\t{b['rss'] / 1024:.2f}\t{p['rss'] / b['rss']:.3f}\t{a.runs}\tMiB")
    else:
        print(f"start-up to first frame  program {p['frame']:8.2f} ms  bare window {b['frame']:8.2f} ms  ratio {p['frame'] / b['frame']:.2f}")
        print(f"  (window mapped at      program {p['map']:8.2f} ms  bare window {b['map']:8.2f} ms)")
        print(f"peak RSS at first frame  program {p['rss'] / 1024:8.2f} MiB bare window {b['rss'] / 1024:8.2f} MiB ratio {p['rss'] / b['rss']:.2f}")
        print(f"  ({a.runs} runs each, alternating)")


if __name__ == "__main__":
    main()
