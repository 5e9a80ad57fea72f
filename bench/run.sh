#!/usr/bin/env bash
# Builds the release preset, runs every benchmark (program and baseline
# interleaved, A B A B, several runs each), prints one table of medians and
# ratios, and writes it to bench/results.md. Absolute times on shared machines
# are noisy; the ratios are what count.
#
#   bench/run.sh            RUNS=15 by default for start-up, more for the rest
#   BENCH_DIR=/path         where scratch files go (default /var/tmp: a disk)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/deps.sh build run test

# The release build with the benchmarks and without the test suites.
cmake --preset bench >/dev/null
# At most 8 jobs: the machine is shared with other builds.
cores=$(nproc)
cmake --build --preset bench -j"$((cores < 8 ? cores : 8))"
bin=$root/build-bench/bin
runs=${RUNS:-15}

base=${BENCH_DIR:-/var/tmp}
work=$(mktemp -d "$base/sounds-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
fstype=$(stat -f -c %T "$work")
py=/usr/bin/python3  # Debian's, which has python3-xlib

# The program's start-up needs a 20-record table and the sample sounds.
mkdir -p "$work/app"
(cd "$work/app" && "$bin/suoni-init" suoni.MDB >/dev/null && "$bin/make-samples" . >/dev/null && "$bin/suoni-demo")
records=$($py -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute('select count(*) from suoni').fetchone()[0])" "$work/app/suoni.MDB")
[ "$records" = 20 ] || { echo "the start-up table holds $records records, not 20" >&2; exit 1; }

echo "== load and save ($fstype at $base)"
"$bin/save_bench" --runs $((runs * 20)) --dir "$work" --tsv | tee "$work/save.tsv"
"$bin/save_bench" --prepare "$work"
for side in program direct; do
  strace -f -c -e trace=fsync,fdatasync -o "$work/strace.$side" "$bin/save_bench" --once save "$side" "$work"
  n=$(awk '$NF=="fsync"||$NF=="fdatasync"{n+=$4} END{print n+0}' "$work/strace.$side")
  printf 'fsync\t%s\t%s\n' "$side" "$n" | tee -a "$work/fsync.tsv"
done

echo "== load of a 20-record table of the older tools (Jet), beside the same records in a table of ours"
"$bin/jet_bench" --jet "$root/tests/fixtures/jet/plain-V2003.mdb" --runs $((runs * 10)) --tsv | tee "$work/jet.tsv"

echo "== start-up under Xvfb"
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  $py bench/startup_probe.py --runs "$runs" --cwd "$work/app" --tsv "$bin/sounds-setting" "$bin/bare_window" |
  tee "$work/startup.tsv"

echo "== a 10 MB description in slot 1, beside the same table with a short one"
mkdir -p "$work/huge"
cp "$work/app/suoni.MDB" "$work/huge/suoni.MDB"
$py -c "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute('update suoni set DescrSuono=? where rowid=1', ('Huge ' + 'x' * (10 * 1024 * 1024),)); c.commit()" "$work/huge/suoni.MDB"
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  $py bench/startup_probe.py --runs "$runs" --bench startup_huge --cwd "$work/huge" --baseline-cwd "$work/app" --tsv \
  "$bin/sounds-setting" "$bin/sounds-setting" | tee "$work/huge.tsv"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  "$bin/refresh_bench" --runs $((runs * 2)) --tsv "$work/huge/suoni.MDB" "$work/app/suoni.MDB" 2>/dev/null |
  tee -a "$work/huge.tsv"

echo "== list refresh marking 20 rows that name real files, beside the same refresh without marks"
mkdir -p "$work/marks"
(cd "$work/marks" && "$bin/suoni-init" suoni.MDB >/dev/null && "$bin/make-samples" . >/dev/null)
$py - "$work/marks" <<'EOF'
import shutil, sqlite3, sys
d = sys.argv[1]
c = sqlite3.connect(d + "/suoni.MDB")
for k in range(1, 21):
    src, ext, tipo = ("ding.wav", "wav", 0) if k % 2 else ("tune.mid", "mid", 1)
    shutil.copy(f"{d}/{src}", f"{d}/s{k}.{ext}")
    c.execute("INSERT INTO suoni VALUES (?, ?, ?)", (f"Sound {k}", f"{d}/s{k}.{ext}", tipo))
c.commit()
EOF
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  "$bin/refresh_bench" --marks --runs $((runs * 4)) --tsv "$work/marks/suoni.MDB" 2>/dev/null | tee "$work/marks.tsv"

echo "== sound preview (disk driver)"
"$bin/audio_bench" --runs "${AUDIO_RUNS:-3}" --tsv 2>/dev/null | tee "$work/audio.tsv"
echo "== long wave, idle device, large soundfont (disk driver)"
"$bin/audio_bench" --stream --runs "$runs" 2>/dev/null | tee "$work/stream.tsv"
echo "== GUI thread held by Play and Stop, the device healthy and stalled (disk driver into a FIFO)"
"$bin/audio_bench" --device --runs "$runs" 2>/dev/null | tee "$work/device.tsv"
echo "== resident memory around a MIDI preview with the large soundfont"
"$bin/audio_bench" --midi-memory 2>/dev/null | tee "$work/memory.tsv"
echo "== Play on one ALSA output, beside sox's play and aplay"
$py bench/play_probe.py --runs "$runs" --tsv "$bin/play_probe" "$work/app/ding.wav" "$work/app/tune.mid" |
  tee "$work/play.tsv"

echo "== file list refill"
"$bin/filedialog_bench" --dir "$work" --tsv | tee "$work/filedialog.tsv"

$py - "$work" "$(nproc)" "$runs" "$fstype" "$base" >"$work/table.md" <<'EOF'
import csv, datetime, math, sys
work, cores, runs, fstype, base = sys.argv[1:6]

def rows(name):
    with open(f"{work}/{name}") as f:
        return [r for r in csv.reader(f, delimiter="\t") if r and r[0] != "bench"]

save = {r[1]: r for r in rows("save.tsv")}
fsync = {r[1]: r[2] for r in rows("fsync.tsv")}
start = {r[1]: r for r in rows("startup.tsv")}
audio = {(r[1], r[2]): r for r in rows("audio.tsv")}
play = {(r[1], r[2]): r for r in rows("play.tsv")}
fd = {r[1]: r for r in rows("filedialog.tsv")}

out = []
def row(figure, prog, basev, base_name, goal, ok, unit="ms", note=""):
    ratio = prog / basev if basev and not math.isnan(basev) and basev > 0 else float("nan")
    r = "—" if math.isnan(ratio) else f"{ratio:.2f}x"
    b = "—" if math.isnan(basev) else f"{basev:.2f} {unit}"
    out.append(f"| {figure} | {prog:.2f} {unit} | {b} ({base_name}) | {r} | {goal} | {'yes' if ok else '**no**'} | {note} |")

f = lambda r, i: float(r[i])
p, b = f(start["first_frame"], 2), f(start["first_frame"], 3)
row("start-up to the first shown frame (Xvfb)", p, b, "bare window", "≤ 1.05x", p / b <= 1.05,
    note="the check helpers start after that frame")
p, b = f(start["peak_rss"], 2), f(start["peak_rss"], 3)
row("peak RSS at the shown window", p, b, "bare window", "≤ 1.3x", p / b <= 1.3, "MiB")
p, b = f(save["load_20_checked"], 2), f(save["load_20_checked"], 3)
row("load of 20 slots", p, b, "sqlite3 directly, the same checks", "≤ 1.2x", p / b <= 1.2,
    note="file type, header, defensive settings, cell checks, same file, damage check, rowid names, storage classes")
p, b = f(save["load_20"], 2), f(save["load_20"], 3)
row("load of 20 slots", p, b, "sqlite3 directly, the damage check alone", "—", True,
    note="what the checks of a file from outside cost over that floor")
jet = {r[1]: r for r in rows("jet.tsv")}
p, b = f(jet["load_20"], 2), f(jet["load_20"], 3)
row("load of 20 slots from a Jet table", p, b, "the same records in a table of ours", "—", True,
    note="read by libmdb in a child process, then held in memory")
p, b = f(save["save_20"], 2), f(save["save_20"], 3)
row("save of 20 slots", p, b, "sqlite3 directly, one transaction, same checks", "≤ 1.5x", p / b <= 1.5,
    note=f"fsyncs per save: {fsync['program']} vs {fsync['direct']}")

ours, sox, apl = (f(play[("wave", h)], 3) for h in ("this control", "sox play", "aplay"))
row("Play → first sound, wave (ALSA file sink)", ours, sox, "sox play", "ahead of it", ours < sox,
    note=f"aplay {apl:.2f} ms; ours after a first preview, sox/aplay from exec")
ours = f(play[("midi", "this control")], 3)
out.append(f"| Play → first sound, MIDI (ALSA file sink) | {ours:.2f} ms | — (sox play cannot read MIDI) | — | ahead of it | n/a | {play[('midi', 'sox play')][5] if len(play[('midi', 'sox play')]) > 5 else ''} |")
own = {k: f(audio[(k, "this control")], 4) + f(audio[(k, "this control")], 5) for k in ("wave", "midi")}
gw, gm = f(audio[("wave", "this control")], 3), f(audio[("midi", "this control")], 3)
soxgap = f(play[("wave", "sox repeat gap")], 3)
row("silence between repetitions, wave", gw, soxgap, "sox play … repeat, gapless floor",
    "≤ own silence + 10 ms", gw - own["wave"] <= 10, note=f"file's own lead+trail {own['wave']:.2f} ms")
aloop = apl + own["wave"]
row("silence between repetitions, wave", gw, aloop, "aplay shell loop, lower bound", "≤ own silence + 10 ms",
    gw - own["wave"] <= 10, note="aplay's exec-to-sound plus the file's own silence; drain not included")
row("silence between repetitions, MIDI", gm, own["midi"], "the file's own lead+trail silence", "≤ own silence + 5.8 ms",
    gm - own["midi"] <= 5.8, note="sox reads no MIDI")

# Long wave files, the idle device and the large soundfont.
st = {r[1]: (float(r[2]), float(r[3])) for r in rows("stream.tsv")}
p, b = st["rss_mib"]
row("RSS playing a 60-min 48 kHz 24-bit stereo wave", p, b, "idle program", "≤ idle + 16 MiB", p - b <= 16, "MiB",
    note=f"{p - b:.2f} MiB above idle")
p, b = st["open_ms"]
row("Open of that 60-min wave", p, b, "Open of a 1-s wave of the same form", "≤ 5 ms", p <= 5)
p, b = st["idle_cpu_pct"]
row("CPU 10 s after Stop", p, b, "before any sound", "equal (0 %)", p - b <= 0.05, "%",
    note="5 s of the idle event loop each")
p, b = st["midi_block_ms"]
row("GUI thread held by the first MIDI Play, 148 MB soundfont", p, b, "loading it on the GUI thread",
    "≤ 16 ms", p <= 16, note="FluidR3_GM.sf2, warm cache; longest of Close/Open/Play")
dv = {r[1]: (float(r[2]), float(r[3])) for r in rows("device.tsv")}
for key, name in (("play_hold_ms", "Play (Close, Open, Play)"), ("stop_hold_ms", "Stop (Stop, Close)"),
                  ("play_after_idle_hold_ms", "Play after the idle close")):
    p, b = dv[key]
    row(f"GUI thread held by {name}, device stalled", p, b, "the same, device healthy", "≤ 16 ms", p <= 16,
        note="longest single command; the stalled close waits on the worker")
mem = {r[1]: (float(r[2]), float(r[3])) for r in rows("memory.tsv")}
p, b = mem["rss_during_mib"]
row("RSS during a MIDI preview, 148 MB soundfont", p, b, "before the first sound", "—", True, "MiB")
p, b = mem["rss_10s_after_stop_mib"]
row("RSS 10 s after Stop of that preview", p, b, "before the first sound", "≤ before + 30 MiB", p - b <= 30, "MiB")
ours, fresh = f(play[("midi", "Play after the idle close")], 3), f(play[("midi", "first Play, fresh program")], 3)
row("Play → first sound, MIDI, soundfont loaded again after the idle close", ours, fresh,
    "first Play of a fresh program", "≤ 1.2x", ours / fresh <= 1.2, note="FluidR3_GM.sf2, ALSA file sink")
for key, name in (("open_dialog", "dialog opening on it"), ("pattern_change", "pattern change refill"),
                  ("path_set", "path set refill")):
    p, b = f(fd[key], 2), f(fd[key], 3)
    row(f"file list, 100,000 files / 1,000 matching: {name}", p, b, "find \\| sort", "≤ 2x", p / b <= 2)

huge = {(r[0], r[1]): r for r in rows("huge.tsv")}
p, b = f(huge[("startup_huge", "first_frame")], 2), f(huge[("startup_huge", "first_frame")], 3)
row("start-up to the first frame, 10 MB description in slot 1 (Xvfb)", p, b, "same, short description",
    "≤ 1.3x", p / b <= 1.3)
p, b = f(huge[("startup_huge", "peak_rss")], 2), f(huge[("startup_huge", "peak_rss")], 3)
row("peak RSS at the shown window, 10 MB description", p, b, "same, short description", "—", True, "MiB")
p, b = f(huge[("refresh", "enter")], 2), f(huge[("refresh", "enter")], 3)
row("list refresh (Enter) with the 10 MB description, repaint included", p, b, "same, short description",
    "≤ 50 ms", p <= 50)

mk = rows("marks.tsv")[0]
row("list refresh (Enter) marking 20 rows, repaint included", f(mk, 2), f(mk, 3), "same refresh without marks",
    "≤ 2x", f(mk, 2) / f(mk, 3) <= 2, note="checks answered between rounds, in their helper processes")

head = [f"Run of {datetime.date.today().isoformat()} on {cores} cores; medians of {runs} interleaved runs for start-up and Play "
        f"({int(runs) * 20} for load/save, {rows('audio.tsv')[0][6]} repeat gaps for the disk-driver audio); "
        f"scratch files on {fstype} ({base}).", "",
        "| Figure | Program | Baseline | Ratio | Goal | Met | Notes |", "|---|---|---|---|---|---|---|"]
print("\n".join(head + out))
EOF

echo
cat "$work/table.md"
{
  echo "# Benchmark results"
  echo
  cat "$work/table.md"
  cat <<'NOTES'

How each figure is taken:
- Start-up: bench/startup_probe.py watches the X server from outside (no hook
  in either program): a DAMAGE monitor is put on each top-level window as it
  is created, and the first frame is the first DamageNotify, i.e. the first
  painted image reaching the window. Time runs from just before the launch.
  Peak RSS is VmHWM read at that moment. Xvfb, no window manager.
- Load/save: bench/save_bench, LoadSuoni/SaveSuoni against open-prepare-step-
  close with the sqlite3 library, each on its own 20-record file in the same
  directory; fsyncs counted with strace -f -c over one save each. The load is
  set beside two direct loads: one that makes every check the program makes
  of a file from outside (its goal), and one with the damage check alone.
- Play (ALSA file sink): every player writes to the ALSA default device, made
  a plug to S16_LE/2ch/44.1 kHz in front of a file PCM writing to a FIFO that
  bench/play_probe.py reads and time-stamps. Ours is timed from a "Play"
  after a first preview has played to its end (device kept open and the
  soundfont loaded, as the control does); sox and aplay are commands, so from
  their exec. The sink does not keep real time.
- Play/gaps (disk driver): bench/audio_bench (SDL's disk driver, real-time
  pace), repeat by the completion event as the window does it.
- sox's repeat gap is read from the sample stream at each seam. An aplay loop
  cannot be timed on a sink without a clock: its figure is aplay's exec-to-
  sound latency plus the file's own silence, a lower bound (a real device also
  drains before aplay exits).
- File list: bench/filedialog_bench against find -maxdepth 1 -iname | sort.
- 10 MB description: the start-up probe runs the program on a copy of the
  table whose slot 1 holds a 10 MB description, against the program on the
  table itself. bench/refresh_bench shows both windows in one process and
  times Enter in the description of row 0 up to the end of a full repaint,
  rounds alternating between them.
- Marks: refresh_bench --marks, one window on 20 slots naming real wave and
  MIDI files; Enter (the refill, 20 marks and their checks asked) against the
  refill and reselection alone, alternating, the checks' answers let in
  between rounds outside the timed part.
- Long wave / idle / soundfont: audio_bench --stream (disk driver). The
  60-min file's samples are a hole in the file (silence, no disk), decoded
  all the same; RSS is the highest VmRSS over 10 s of playing against VmRSS
  of the same process before any sound. Open is the median of the runs'
  "Open" of each file. CPU is getrusage over 5 s of an idle event loop, 10 s
  after "Stop" and before the first sound. The GUI-thread hold is the longest
  single command of a fresh control's first MIDI "Close", "Open", "Play",
  beside AudioMidiSynth::Create (the load itself) on the GUI thread.
- GUI-thread holds: audio_bench --device, the disk driver writing into a FIFO
  that a thread drains; stalled, the thread stops reading just before "Stop",
  so the device's writes block and its idle close waits, as on a sound server
  stopped with SIGSTOP. Each figure is the longest single command of the
  group, median over the runs.
- MIDI memory: audio_bench --midi-memory, a process of its own, VmRSS before
  the first sound, the highest over 3 s of the preview repeating, and 10 s
  after "Stop" (the device closes after 3 s and gives the soundfont back).
- Play after the idle close: play_probe --after-idle against play_probe
  --first, both timed from "Open" to the first sound on the ALSA file sink.
NOTES
} >bench/results.md
echo
echo "Written to bench/results.md"
