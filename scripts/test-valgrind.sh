#!/usr/bin/env bash
# One short end-to-end run of the real program under valgrind's memcheck, on
# Xvfb: type a description, Enter, Alt+S to save, Alt+Q to quit. Fails when
# memcheck reports any error (invalid reads or writes, uses of uninitialised
# values) or when the save did not reach the file. Leak checking is off: the
# toolkit keeps what it allocated until the process goes, and "&Quit" ends it
# at once.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

# SOUNDS_BUILD names a build directory to take the programs from as they are.
if [ -n "${SOUNDS_BUILD:-}" ]; then
    bin=$(cd "$SOUNDS_BUILD" && pwd)/bin
else
    cmake --preset default >/dev/null
    cmake --build --preset default -j"$(scripts/build-jobs.sh)" --target sounds-setting suoni-init make-samples suoni-demo >/dev/null
    bin=$top/build/bin
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/sounds-valgrind.XXXXXX")
pids=()
cleanup() {
    local rc=$?
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -TERM "${pids[i]}" 2>/dev/null || true
    done
    sleep 0.5
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -KILL "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    if [ "$rc" -ne 0 ] && [ -s "$work/valgrind.log" ]; then tail -n 60 "$work/valgrind.log" >&2; fi
    rm -rf "$work"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
fail() {
    echo "test-valgrind: $*" >&2
    exit 1
}
source "$(dirname "${BASH_SOURCE[0]}")/hang-guards.sh"

export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/demo" && chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 SDL_AUDIODRIVER=dummy
unset WAYLAND_DISPLAY
# A session bus of this run's own: nothing reaches the caller's desktop.
dbus-daemon --session --nofork --print-address=3 3>"$work/bus" 2>"$work/dbus.log" &
pids+=("$!")
wait_for 10 test -s "$work/bus" || fail "dbus-daemon did not start: $(cat "$work/dbus.log")"
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS
(cd "$work/demo" && "$bin/make-samples" . >/dev/null && "$bin/suoni-init" suoni.MDB >/dev/null && "$bin/suoni-demo" >/dev/null) ||
    fail "could not prepare the demo table"

# -r: no autorepeat, so a key held by a stalled xdotool arrives once.
Xvfb -displayfd 3 -noreset -r -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" 2>"$work/xvfb.log" &
pids+=("$!")
wait_for 10 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(head -n1 "$work/display")
export QT_QPA_PLATFORM=xcb

# Not ours: the X client library sends requests with uninitialised padding.
cat >"$work/libraries.supp" <<'EOF'
{
   x11-request-padding
   Memcheck:Param
   writev(vector[...])
   fun:__writev
   ...
   obj:*/libxcb.so*
}
EOF
(cd "$work/demo" && exec timeout "$(scaled 240)" valgrind --tool=memcheck --error-exitcode=1 --leak-check=no \
    --track-origins=yes --num-callers=30 --suppressions="$work/libraries.supp" \
    --log-file="$work/valgrind.log" "$bin/sounds-setting") &
app=$!
pids+=("$app")

window() { xdotool search --onlyvisible --name '^Sounds Setting$' 2>/dev/null | head -n1; }
has_window() { [ -n "$(window)" ]; }
wait_for 150 has_window || fail "the window did not show under valgrind"
win=$(window)
sleep "$(scaled 2)" # let the first paint settle; under valgrind everything is slow
xdotool windowfocus --sync "$win" 2>/dev/null || true

# Focus starts on "&Quit"; two Tabs reach the description of slot 1.
xdotool key --window "$win" --delay 200 Tab Tab
xdotool key --window "$win" --delay 100 ctrl+a
xdotool type --window "$win" --delay 80 'Checked by memcheck'
xdotool key --window "$win" --delay 300 Return alt+s
first_record() {
    python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT DescrSuono FROM suoni ORDER BY rowid LIMIT 1").fetchone()[0])' "$work/demo/suoni.MDB"
}
saved_already() { [ "$(first_record 2>/dev/null)" = "Checked by memcheck" ]; }
wait_for 60 saved_already || true  # the check below says what the file holds
xdotool key --window "$win" alt+q

status=0
wait_for 60 bash -c "! kill -0 $app 2>/dev/null" || fail "the program did not end on Alt+Q"
wait "$app" || status=$?

grep -q 'ERROR SUMMARY' "$work/valgrind.log" || fail "valgrind wrote no summary"
summary=$(grep 'ERROR SUMMARY' "$work/valgrind.log" | tail -n1)
echo "valgrind: ${summary#*== }"
[ "$status" -eq 0 ] || fail "valgrind or the program failed (status $status)"
grep -q 'ERROR SUMMARY: 0 errors' "$work/valgrind.log" || fail "memcheck found errors"

saved=$(first_record)
[ "$saved" = "Checked by memcheck" ] || fail "the save did not reach the file: record 1 holds '$saved'"
echo "valgrind: typed, saved and quit; record 1 holds '$saved'"
