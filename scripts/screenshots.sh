#!/usr/bin/env bash
# Renders the README's screenshots into docs/screenshots/: the main window, the
# file dialog, and the dialog over the (disabled) main window, each at
# device-pixel ratio 1 and 2 (the "@2x" files). The program runs on a demo
# table under Xvfb with xfwm4 as the window manager, and is driven with
# xdotool. Usage: scripts/screenshots.sh [--dark]
# --dark renders the same with a dark palette (qt6ct's "darker" colours), into
# the "-dark" files.
# SOUNDS_BUILD=DIR uses the binaries of an existing build directory instead of
# building the default preset.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
out=$top/docs/screenshots
variant=
if [ "${1:-}" = --dark ]; then
    variant=-dark
    [ -f /usr/share/qt6ct/colors/darker.conf ] || {
        echo "screenshots: qt6ct is missing (scripts/deps.sh build run test installs it)" >&2
        exit 1
    }
fi

for tool in Xvfb xfwm4 dbus-run-session xdotool xwininfo xprop import /usr/bin/convert setsid; do
    command -v "$tool" >/dev/null || {
        echo "screenshots: $tool is missing (scripts/deps.sh build run test installs it)" >&2
        exit 1
    }
done

if [ -n "${SOUNDS_BUILD:-}" ]; then
    build=$(cd "$SOUNDS_BUILD" && pwd)
else
    cmake --preset default >/dev/null
    build=$top/build
fi
cmake --build "$build" -j"$("$top"/scripts/build-jobs.sh)" --target sounds-setting suoni-init make-samples suoni-demo >/dev/null
bin=$build/bin

# The demo table sits at a fixed, short place, so that the paths the windows
# show are the same on every run and fit their boxes. mkdir fails if it
# exists: it is then someone else's, and stays untouched.
demo=/tmp/sounds-demo
mkdir "$demo" || {
    echo "screenshots: $demo already exists; remove it or wait for the other run" >&2
    exit 1
}
work=$(mktemp -d "${TMPDIR:-/tmp}/sounds-shots.XXXXXX")
groups=() # process group ids: every process started here leads its own group

stop_group() {
    local g=$1
    kill -TERM -- "-$g" 2>/dev/null || return 0
    for _ in $(seq 20); do
        kill -0 -- "-$g" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL -- "-$g" 2>/dev/null || true
    wait "$g" 2>/dev/null || true
}
cleanup() {
    local rc=$?
    local i
    for ((i = ${#groups[@]} - 1; i >= 0; i--)); do stop_group "${groups[i]}"; done
    groups=()
    rm -rf "$work" "$demo"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
    echo "screenshots: $*" >&2
    exit 1
}
# Polls "$@" every 0.1 s for at most $1 seconds.
wait_for() {
    local secs=$1
    shift
    local i
    for ((i = 0; i < secs * 10; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
# Starts "$@" in the background as the leader of a new process group.
# Outside job control the child is no group leader yet, so setsid needs no fork
# and $! is the new group's id.
spawn() {
    setsid "$@" &
    groups+=("$!")
}

# Keeps the session's state (X authority, D-Bus, xfconf, caches) in the
# scratch directory rather than in the user's home.
export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 # no accessibility bus for the window manager

(cd "$demo" && "$bin/make-samples" . && "$bin/suoni-init" suoni.MDB >/dev/null && "$bin/suoni-demo") ||
    fail "could not prepare the demo table"
qt_theme=()
if [ -n "$variant" ]; then
    mkdir -p "$XDG_CONFIG_HOME/qt6ct"
    # Only the colours change: the style and the font stay Qt's defaults.
    printf '%s\n' '[Appearance]' 'color_scheme_path=/usr/share/qt6ct/colors/darker.conf' 'custom_palette=true' \
        'style=Fusion' '[Fonts]' 'general="Sans Serif,9,-1,5,400,0,0,0,0,0,0,0,0,0,0,1"' \
        'fixed="Monospace,9,-1,5,400,0,0,0,0,0,0,0,0,0,0,1"' >"$XDG_CONFIG_HOME/qt6ct/qt6ct.conf"
    qt_theme=(QT_QPA_PLATFORMTHEME=qt6ct)
fi

# Geometry of a window in root coordinates: "x y w h", with the frame the
# window manager put around it.
frame_geometry() {
    local id=$1 x y w h l r t b
    x=$(xwininfo -id "$id" | sed -n 's/.*Absolute upper-left X: *//p')
    y=$(xwininfo -id "$id" | sed -n 's/.*Absolute upper-left Y: *//p')
    w=$(xwininfo -id "$id" | sed -n 's/.*Width: *//p')
    h=$(xwininfo -id "$id" | sed -n 's/.*Height: *//p')
    read -r l r t b < <(xprop -id "$id" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ',') || true
    echo "$((x - ${l:-0})) $((y - ${t:-0})) $((w + ${l:-0} + ${r:-0})) $((h + ${t:-0} + ${b:-0}))"
}
crop() { # crop ROOT.png "x y w h" OUT.png
    local x y w h
    read -r x y w h <<<"$2"
    /usr/bin/convert "$1" -crop "${w}x${h}+${x}+${y}" +repage -strip "$3"
}
app_windows() { xdotool search --onlyvisible --pid "$app" --name '^Sounds Setting$' 2>/dev/null || true; }
has_windows() { [ "$(app_windows | wc -l)" -ge "$1" ]; }
framed() { xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '='; }
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
display_ready() { [ -s "$work/display" ]; }

mkdir -p "$out"
shoot() { # shoot SCALE SUFFIX SCREEN
    local scale=$1 suffix=$2 screen=$3
    echo "-- device-pixel ratio $scale"
    rm -f "$work/display"
    spawn Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "$screen" 3>"$work/display" 2>"$work/xvfb.log"
    wait_for 10 display_ready || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    export DISPLAY=:$(head -n1 "$work/display")

    # xfwm4 reads its theme from xfconf, which reads this file: at a ratio of
    # 2 the frame takes the theme drawn for it, so title and buttons scale too.
    local theme=Default title_font="Sans Bold 9"
    [ "$scale" = 2 ] && theme=Default-xhdpi title_font="Sans Bold 18"
    mkdir -p "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
    cat >"$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/xfwm4.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfwm4" version="1.0">
  <property name="general" type="empty">
    <property name="theme" type="string" value="$theme"/>
    <property name="title_font" type="string" value="$title_font"/>
  </property>
</channel>
EOF
    spawn dbus-run-session -- xfwm4 --compositor=off >"$work/wm.log" 2>&1
    wait_for 15 wm_running || fail "xfwm4 did not start: $(cat "$work/wm.log")"

    # No session bus for the program: it would otherwise start one of its own
    # that outlives it.
    (cd "$demo" && exec env "${qt_theme[@]}" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" SDL_AUDIODRIVER=dummy \
        DBUS_SESSION_BUS_ADDRESS=disabled: setsid "$bin/sounds-setting") >"$work/app.log" 2>&1 &
    app=$!
    groups+=("$app")
    wait_for 15 has_windows 1 || fail "the main window did not show: $(cat "$work/app.log")"
    local main
    main=$(app_windows | head -n1)
    wait_for 10 framed "$main" || fail "xfwm4 did not frame the main window"
    xdotool mousemove 0 0
    sleep 1 # let the first paint settle
    import -window root "$work/root.png"
    crop "$work/root.png" "$(frame_geometry "$main")" "$out/main-window$variant$suffix.png"

    local cx cy ax ay
    ax=$(xwininfo -id "$main" | sed -n 's/.*Absolute upper-left X: *//p')
    ay=$(xwininfo -id "$main" | sed -n 's/.*Absolute upper-left Y: *//p')
    # The marks of a file that is not there: a letter typed at the end of
    # the File box (at 240,1200 twips in Frame1, 3015 x 285), the pointer
    # resting on the box for its tooltip; the letter goes again after.
    cx=$((ax + (2 * (4200 + 240) + 3015) * scale / 30))
    cy=$((ay + (2 * (240 + 1200) + 285) * scale / 30))
    xdotool mousemove "$cx" "$cy" click 1
    xdotool key End type x
    xdotool mousemove $((ax + (4200 + 240 + 600) * scale / 15)) "$cy"
    sleep 2 # the check's answer, and the tooltip
    import -window root "$work/root.png"
    crop "$work/root.png" "$(frame_geometry "$main")" "$out/marks$variant$suffix.png"
    xdotool mousemove "$cx" "$cy" click 1 key End BackSpace
    xdotool mousemove 0 0
    sleep 0.5

    # "Select File" is at 1200,1560 twips in Frame1 (at 4200,240), 1215 x 375
    # twips; 15 twips make a logical pixel. Click its centre.
    cx=$((ax + (2 * (4200 + 1200) + 1215) * scale / 30))
    cy=$((ay + (2 * (240 + 1560) + 375) * scale / 30))
    xdotool mousemove "$cx" "$cy" click 1
    wait_for 15 has_windows 2 || fail "the file dialog did not open: $(cat "$work/app.log")"
    local dialog
    dialog=$(app_windows | grep -vx "$main" | head -n1)
    xdotool mousemove 0 0
    sleep 1
    import -window root "$work/root.png"
    crop "$work/root.png" "$(frame_geometry "$dialog")" "$out/file-dialog$variant$suffix.png"

    # Both windows together: the bounding box of the two frames.
    local mx my mw mh dx dy dw dh x0 y0 x1 y1
    read -r mx my mw mh <<<"$(frame_geometry "$main")"
    read -r dx dy dw dh <<<"$(frame_geometry "$dialog")"
    x0=$((mx < dx ? mx : dx))
    y0=$((my < dy ? my : dy))
    x1=$((mx + mw > dx + dw ? mx + mw : dx + dw))
    y1=$((my + mh > dy + dh ? my + mh : dy + dh))
    crop "$work/root.png" "$x0 $y0 $((x1 - x0)) $((y1 - y0))" "$out/dialog-over-window$variant$suffix.png"

    local i
    for ((i = ${#groups[@]} - 1; i >= 0; i--)); do stop_group "${groups[i]}"; done
    groups=()
}

shoot 1 "" 1024x768x24
shoot 2 "@2x" 2048x1536x24
ls -l "$out"
