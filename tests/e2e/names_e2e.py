#!/usr/bin/env python3
"""End-to-end scenarios for file names that are not UTF-8, as files copied
from an 8-bit system carry them: picked through the real dialog, saved,
preselected again and played.

Usage: names_e2e.py --bin PATH --suoni-init PATH [SCENARIO ...]
"""

import os
import sys

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rawaudio  # noqa: E402
import sounds_e2e as se  # noqa: E402
from xsession import wait_until  # noqa: E402


def write_wave_at(path_bytes, tmp):
    """A wave file at a path given as bytes (the wave module takes text only)."""
    scratch = os.path.join(tmp, "scratch.wav")
    length = se.write_wave(scratch)
    os.rename(scratch, path_bytes)
    return length


def scenario_pick_8bit_name(ctx):
    """A directory and a file whose names are Windows-1252 bytes: the dialog
    opens in the directory from the stored text, lists "café.wav" beside a
    UTF-8 name, "&Select" stores it, "&Save" writes it as UTF-8 text, the next
    opening preselects it, and "Play" sounds it."""
    tmp = os.fsencode(ctx.tmp)
    sons = tmp + b"/sons\xe9"
    os.makedirs(sons)
    length = write_wave_at(sons + b"/caf\xe9.wav", ctx.tmp)
    with open(sons + b"/\xc3\xa9t\xc3\xa9.wav", "wb") as f:
        f.write(b"RIFF\0\0\0\0WAVE")
    shown_dir = ctx.tmp + "/sons\u00e9"
    chosen = shown_dir + "/caf\u00e9.wav"
    rows = se.standard_rows()
    rows[0] = ("Door", shown_dir + "/gone.wav", 0)  # the directory exists, the file not
    se.seed_database(ctx.suoni_init, ctx.db, rows)
    out = ctx.audio_env["SDL_DISKAUDIOFILE"]
    with se.Program(ctx) as prog:
        prog.wait_main()
        prog.select_row(0)
        dialog = se.open_dialog(prog)
        d = se.wait_dialog(prog, lambda d: d["files"] is not None and d["dir"] == ["sons\u00e9"],
                           "the dialog to open in the 8-bit directory")
        se.check(d["files"] == ["caf\u00e9.wav", "\u00e9t\u00e9.wav"], "the file list shows %s" % d["files"])
        prog.click_dialog(dialog, "File1_first_row")
        se.wait_dialog(prog, lambda d: d["name"] == chosen, "the name box to show the picked file")
        prog.session.key("alt+s")
        wait_until(lambda: prog.dialog_tree() is None, 15, what="the dialog to close on \"&Select\"")
        s = prog.wait_state(lambda s: s["enabled"] and s["file"] == chosen, "the slot to hold the picked file")

        prog.click_main("RegistraButton")
        expected = chosen.encode("utf-8")
        wait_until(lambda: se.read_database(ctx.db, raw=True)[0][1] == expected, 10,
                   what="record 1 to hold the path as UTF-8")
        se.check(b"\xef\xbf\xbd" not in se.file_bytes(ctx.db), "suoni.MDB holds U+FFFD")

        # The next opening finds the stored file and selects it.
        se.open_dialog(prog)
        d = se.wait_dialog(prog, lambda d: d["file_selected"] == ["caf\u00e9.wav"],
                           "the stored file to be preselected")
        se.check(d["name"] == chosen, "the name box shows %r" % d["name"])
        prog.session.key("alt+c")
        wait_until(lambda: prog.dialog_tree() is None, 15, what="the dialog to close on \"&Cancel\"")
        prog.wait_state(lambda s: s["enabled"], "the main window to be enabled again")

        s = prog.select_row(0)
        se.check(s["file"] == chosen, "slot 1 shows %r" % s["file"])
        prog.click_main("TestButton")
        reader = rawaudio.Reader(out, rawaudio.RATE)
        se.wait_repetitions(prog, reader, 2, 15 + 4 * length, "two repetitions of the 8-bit named file")
        onsets = reader.onsets()
        se.check(reader.peak(onsets[0], reader.frames) > rawaudio.LOUD, "the sound is too quiet")
        hz = reader.tone_frequency(onsets[0], int(0.1 * rawaudio.RATE))
        se.check(abs(hz - 880) < 30, "it sounds at %.0f Hz, the file at 880 Hz" % hz)
        prog.click_main("StopButton")
        prog.quit("click")


SCENARIOS = {
    "names_pick_8bit_name": scenario_pick_8bit_name,
}


def main():
    return se.main(SCENARIOS)


if __name__ == "__main__":
    sys.exit(main())
