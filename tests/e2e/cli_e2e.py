#!/usr/bin/env python3
"""End-to-end tests of the command line without a window: --check over a
table whose slots cover every verdict, in its three formats, and over tables
that cannot be read; --play into a sound server of the scenario's own (a
null sink, its monitor recorded), repeated, stopped by a signal, and every
way it fails. Each runs with neither DISPLAY nor WAYLAND_DISPLAY set. One
scenario starts the window with -display and no DISPLAY.

Usage: cli_e2e.py --bin PATH --suoni-init PATH [SCENARIO ...]
"""

import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rawaudio  # noqa: E402
import sounds_e2e  # noqa: E402
from audio_server_e2e import STREAM_PROPERTIES, PulseServer  # noqa: E402
from marks_e2e import FuseMount  # noqa: E402
from sounds_e2e import check, file_bytes, seed_database, standard_rows, write_midi, write_wave  # noqa: E402
from xsession import E2EError, communicate, ending_signals_held, env_off_desktop, kill_group, make_workdir, scaled, wait_process, wait_until  # noqa: E402
from xsession import run as guarded_run  # noqa: E402

PLAYS = "Plays"
NO_FILE = "No file set"
UNKNOWN = "Not known: the file does not answer"
RUN_TIMEOUT = 60  # a hang guard for one command, before scaling; each takes well under a second


def silent(reason):
    return "Will be silent: " + reason


def headless_env(ctx, extra=None):
    """The caller's environment without any display, bus or sound server of
    the caller's desktop, sound only into a file that must stay absent unless
    something opens the device."""
    env = env_off_desktop("DISPLAY", "QT_QPA_PLATFORM")
    env.update(ctx.audio_env)
    env["XDG_RUNTIME_DIR"] = os.path.join(ctx.tmp, "runtime")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    env.update(extra or {})
    return env


def run(ctx, args, extra=None, cwd=None):
    """Runs the program with its output through pipes; returns (status,
    stdout, stderr)."""
    res = guarded_run([ctx.binary] + args, RUN_TIMEOUT, env=headless_env(ctx, extra), cwd=cwd or ctx.app_dir,
                      stdin=subprocess.DEVNULL, capture_output=True)
    return res.returncode, res.stdout.decode(errors="replace"), res.stderr.decode(errors="replace")


def snapshot(*dirs):
    """Every file under `dirs` with its bytes and modification time."""
    seen = {}
    for d in dirs:
        for root, subdirs, files in os.walk(d):
            for name in files + subdirs:
                path = os.path.join(root, name)
                st = os.lstat(path)
                content = None
                if os.path.isfile(path) and not os.path.islink(path) and st.st_mode & 0o444:
                    try:
                        content = file_bytes(path)
                    except OSError:
                        pass
                seen[path] = (st.st_mode, st.st_mtime_ns, content)
    return seen


def expect_unchanged(before, after, what):
    added = sorted(set(after) - set(before))
    gone = sorted(set(before) - set(after))
    changed = sorted(p for p in set(before) & set(after) if before[p] != after[p])
    check(not added and not gone and not changed,
          "%s: made %s, removed %s, changed %s" % (what, added, gone, changed))


# --- --check -----------------------------------------------------------------

def verdict_table(ctx):
    """Slots of every verdict the marks know; returns the rows and, per slot,
    (verdict, status, kind). Unreadable only where a file refuses root too (the
    FUSE file) or the test is no root."""
    d = ctx.app_dir
    wav = os.path.join(d, "bell.wav")
    mid = os.path.join(d, "tune.mid")
    write_wave(wav)
    write_midi(mid)
    os.mkfifo(os.path.join(d, "pipe.wav"))
    os.mkdir(os.path.join(d, "folder.wav"))
    with open(os.path.join(d, "notes.txt"), "w") as f:
        f.write("not a sound\n")
    rows = [
        ("Bell", wav, 0, PLAYS, "plays"),
        ("Tune", "tune.mid", 1, PLAYS, "plays"),  # relative: to the table's directory
        ("Gone", os.path.join(d, "gone.wav"), 0, silent("no such file"), "silent"),
        ("Text as wave", os.path.join(d, "notes.txt"), 0, silent("not a wave file"), "silent"),
        ("Wave as MIDI", wav, 1, silent("not a MIDI file"), "silent"),
        ("Leading space", " " + wav, 0, silent("the path starts or ends with a space"), "silent"),
        ("Nothing", "", 0, NO_FILE, "no-file"),
        ("FIFO", os.path.join(d, "pipe.wav"), 0, silent("not a wave file"), "silent"),
        ("Directory", os.path.join(d, "folder.wav"), 0, silent("not a wave file"), "silent"),
        ("Type two", mid, 2, PLAYS, "plays"),
        ("Type two, a wave", wav, 2, silent("not a MIDI file"), "silent"),
        ("tab\there", wav, 0, PLAYS, "plays"),
    ]
    if os.geteuid() != 0:
        locked = os.path.join(d, "locked.wav")
        write_wave(locked)
        os.chmod(locked, 0)
        rows.append(("Unreadable", locked, 0, silent("cannot be read"), "silent"))
    fuse = FuseMount(ctx).start()
    if fuse:
        rows.append(("Unreadable", os.path.join(fuse.point, "locked.wav"), 0, silent("cannot be read"), "silent"))
    elif os.geteuid() == 0:
        print("    no FUSE and running as root: the unreadable file is left out")
    try:
        seed_database(ctx.suoni_init, ctx.db, [r[:3] for r in rows])
    except BaseException:
        # The caller stops the mount only once it has it.
        if fuse:
            fuse.stop()
        raise
    # The slots past the table's records keep their defaults.
    for k in range(len(rows) + 1, 21):
        rows.append(("Sounds %d" % k, " ", 0, NO_FILE, "no-file"))
    return rows, fuse


def scenario_check_verdicts(ctx):
    """--check in text, tsv and json over every verdict, with exit status 1;
    a table whose files all play (or have none) exits 0. The table, its
    directory and the sound device are left alone."""
    rows, fuse = verdict_table(ctx)
    try:
        before = snapshot(ctx.app_dir)
        shown = {}
        for fmt in ("text", "tsv", "json"):
            # The text from elsewhere, naming the table: relative paths are
            # the table's directory's, as in the window.
            where = {} if fmt != "text" else {"cwd": ctx.tmp}
            table = [] if fmt != "text" else [os.path.relpath(ctx.db, ctx.tmp)]
            status, out, err = run(ctx, ["--check"] + (["--format=" + fmt] if fmt != "text" else []) + table,
                                   **where)
            shown[fmt] = out
            check(status == 1 and err == "", "--check --format=%s ended with %d, stderr %r" % (fmt, status, err))
        check(not os.path.exists(ctx.audio_env["SDL_DISKAUDIOFILE"]), "--check opened the sound device")
        expect_unchanged(before, snapshot(ctx.app_dir), "--check")

        objects = json.loads(shown["json"])
        check(isinstance(objects, list) and len(objects) == 20, "json: %r" % shown["json"][:200])
        tsv = shown["tsv"].split("\n")
        check(len(tsv) == 21 and tsv[-1] == "", "tsv: %d lines" % len(tsv))
        text = shown["text"].split("\n")
        check(len(text) == 21 and text[-1] == "", "text: %d lines" % len(text))
        for k, (descr, path, code, verdict, status) in enumerate(rows, start=1):
            kind = "wav" if code == 0 else "mid"
            want = {"slot": k, "verdict": verdict, "status": status, "type": code, "kind": kind,
                    "path": path, "description": descr}
            check(objects[k - 1] == want, "json slot %d: %r, expected %r" % (k, objects[k - 1], want))
            fields = [str(k), verdict, status, str(code), kind, path, descr.replace("\t", "\\t")]
            check(tsv[k - 1] == "\t".join(fields), "tsv slot %d: %r, expected %r" % (k, tsv[k - 1], fields))
            line = text[k - 1]
            check(line.startswith("%2d  %s " % (k, verdict)) and ('"%s"' % path) in line
                  and line.endswith(descr.replace("\t", "\\t")),
                  "text slot %d: %r" % (k, line))
        print("    text:\n      " + shown["text"].rstrip("\n").replace("\n", "\n      "))
        print("    tsv, first 3:\n      " + "\n      ".join(tsv[:3]))
        print("    json, slot 3: %s" % json.dumps(objects[2]))

        # Every slot that has a file plays: 0.
        good = [("Bell", os.path.join(ctx.app_dir, "bell.wav"), 0), ("Tune", "tune.mid", 1)]
        os.unlink(ctx.db)
        seed_database(ctx.suoni_init, ctx.db, good)
        status, out, err = run(ctx, ["--check", "--format=json"])
        check(status == 0 and [o["status"] for o in json.loads(out)] == ["plays"] * 2 + ["no-file"] * 18,
              "a table that plays: %d, %r, %r" % (status, out[:200], err))
        print("    a table that plays: exit 0")
    finally:
        if fuse:
            fuse.stop()


def hold_exclusive_lock(path):
    """A writer that holds the table's exclusive lock until killed."""
    code = ("import sqlite3, sys, time\n"
            "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
            "db.execute('BEGIN EXCLUSIVE')\n"
            "print('locked', flush=True)\n"
            "time.sleep(3600)\n")
    proc = subprocess.Popen([sys.executable, "-c", code, path], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            start_new_session=True)
    if proc.stdout.readline().strip() != b"locked":
        kill_group(proc)
        raise E2EError("the lock holder did not start")
    return proc


def scenario_check_tables(ctx):
    """A table that cannot be read (missing, locked, damaged, no database, no
    table suoni) ends with 3 and one line on stderr, nothing on stdout; the
    wrong arguments with 2; a file named SUONI.MDB gets the rename hint; a
    relative XDG_DATA_HOME is ignored for the per-user table."""
    d = ctx.app_dir
    seed_database(ctx.suoni_init, ctx.db, standard_rows())
    cases = []  # (what, args, prepare, status, what stderr holds)
    cases.append(("missing", ["--check", "elsewhere/suoni.MDB"], None, 3, "elsewhere"))
    os.makedirs(os.path.join(d, "empty"))
    cases.append(("no file in the directory", ["--check", "empty/suoni.MDB"], None, 3, "could not find"))
    locked_dir = os.path.join(d, "locked")
    os.makedirs(locked_dir)
    seed_database(ctx.suoni_init, os.path.join(locked_dir, "suoni.MDB"), standard_rows())
    cases.append(("locked", ["--check", "locked/suoni.MDB"], "lock", 3, "locked"))
    damaged_dir = os.path.join(d, "damaged")
    os.makedirs(damaged_dir)
    damaged = os.path.join(damaged_dir, "suoni.MDB")
    seed_database(ctx.suoni_init, damaged, standard_rows() * 30)
    data = bytearray(file_bytes(damaged))
    check(len(data) >= 3 * 4096, "the table to damage has %d bytes" % len(data))
    data[2 * 4096 + 8:3 * 4096] = b"\xa5" * (4096 - 8)  # a page of the records
    with open(damaged, "wb") as f:
        f.write(data)
    cases.append(("damaged", ["--check", "damaged/suoni.MDB"], None, 3, "damaged/suoni.MDB"))
    os.makedirs(os.path.join(d, "text"))
    with open(os.path.join(d, "text", "suoni.MDB"), "w") as f:
        f.write("hello\n" * 10)
    cases.append(("not a database", ["--check", "--format=json", "text/suoni.MDB"], None, 3, "not a database"))
    os.makedirs(os.path.join(d, "other"))
    sqlite3.connect(os.path.join(d, "other", "suoni.MDB")).execute("CREATE TABLE other (x)").connection.close()
    cases.append(("no table", ["--check", "--format=tsv", "other/suoni.MDB"], None, 3, "suoni"))
    cases.append(("two tables", ["--check", "a/suoni.MDB", "b/suoni.MDB"], None, 2, "usage: sounds-setting"))
    cases.append(("bad format", ["--check", "--format=xml"], None, 2, "usage: sounds-setting"))
    cases.append(("other name", ["--check", "dir/notes.txt"], None, 2, "notes.txt"))
    cases.append(("upper case", ["--check", "SUONI.MDB"], None, 2, "Rename it to suoni.MDB"))
    cases.append(("upper case, the window", ["dir/SUONI.MDB"], None, 2, "Rename it to suoni.MDB"))
    before = snapshot(d)
    for what, args, prepare, want, says in cases:
        holder = hold_exclusive_lock(os.path.join(locked_dir, "suoni.MDB")) if prepare == "lock" else None
        try:
            status, out, err = run(ctx, args)
        finally:
            kill_group(holder)
        check(status == want, "%s: %s ended with %d, expected %d; stderr %r" % (what, args, status, want, err))
        check(says in err, "%s: stderr %r, without %r" % (what, err, says))
        if want == 3:
            check(out == "" and err.count("\n") == 1 and err.startswith("sounds-setting: "),
                  "%s: stdout %r, stderr %r: not one line" % (what, out, err))
        print("    %-24s %d  %s" % (what, status, err.splitlines()[0]))
    expect_unchanged(before, snapshot(d), "the tables that cannot be read")

    # The per-user table: a relative XDG_DATA_HOME names no directory; the
    # home's is read.
    home = os.path.join(ctx.tmp, "home")
    mine = os.path.join(home, ".local", "share", "sounds-setting")
    os.makedirs(mine)
    seed_database(ctx.suoni_init, os.path.join(mine, "suoni.MDB"), [("In the home", " ", 0)])
    relative = os.path.join(d, "rel", "sounds-setting")
    os.makedirs(relative)
    seed_database(ctx.suoni_init, os.path.join(relative, "suoni.MDB"), [("Relative", " ", 0)])
    status, out, err = run(ctx, ["--check", "--format=json", "--user-table"],
                           extra={"HOME": home, "XDG_DATA_HOME": "rel"})
    check(status == 0, "--check --user-table ended with %d: %r" % (status, err))
    first = json.loads(out)[0]["description"]
    check(first == "In the home", "with XDG_DATA_HOME=rel the per-user table read was %r's" % first)
    absolute = os.path.join(d, "rel")
    status, out, err = run(ctx, ["--check", "--format=json", "--user-table"],
                           extra={"HOME": home, "XDG_DATA_HOME": absolute})
    check(status == 0 and json.loads(out)[0]["description"] == "Relative",
          "with an absolute XDG_DATA_HOME: %d %r %r" % (status, out[:120], err))


def scenario_check_mount_hangs(ctx):
    """A slot on a mount that never answers is not known after the marks'
    own patience, the others are told, and the command ends (1)."""
    fuse = FuseMount(ctx).start()
    if not fuse:
        print("    no FUSE here: nothing to hang on")
        return
    try:
        wav = os.path.join(ctx.app_dir, "bell.wav")
        write_wave(wav)
        rows = [("Bell", wav, 0), ("Hung", os.path.join(fuse.point, "hung.wav"), 0), ("Gone", wav + ".no", 0)]
        seed_database(ctx.suoni_init, ctx.db, rows)
        # Through pipes, as into `| jq`: a helper the mount still holds keeps
        # none of them open, so the reader sees their end with the program's.
        status, out, err = run(ctx, ["--check", "--format=json"])
        got = [(o["slot"], o["verdict"]) for o in json.loads(out)[:3]]
        check(status == 1 and got == [(1, PLAYS), (2, UNKNOWN), (3, silent("no such file"))],
              "with a hung mount: %d, %r, %r" % (status, got, err))
        print("    %s" % got)

        # --play of that slot is refused alike, and ends: a process that
        # opened the file itself would wait on the mount where no signal
        # reaches it, SIGKILL included, so the mount's going frees it here.
        proc = subprocess.Popen([ctx.binary, "--play", "2"], env=headless_env(ctx), cwd=ctx.app_dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = communicate(proc, RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            fuse.stop()
            proc.kill()
            proc.communicate()
            raise E2EError("--play of a slot on a mount that does not answer did not end")
        err = err.decode(errors="replace")
        check(proc.returncode == 1 and "slot 2: " + UNKNOWN in err and not out,
              "--play on a hung mount: %d, %r, %r" % (proc.returncode, out, err))
        check(not os.path.exists(ctx.audio_env["SDL_DISKAUDIOFILE"]), "--play of a file that does not answer opened the device")
        print("    --play 2: %d  %s" % (proc.returncode, err.strip()))
    finally:
        fuse.stop()


# --- --play ------------------------------------------------------------------

def play_table(ctx):
    wav = os.path.join(ctx.app_dir, "beep.wav")
    mid = os.path.join(ctx.app_dir, "blip.mid")
    tone_s = 0.15
    wav_len = write_wave(wav, tone_s=tone_s)
    write_midi(mid)
    with open(os.path.join(ctx.app_dir, "notes.txt"), "w") as f:
        f.write("not a sound\n")
    rows = [("Beep", wav, 0), ("Blip", mid, 1), ("Nothing", " ", 0), ("Gone", wav + ".gone", 0),
            ("Text", "notes.txt", 0), ("Wave as MIDI", wav, 1)]
    seed_database(ctx.suoni_init, ctx.db, rows)
    return wav_len, tone_s


def loud_windows(reader, start):
    """How much of the recording from `start` sounds, in the envelope's
    windows. Counted, not timed: an underrun of a busy machine moves the
    sound later and splits it with silence, but loses none of it."""
    reader.update()
    env = reader.envelope()
    return sum(1 for level in env[start // rawaudio.WINDOW:] if level >= rawaudio.LOUD)


def heard(server, reader, start, windows, what):
    """Waits until `windows` of sound are recorded from `start`, then until
    the recording has gone on well past it and ends in a quiet stretch: all
    that a program that has ended played is in, however far the recording
    runs behind the server on a loaded machine (a MIDI note that rings on
    would otherwise be counted for the next play). Returns the sound
    recorded."""
    def loud():
        server.check_running()
        return loud_windows(reader, start) >= windows

    wait_until(loud, 30, interval=0.1, what="%s on the sink; %s" % (what, reader.describe()))
    reader.update()
    past = reader.frames + int(scaled(2.0) * rawaudio.RATE)
    quiet = rawaudio.RATE // 2

    def settled():
        server.check_running()
        reader.update()
        return reader.frames >= past and reader.peak(reader.frames - quiet, reader.frames) <= rawaudio.LOUD

    wait_until(settled, 30, interval=0.1, what="the recording after %s" % what)
    return loud_windows(reader, start)


def ours(server):
    """The streams of the program on the server."""
    return [s for s in server.sink_inputs() if s.get("application.name") == STREAM_PROPERTIES["application.name"]]


class ServerHome(str):
    """Where the scenario's server lives, as the harness's servers take it:
    the scenario's directory, or a session with a directory and an
    environment. No display and none of the caller's session bus, where the
    server would take its name."""

    def __new__(cls, ctx):
        home = super().__new__(cls, ctx.tmp)
        home.workdir = ctx.tmp
        return home

    def env(self, extra=None):
        env = env_off_desktop("DISPLAY")
        # The harness reads pactl's listings, which a user's language translates.
        env["LC_ALL"] = "C.UTF-8"
        env.update(extra or {})
        return env


def play_server(ctx):
    """The slots to play, a PulseAudio server with a null sink recorded from
    its monitor, the environment that plays into it, its recording, and the
    wave's tone in the envelope's windows: one play's sound."""
    wav_len, tone_s = play_table(ctx)
    server = PulseServer(ServerHome(ctx))
    # A server ended halfway through its start (a stop signal, a readiness
    # guard) is stopped too.
    try:
        server.start()
        reader = rawaudio.Reader(server.recording, rawaudio.RATE)
    except BaseException:
        server.stop()
        raise
    audio = {"SDL_AUDIODRIVER": "", "PULSE_SERVER": server.env["PULSE_SERVER"], "XDG_RUNTIME_DIR": server.dir}
    return wav_len, server, audio, reader, round(tone_s * rawaudio.RATE / rawaudio.WINDOW)


def scenario_play_sounds(ctx):
    """--play into a PulseAudio null sink: the wave once, the MIDI file once,
    the wave 3 times with --repeat 3, each ending 0 when the sound has ended.
    One case per play, each on a server of its own."""
    plays = ctx.cases(((["--play", "1"], 1), (["--play", "2"], 0), (["--play", "1", "--repeat", "3"], 3)))
    _, server, audio, reader, once = play_server(ctx)
    try:
        before = snapshot(ctx.app_dir)
        for args, count in plays:
            reader.update()
            start = reader.frames
            status, out, err = run(ctx, args, audio)
            check(status == 0 and out == "", "%s ended with %d; stderr %r" % (args, status, err))
            # The MIDI file: some sound, however long its note rings.
            got = heard(server, reader, start, max(1, once * count - once // 2), "the sound of %s" % " ".join(args))
            # That it sounds, and repeats: on a loaded machine the sink's
            # recording of one play held up to 1.70 plays' sound, so the
            # count is play_counts', where no server stands between.
            if count:
                check(got / once >= count - 0.5, "%s: the sound of %.2f plays on the sink, expected %d"
                      % (args, got / once, count))
            print("    %s: 0, %d windows of sound (%.2f plays of the wave)" % (" ".join(args), got, got / once))
        expect_unchanged(before, snapshot(ctx.app_dir), "--play")
    finally:
        server.stop()


def scenario_play_counts(ctx):
    """--play into a file: the wave once, and 3 times with --repeat 3, each
    ending 0."""
    _, tone_s = play_table(ctx)
    once = round(tone_s * rawaudio.RATE / rawaudio.WINDOW)
    before = snapshot(ctx.app_dir)
    # How many times it plays, from what SDL's disk driver wrote: what
    # the program gave the device, with no server's buffering in it.
    disk = ctx.audio_env["SDL_DISKAUDIOFILE"]
    for args, count in ((["--play", "1"], 1), (["--play", "1", "--repeat", "3"], 3)):
        if os.path.exists(disk):
            os.unlink(disk)
        status, out, err = run(ctx, args)
        check(status == 0 and out == "", "%s into a file ended with %d; stderr %r" % (args, status, err))
        got = loud_windows(rawaudio.Reader(disk, rawaudio.RATE), 0)
        check(round(got / once) == count, "%s: the sound of %.2f plays written, expected %d"
              % (args, got / once, count))
        print("    %s into a file: %.2f plays of the wave" % (" ".join(args), got / once))
    expect_unchanged(before, snapshot(ctx.app_dir), "--play")


def scenario_play_signals(ctx):
    """--play repeating into a PulseAudio null sink: its stream shows the
    preview's properties; SIGTERM and SIGINT stop the sound at once with 143
    and 130. One case per signal, each on a server of its own."""
    signals = ctx.cases(((signal.SIGTERM, 143), (signal.SIGINT, 130)))
    wav_len, server, audio, reader, once = play_server(ctx)
    try:
        for sig, want in signals:
            reader.update()
            start = reader.frames
            proc = subprocess.Popen([ctx.binary, "--play", "1", "--repeat", "1000"], cwd=ctx.app_dir,
                                    env=headless_env(ctx, audio), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
            try:
                streams = wait_until(lambda: ours(server), 20, what="the stream of --play on the server")
                shown = {k: streams[0].get(k) for k in STREAM_PROPERTIES}
                check(shown == STREAM_PROPERTIES, "the stream of --play shows itself as %s" % shown)
                wait_until(lambda: loud_windows(reader, start) >= 2 * once, 20, interval=0.1,
                           what="the repetitions of --play before the signal")
                reader.update()
                at = reader.frames
                os.kill(proc.pid, sig)
                status = wait_process(proc, RUN_TIMEOUT, what="--play after %s" % sig.name)
                err = proc.stderr.read().decode(errors="replace")
            finally:
                kill_group(proc)
            check(status == want, "%s ended --play with %d, expected %d; stderr %r" % (sig.name, status, want, err))
            wait_until(lambda: not ours(server), 10, what="the stream of --play to leave the server after %s" % sig.name)
            # The recording runs behind the server by what the recorder and
            # the server hold, more on a loaded machine, and a slow machine
            # plays on until the program has handled the signal: so the sound
            # is looked for in a stretch recorded well after the stream left.
            # Had a repetition started every wav_len, it would sound there.
            reader.update()
            gone = reader.frames
            lag = int(scaled(3.0) * rawaudio.RATE)
            span = int(4 * wav_len * rawaudio.RATE)
            wait_until(lambda: reader.update() or reader.frames >= gone + lag + span, 30, interval=0.1,
                       what="the recording past the signal")
            tail = reader.peak(gone + lag, gone + lag + span)
            check(tail <= rawaudio.LOUD, "after %s the sink still sounded once the stream had gone" % sig.name)
            late = loud_windows(reader, at)
            print("    %s: %d, %.2f plays' sound recorded after it; stream: %s"
                  % (sig.name, status, late / once, ", ".join("%s=%s" % kv for kv in shown.items())))
    finally:
        server.stop()


def scenario_play_failures(ctx):
    """Every way --play does not sound: the slot's verdict (or the device's)
    on stderr and 1; a table that cannot be read 3; a wrong slot or count 2.
    Nothing is made in the table's directory."""
    play_table(ctx)
    # A sound server that is not there: the device cannot be opened.
    no_server = {"SDL_AUDIODRIVER": "pulseaudio", "PULSE_SERVER": "unix:" + os.path.join(ctx.tmp, "no-server")}
    cases = [
        (["--play", "3"], {}, 1, "slot 3: " + NO_FILE),
        (["--play", "4"], {}, 1, "slot 4: " + silent("no such file")),
        (["--play", "5"], {}, 1, "slot 5: " + silent("not a wave file")),
        (["--play", "6"], {}, 1, "slot 6: " + silent("not a MIDI file")),
        (["--play", "7"], {}, 1, "slot 7: " + NO_FILE),  # past the records: the default
        (["--play", "1"], no_server, 1, "slot 1: The sound device cannot be opened"),
        (["--play", "1", "elsewhere/suoni.MDB"], {}, 3, "elsewhere"),
        (["--play", "1", "SUONI.MDB"], {}, 2, "Rename it to suoni.MDB"),
        (["--play", "21"], {}, 2, "1 to 20"),
        (["--play", "0"], {}, 2, "1 to 20"),
        (["--play", "x"], {}, 2, "1 to 20"),
        (["--play", "1", "--repeat", "0"], {}, 2, "1 or more"),
        (["--play"], {}, 2, "usage: sounds-setting"),
        (["--play", "1", "--check"], {}, 2, "together"),
    ]
    before = snapshot(ctx.app_dir)
    for args, extra, want, says in cases:
        status, out, err = run(ctx, args, extra)
        check(status == want and says in err and out == "",
              "%s ended with %d (expected %d), stdout %r, stderr %r (expected %r)"
              % (args, status, want, out, err, says))
        print("    %-36s %d  %s" % (" ".join(args) + (" (no sound server)" if extra else ""), status,
                                    [l for l in err.splitlines() if says in l][0]))
    expect_unchanged(before, snapshot(ctx.app_dir), "the failed --play")


def scenario_desktop_untouched(ctx):
    """The caller's own desktop, as a user running the suite has one: a
    session bus named in the environment. --check and --play, as the
    scenarios run them, make no connection to it."""
    play_table(ctx)
    # Where a desktop puts its bus: in its runtime directory, named there
    # and in the bus address both; and in this scenario's directory, so
    # that nothing is left in /tmp if the scenario is killed.
    runtime = os.path.join(ctx.tmp, "desktop-runtime")
    os.makedirs(runtime, mode=0o700)
    address = "unix:path=" + os.path.join(runtime, "bus")
    bus = monitor = None
    saved = {k: os.environ.get(k) for k in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")}
    try:
        with ending_signals_held():
            bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--address=" + address,
                                    "--print-address=1"],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        check(bus.stdout.readline().decode().strip().startswith(address), "the desktop's bus did not start")
        log = os.path.join(ctx.tmp, "desktop-bus.log")
        with open(log, "wb") as out, ending_signals_held():
            monitor = subprocess.Popen(["dbus-monitor", "--address", address], stdout=out,
                                       stderr=subprocess.STDOUT, start_new_session=True)
        # The monitor is on the bus once the bus has told it its name.
        wait_until(lambda: b"member=NameAcquired" in file_bytes(log), 20, what="the monitor on the desktop's bus")
        os.environ.update(DBUS_SESSION_BUS_ADDRESS=address, XDG_RUNTIME_DIR=runtime)
        for args in (["--check"], ["--play", "1"], ["--play", "3"]):
            run(ctx, args)
        # The bus handles its clients in order: once this call shows in
        # the log, whatever the runs did on the bus is there before it.
        guarded_run(["dbus-send", "--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus",
                     "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"], 20, capture_output=True)
        wait_until(lambda: b"member=GetId" in file_bytes(log), 20, what="the ping on the desktop's bus")
        text = file_bytes(log).decode(errors="replace")
        names = set(re.findall(r":1\.[0-9]+", text))
        ours = set(re.findall(r"sender=(:1\.[0-9]+)[^\n]*member=GetId", text))
        ours |= set(re.findall(r"destination=(:1\.[0-9]+)[^\n]*member=NameAcquired", text)[:1])
        check(len(ours) == 2 and names == ours, "the program connected to the desktop's bus as %s"
              % sorted(names - ours))
        print("    --check, --play 1, --play 3: no connection to the desktop's bus")
    finally:
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        kill_group(monitor)
        kill_group(bus)


# --- the window --------------------------------------------------------------

def scenario_display_option(ctx):
    """-display :N with no DISPLAY set starts the window on that display;
    with --user-table and a relative XDG_DATA_HOME the table is made in the
    home's data directory, and nothing under the relative one."""
    session = ctx.session
    home = os.path.join(ctx.tmp, "home")
    os.makedirs(home)
    env = session.env(ctx.audio_env)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    env.update(HOME=home, XDG_DATA_HOME="rel")
    log_path = os.path.join(ctx.tmp, "display.log")
    with open(log_path, "wb") as log:
        proc = subprocess.Popen([ctx.binary, "-display", session.display, "--user-table"], cwd=ctx.app_dir,
                                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True)
    try:
        def shown():
            if proc.poll() is not None:
                raise E2EError("the program ended with %d: %s" % (proc.returncode, file_bytes(log_path).decode()))
            infos = [session.window_info(w) for w in session.visible_windows(proc.pid)]
            return [i for i in infos if i and i["viewable"]]
        wait_until(shown, 30, interval=0.1, what="the window on %s" % session.display)
        made = os.path.join(home, ".local", "share", "sounds-setting", "suoni.MDB")
        check(os.path.isfile(made), "no per-user table at %s" % made)
        check(not os.path.exists(os.path.join(ctx.app_dir, "rel")), "a table was made under the relative rel/")
        print("    window on %s; table made at ~/.local/share/sounds-setting" % session.display)
    finally:
        kill_group(proc)


BARE = ("check_verdicts", "check_tables", "check_mount_hangs", "play_sounds", "play_counts", "play_signals",
        "play_failures", "desktop_untouched")
SKIPPED = 77  # the status ctest is told means "skipped"
SCENARIOS = {
    "check_verdicts": scenario_check_verdicts,
    "check_tables": scenario_check_tables,
    "check_mount_hangs": scenario_check_mount_hangs,
    "play_sounds": scenario_play_sounds,
    "play_counts": scenario_play_counts,
    "play_signals": scenario_play_signals,
    "play_failures": scenario_play_failures,
    "desktop_untouched": scenario_desktop_untouched,
    "display_option": scenario_display_option,
}


def main():
    sounds_e2e.make_workdir = lambda: make_workdir(prefix="sounds-cli-e2e-")

    def run_one(name, args):
        return sounds_e2e.run_scenario(name, args, SCENARIOS, bare=BARE)

    scenarios = dict(SCENARIOS)
    if shutil.which("pulseaudio") is None:
        # The test packages install no sound server: one beside the desktop's
        # own would take its socket.
        playing = ("play_sounds", "play_signals")
        asked = [a for a in sys.argv[1:] if sounds_e2e.split_name(a)[0] in SCENARIOS]
        if asked and all(sounds_e2e.split_name(a)[0] in playing for a in asked):
            print("SKIP %s: pulseaudio is not installed" % " ".join(asked))
            return SKIPPED
        for name in playing:
            del scenarios[name]
    return sounds_e2e.main(scenarios, run=run_one, tools=("pactl", "parec"))


if __name__ == "__main__":
    sys.exit(main())
