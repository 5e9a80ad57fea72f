#!/usr/bin/env bash
# Checks the program as it gets installed: builds the release configuration,
# installs it into a scratch prefix and checks exactly what lands there,
# validates the launcher, the file type, the AppStream metainfo, the manual
# pages and the copyright file, and builds the Debian package. As root it then
# installs that package with dpkg, starts the installed program headless (and
# on a virtual X server when one is at hand), checks the file type the desktop
# gives a suoni.MDB, runs the end-to-end scenarios against the installed
# program as a throwaway user who is not root, and removes the package and
# the user again, whatever happens. --build-only builds it and checks nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-release
work=$(mktemp -d "${TMPDIR:-/tmp}/sounds-package.XXXXXX")
pids=()
we_installed=0
test_user=""
test_home=""

cleanup() {
    local rc=$?
    for pid in "${pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ -n "$test_user" ]; then
        userdel "$test_user" >"$work/userdel.log" 2>&1 || {
            echo "test-package: userdel $test_user failed:" >&2
            cat "$work/userdel.log" >&2
            rc=1
        }
    fi
    [ -z "$test_home" ] || rm -rf "$test_home"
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
source "$(dirname "${BASH_SOURCE[0]}")/hang-guards.sh"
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
step "configure (release)" cmake --preset release -DSOUNDS_TESTS=OFF -DSOUNDS_BENCH=OFF
step "build (release)" cmake --build --preset release -j"$(scripts/build-jobs.sh)"
[ "${1:-}" != --build-only ] || exit 0

# --- cmake --install into a scratch prefix ---------------------------------
prefix=$work/prefix
step "cmake --install" cmake --install "$build" --prefix "$prefix"

# Wherever in the program's sources the call is: it moves as the start-up is reworked.
desktop_id=$(sed -n 's/.*setDesktopFileName(QStringLiteral("\([^"]*\)")).*/\1/p' app/*.cpp | sort -u)
[ -n "$desktop_id" ] || fail "the program (app/) sets no desktop file name"
[ "$(printf '%s\n' "$desktop_id" | wc -l)" -eq 1 ] || fail "the program sets more than one desktop file name: $desktop_id"
metainfo=io.github.soundssetting.soundssetting.metainfo.xml
icon_sizes="16 22 24 32 48 64 128 256"

expected=(
    bin/sounds-setting
    bin/suoni-init
    lib/sounds-setting/libsounds-audio.so
    lib/sounds-setting/sounds-check
    "share/applications/$desktop_id.desktop"
    "share/metainfo/$metainfo"
    share/icons/hicolor/scalable/apps/sounds-setting.svg
    share/mime/packages/sounds-setting.xml
    share/man/man1/sounds-setting.1.gz
    share/man/man1/suoni-init.1.gz
    share/doc/sounds-setting/copyright
    share/doc/sounds-setting/changelog.gz
)
for size in $icon_sizes; do expected+=("share/icons/hicolor/${size}x${size}/apps/sounds-setting.png"); done

# Exactly these files, nothing more: a stray install rule would ship in the package too.
printf '%s\n' "${expected[@]}" | sort >"$work/expected.txt"
(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$work/actual.txt"
if ! diff -u "$work/expected.txt" "$work/actual.txt"; then
    fail "the installed files differ from the expected list (- expected, + installed)"
fi
for exe in bin/sounds-setting bin/suoni-init lib/sounds-setting/libsounds-audio.so lib/sounds-setting/sounds-check; do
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
# A menu start works on the per-user table; a file manager passes the file.
grep -qx 'Exec=sounds-setting --user-table %f' "$desktop" || fail "the launcher does not start sounds-setting --user-table %f"
mime_type=application/x-sounds-setting-table
grep -qx "MimeType=$mime_type;" "$desktop" || fail "the launcher does not declare $mime_type"
grep -qx 'Icon=sounds-setting' "$desktop" || fail "the launcher's icon is not the installed one"
step "appstreamcli validate --pedantic" appstreamcli validate --pedantic --no-net "$prefix/share/metainfo/$metainfo"
# The metainfo's file name is its component id, which is lower case.
component_id=$(sed -n 's|^ *<id>\(.*\)</id>|\1|p' "$prefix/share/metainfo/$metainfo" | head -n1)
[ "$component_id.metainfo.xml" = "$metainfo" ] || fail "the metainfo file is not named after its id $component_id"
for tag in project_license 'url type="homepage"'; do
    grep -q "<$tag>" "$prefix/share/metainfo/$metainfo" || fail "the metainfo has no <$tag>"
done

# The file type: in a scratch MIME database beside the system's types, a
# suoni.MDB in any letter case gets it (over the *.mdb of Jet databases), and
# other files with an SQLite header do not.
mime=$work/share/mime
mkdir -p "$mime/packages" "$work/types"
cp /usr/share/mime/packages/freedesktop.org.xml "$prefix/share/mime/packages/sounds-setting.xml" "$mime/packages/"
step "update-mime-database" update-mime-database "$mime"
for name in suoni.MDB SUONI.mdb Suoni.Mdb other.mdb other.sqlite; do
    mkdir -p "$work/types/$name.d"
    printf 'SQLite format 3\0' >"$work/types/$name.d/$name"
    got=$(XDG_DATA_HOME=$work/none XDG_DATA_DIRS=$work/share gio info -a standard::content-type "$work/types/$name.d/$name" |
        sed -n 's/^ *standard::content-type: //p')
    case $name in
        [Ss][Uu][Oo][Nn][Ii].[Mm][Dd][Bb]) [ "$got" = "$mime_type" ] || fail "$name is of type '$got', not $mime_type" ;;
        *) [ "$got" != "$mime_type" ] || fail "$name is of type $got" ;;
    esac
done

# Manual pages: compressed, and rendered without a warning.
for page in sounds-setting suoni-init; do
    gz=$prefix/share/man/man1/$page.1.gz
    gzip -t "$gz" || fail "$page.1.gz is not gzip"
    warnings=$(zcat "$gz" | LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l - 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || fail "man $page warns: $warnings"
    zcat "$gz" | LC_ALL=C.UTF-8 MANWIDTH=80 man -l - 2>/dev/null | grep -q "^NAME" || fail "man $page shows no NAME"
done
man_src=$(zcat "$prefix/share/man/man1/sounds-setting.1.gz")
for opt in user-table help version; do
    [[ $man_src == *"\\-\\-${opt//-/\\-}"* ]] || fail "the manual page does not describe --$opt"
done

# The copyright file is machine-readable (DEP-5) and every licence it names
# has its text.
copyright=$prefix/share/doc/sounds-setting/copyright
head -n1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format"
grep -qx 'Files: \*' "$copyright" || fail "the copyright file has no Files: * paragraph"
for lic in $(sed -n 's/^License: //p' "$copyright" | sort -u); do
    awk -v l="License: $lic" '$0 == l { getline; if ($0 ~ /^ /) found = 1 } END { exit !found }' "$copyright" ||
        fail "the copyright file gives no text for $lic"
done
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
[[ ", $depends," == *", timgm6mb-soundfont | sf2-soundfont-gm,"* ]] || fail "Depends lacks the soundfont: $depends"
for dep in fonts-liberation2 libqt6widgets6 libqt6gui6 libsdl2-2.0-0 libfluidsynth3 libsqlite3-0; do
    [[ ", $depends," == *", $dep "* || ", $depends," == *", $dep,"* ]] || fail "Depends lacks $dep"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = qt6-translations-l10n ] || fail "the package does not recommend qt6-translations-l10n"
# The audio module is private: nothing may run ldconfig for it.
dpkg-deb -e "$deb" "$work/control"
for script in "$work"/control/*; do
    if grep -q ldconfig "$script"; then fail "$(basename "$script") runs ldconfig"; fi
done
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' | grep -v -e '/$' -e '^$' | sort >"$work/deb-files.txt"
sed 's|^|usr/|' "$work/expected.txt" | sort >"$work/deb-expected.txt"
diff -u "$work/deb-expected.txt" "$work/deb-files.txt" || fail "the package's files differ from the install's"
# Debian's own checker: no error or warning (its notes on hardening and
# stripping stay, as the build flags are the project's own).
if command -v lintian >/dev/null; then
    echo "-- lintian"
    lintian "$deb" >"$work/lintian.log" 2>&1 || true
    if grep -E '^[EW]: ' "$work/lintian.log"; then fail "lintian reports errors or warnings"; fi
else
    echo "-- SKIP lintian: not installed"
fi

if [ "$(id -u)" -ne 0 ] || ! command -v dpkg >/dev/null; then
    echo "-- SKIP dpkg -i: needs root and dpkg"
    echo "test-package: passed (without the dpkg install)"
    exit 0
fi

# --- install it on this machine, run it, remove it ---------------------------
# A second check on this machine (another checkout's ./test.sh) waits here
# until the first has removed the package again, instead of finding it half
# installed or removing it under the first. The lock is held to the exit.
exec 9>/run/lock/sounds-setting-package.lock
flock -w "$(scaled 3600)" 9 || fail "another package check held the install for too long"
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
for elf in /usr/bin/sounds-setting /usr/lib/sounds-setting/libsounds-audio.so /usr/lib/sounds-setting/sounds-check; do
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
    (cd "$run" && exec env "$@" SDL_AUDIODRIVER=dummy timeout "$(scaled 60)" /usr/bin/sounds-setting) \
        >"$work/app.out" 2>"$work/app.err" &
    local pid=$!
    pids+=("$pid")
    sleep 2
    if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid" || true
        cat "$work/app.out" "$work/app.err" >&2
        fail "the installed program ended by itself ($what)"
    fi
    if [ -n "${DISPLAY_CHECK:-}" ]; then wait_for 20 "$DISPLAY_CHECK" || fail "no window on the X server ($what)"; fi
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
    Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    pids+=("$!")
    wait_for 10 test -s "$work/display" || fail "Xvfb did not start"
    display=:$(head -n1 "$work/display")
    has_window() { DISPLAY=$display timeout 5 xdotool search --name '^Sounds Setting$' >/dev/null; }
    DISPLAY_CHECK=has_window run_installed "X11 on Xvfb" QT_QPA_PLATFORM=xcb DISPLAY="$display"
else
    echo "-- SKIP X11 run: no Xvfb or xdotool"
fi

# The installed file type and launcher, as a desktop sees them once dpkg's
# triggers have updated the MIME and desktop databases.
if command -v gio >/dev/null && command -v xdg-mime >/dev/null; then
    echo "-- the installed file type"
    mkdir -p "$work/opened"
    cp "$run/suoni.MDB" "$work/opened/suoni.MDB"
    got=$(gio info -a standard::content-type "$work/opened/suoni.MDB" | sed -n 's/^ *standard::content-type: //p')
    [ "$got" = "$mime_type" ] || fail "gio gives the installed suoni.MDB the type $got"
    got=$(XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$work/opened/suoni.MDB")
    [ "$got" = "$mime_type" ] || fail "xdg-mime gives the installed suoni.MDB the type $got"
    got=$(XDG_DATA_HOME=$work/none xdg-mime query default "$mime_type")
    [ "$got" = "$desktop_id.desktop" ] || fail "the default application for $mime_type is '$got'"
    man -w sounds-setting >/dev/null 2>&1 || fail "man does not find the installed sounds-setting page"
else
    echo "-- SKIP the installed file type: no gio or xdg-mime"
fi

# The end-to-end scenarios against the installed program, as a user who is
# not root, from an empty home: the launcher's Exec line, opening a file, and
# the main scenarios (a root-only assumption would pass as root only).
if command -v useradd >/dev/null && command -v runuser >/dev/null && command -v Xvfb >/dev/null; then
    test_home=$(mktemp -d /tmp/sounds-user.XXXXXX)
    chmod 0755 "$test_home"
    useradd --no-create-home --home-dir "$test_home/home" --shell /bin/sh --user-group "sounds-check-$$" ||
        fail "useradd sounds-check-$$"
    test_user=sounds-check-$$
    mkdir -m 0700 "$test_home/home"
    cp -r tests/e2e "$test_home/e2e"
    chown -R "$test_user:" "$test_home/home" "$test_home/e2e"
    as_user() {
        runuser -u "$test_user" -- env -i HOME="$test_home/home" PATH=/usr/bin:/bin LANG=C.UTF-8 \
            ${SOUNDS_TEST_SLOWDOWN:+SOUNDS_TEST_SLOWDOWN="$SOUNDS_TEST_SLOWDOWN"} \
            TMPDIR="$test_home/home" timeout "$(scaled 900)" "$@"
    }
    [ "$(as_user id -u)" != 0 ] || fail "the test user is root"
    echo "-- end-to-end scenarios as the user $test_user (not root)"
    # As many at once as there are cores: each waits on its window most of
    # the time, and has a session of its own.
    as_user /usr/bin/python3 "$test_home/e2e/desktop_e2e.py" --jobs "$(nproc)" --bin /usr/bin/sounds-setting \
        --suoni-init /usr/bin/suoni-init --desktop-file "/usr/share/applications/$desktop_id.desktop" \
        >"$work/user-e2e.log" 2>&1 || { cat "$work/user-e2e.log" >&2; fail "the desktop scenarios as $test_user"; }
    as_user /usr/bin/python3 "$test_home/e2e/sounds_e2e.py" --jobs "$(nproc)" --bin /usr/bin/sounds-setting \
        --suoni-init /usr/bin/suoni-init >>"$work/user-e2e.log" 2>&1 ||
        { cat "$work/user-e2e.log" >&2; fail "the end-to-end scenarios as $test_user"; }
    grep -E '^(PASS|FAIL)' "$work/user-e2e.log" | sed 's/^/   /'
    userdel "$test_user" || fail "userdel $test_user"
    test_user=""
else
    echo "-- SKIP the run as a normal user: no useradd, runuser or Xvfb"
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
