#!/usr/bin/env bash
# Checks the program as it gets installed: builds the release configuration,
# installs it into a scratch prefix and checks exactly what lands there,
# validates the launcher and the AppStream metainfo, and builds the Debian
# package. As root it then installs that package with dpkg, starts the
# installed program headless (and on a virtual X server when one is at hand),
# and removes the package again, whatever happens.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-release
work=$(mktemp -d "${TMPDIR:-/tmp}/sounds-package.XXXXXX")
pids=()
we_installed=0

cleanup() {
    local rc=$?
    for pid in "${pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ "$we_installed" = 1 ]; then
        if ! timeout 120 dpkg -r sounds-setting >"$work/dpkg-r.log" 2>&1; then
            echo "test-package: dpkg -r sounds-setting failed:" >&2
            cat "$work/dpkg-r.log" >&2
            rc=1
        fi
    fi
    rm -rf "$work"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
    echo "test-package: FAIL: $*" >&2
    exit 1
}
# Runs a step quietly; shows its output only when it fails.
step() {
    local name=$1
    shift
    echo "-- $name"
    if ! "$@" >"$work/step.log" 2>&1; then
        cat "$work/step.log" >&2
        fail "$name"
    fi
}

# Packaging needs no test binaries, and leaving them out keeps an optimised
# build of the tests from standing between the package and its checks.
step "configure (release)" cmake --preset release -DSOUNDS_TESTS=OFF
step "build (release)" cmake --build --preset release -j"$(nproc)"

# --- cmake --install into a scratch prefix ---------------------------------
prefix=$work/prefix
step "cmake --install" cmake --install "$build" --prefix "$prefix"

desktop_id=$(sed -n 's/.*setDesktopFileName(QStringLiteral("\([^"]*\)")).*/\1/p' app/main.cpp)
[ -n "$desktop_id" ] || fail "app/main.cpp sets no desktop file name"
metainfo=io.github.soundssetting.SoundsSetting.metainfo.xml
icon_sizes="16 22 24 32 48 64 128 256"

expected=(
    bin/sounds-setting
    bin/suoni-init
    lib/sounds-setting/libsounds-audio.so
    "share/applications/$desktop_id.desktop"
    "share/metainfo/$metainfo"
    share/icons/hicolor/scalable/apps/sounds-setting.svg
)
for size in $icon_sizes; do expected+=("share/icons/hicolor/${size}x${size}/apps/sounds-setting.png"); done

# Exactly these files, nothing more: a stray install rule would ship in the package too.
printf '%s\n' "${expected[@]}" | sort >"$work/expected.txt"
(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$work/actual.txt"
if ! diff -u "$work/expected.txt" "$work/actual.txt"; then
    fail "the installed files differ from the expected list (- expected, + installed)"
fi
for exe in bin/sounds-setting bin/suoni-init lib/sounds-setting/libsounds-audio.so; do
    [ -x "$prefix/$exe" ] || [[ $exe == *.so ]] || fail "$exe is not executable"
    # The build tree is gone on a user's machine: no run path may point into it.
    if readelf -d "$prefix/$exe" | grep -E 'R(UN)?PATH' | grep -q "$PWD"; then
        fail "$exe keeps a run path into the build tree"
    fi
done

# Each PNG is square at its nominal size (width and height sit at bytes 16..23).
for size in $icon_sizes; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/sounds-setting.png
    read -r w0 w1 w2 w3 h0 h1 h2 h3 < <(od -An -tu1 -j16 -N8 "$png")
    w=$(((w0 << 24) | (w1 << 16) | (w2 << 8) | w3))
    h=$(((h0 << 24) | (h1 << 16) | (h2 << 8) | h3))
    [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "icon ${size}x${size} is ${w}x${h}"
done

desktop=$prefix/share/applications/$desktop_id.desktop
step "desktop-file-validate" desktop-file-validate "$desktop"
grep -qx 'Exec=sounds-setting' "$desktop" || fail "the launcher does not start sounds-setting"
grep -qx 'Icon=sounds-setting' "$desktop" || fail "the launcher's icon is not the installed one"
step "appstreamcli validate" appstreamcli validate --no-net "$prefix/share/metainfo/$metainfo"
grep -q "<launchable type=\"desktop-id\">$desktop_id.desktop</launchable>" "$prefix/share/metainfo/$metainfo" ||
    fail "the metainfo does not name the launcher $desktop_id.desktop"

# --- the Debian package ------------------------------------------------------
step "cpack" cpack --config "$build/CPackConfig.cmake" -B "$work/deb"
debs=("$work"/deb/*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "cpack wrote no single .deb"
deb=${debs[0]}
[ "$(dpkg-deb -f "$deb" Package)" = sounds-setting ] || fail "the package is not named sounds-setting"
depends=$(dpkg-deb -f "$deb" Depends)
echo "   Depends: $depends"
for dep in timgm6mb-soundfont fonts-liberation2 libqt6widgets6 libqt6gui6 libsdl2-2.0-0 libfluidsynth3 libsqlite3-0; do
    [[ ", $depends," == *", $dep "* || ", $depends," == *", $dep,"* ]] || fail "Depends lacks $dep"
done
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' | grep -v '/$' | sort >"$work/deb-files.txt"
sed 's|^|usr/|' "$work/expected.txt" | sort >"$work/deb-expected.txt"
diff -u "$work/deb-expected.txt" "$work/deb-files.txt" || fail "the package's files differ from the install's"

if [ "$(id -u)" -ne 0 ] || ! command -v dpkg >/dev/null; then
    echo "-- SKIP dpkg -i: needs root and dpkg"
    echo "test-package: passed (without the dpkg install)"
    exit 0
fi

# --- install it on this machine, run it, remove it ---------------------------
status=$(dpkg-query -W -f='${Status}' sounds-setting 2>/dev/null || true)
case "$status" in
    "" | "unknown ok not-installed" | "deinstall ok config-files") ;;
    *)
        echo "-- SKIP dpkg -i: sounds-setting is already on this machine ($status); leaving it alone"
        echo "test-package: passed (without the dpkg install)"
        exit 0
        ;;
esac
for f in /usr/bin/sounds-setting /usr/bin/suoni-init; do
    # dpkg would silently take over such a file and then delete it on removal.
    if [ -e "$f" ]; then
        echo "-- SKIP dpkg -i: $f exists outside any package; leaving it alone"
        echo "test-package: passed (without the dpkg install)"
        exit 0
    fi
done

we_installed=1 # from here on the trap removes it, also half-installed
echo "-- dpkg -i $(basename "$deb")"
if ! timeout 300 dpkg -i "$deb" >"$work/dpkg-i.log" 2>&1; then
    cat "$work/dpkg-i.log" >&2
    fail "dpkg -i (a dependency that scripts/packages/run.txt should bring is missing?)"
fi
[ "$(dpkg-query -W -f='${Status}' sounds-setting)" = "install ok installed" ] || fail "the package is not configured"
# The audio module is loaded at the first sound command, from ../lib beside bin/.
for elf in /usr/bin/sounds-setting /usr/lib/sounds-setting/libsounds-audio.so; do
    if ldd "$elf" | grep -q 'not found'; then
        ldd "$elf" >&2
        fail "the installed $elf misses a library"
    fi
done

run=$work/run
mkdir -p "$run"
(cd "$run" && timeout 30 /usr/bin/suoni-init) || fail "the installed suoni-init failed"
[ -s "$run/suoni.MDB" ] || fail "the installed suoni-init made no suoni.MDB"

# Starts the installed program in $run, checks it still runs after about two
# seconds, then ends it. $1 names the try; the rest is the environment.
run_installed() {
    local what=$1
    shift
    echo "-- installed sounds-setting runs ($what)"
    (cd "$run" && exec env "$@" SDL_AUDIODRIVER=dummy timeout 60 /usr/bin/sounds-setting) \
        >"$work/app.out" 2>"$work/app.err" &
    local pid=$!
    pids+=("$pid")
    sleep 2
    if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid" || true
        cat "$work/app.out" "$work/app.err" >&2
        fail "the installed program ended by itself ($what)"
    fi
    if [ -n "${DISPLAY_CHECK:-}" ]; then "$DISPLAY_CHECK" || fail "no window on the X server ($what)"; fi
    kill -TERM "$pid"
    wait "$pid" 2>/dev/null || true
    if grep -qiE 'could not (load|find) the qt platform plugin|cannot open shared object' "$work/app.err"; then
        cat "$work/app.err" >&2
        fail "the installed program lacks a run-time part ($what)"
    fi
}

run_installed offscreen QT_QPA_PLATFORM=offscreen

# The X11 plugin pulls in its own libraries: try it on a virtual X server.
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    pids+=("$!")
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    [ -s "$work/display" ] || fail "Xvfb did not start"
    display=:$(head -n1 "$work/display")
    has_window() { DISPLAY=$display timeout 5 xdotool search --name '^Sounds Setting$' >/dev/null; }
    DISPLAY_CHECK=has_window run_installed "X11 on Xvfb" QT_QPA_PLATFORM=xcb DISPLAY="$display"
else
    echo "-- SKIP X11 run: no Xvfb or xdotool"
fi

echo "-- dpkg -r sounds-setting"
timeout 120 dpkg -r sounds-setting >"$work/dpkg-r.log" 2>&1 || {
    cat "$work/dpkg-r.log" >&2
    fail "dpkg -r"
}
we_installed=0
status=$(dpkg-query -W -f='${Status}' sounds-setting 2>/dev/null || true)
case "$status" in
    "" | "unknown ok not-installed" | "deinstall ok config-files") ;;
    *) fail "sounds-setting is still installed ($status)" ;;
esac
[ ! -e /usr/bin/sounds-setting ] || fail "/usr/bin/sounds-setting is still there"
echo "test-package: passed"
