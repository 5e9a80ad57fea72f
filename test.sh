#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build,
# the whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer,
# then each scripts/test-*.sh. Every stage runs even when an earlier one
# failed; the summary at the end tells each stage's outcome and the command
# that runs it again, and ends with the last lines of each failed stage's log.
# Exits non-zero when any stage failed. The builds that later stages need are
# begun while a suite runs, at the lowest priority, on the cores it leaves idle.
set -uo pipefail
cd "$(dirname "$0")" || exit 1

# nproc answers OMP_NUM_THREADS when set, which says nothing of the cores.
jobs=$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc)
logs=build-logs
mkdir -p "$logs"

names=()
outcomes=()
commands=()
notes=()

# record NAME COMMAND OUTCOME NOTE: one line of the summary.
record() {
    names+=("$1")
    commands+=("$2")
    outcomes+=("$3")
    notes+=("$4")
}

# stage NAME COMMAND: runs COMMAND (a shell line) with its output shown and
# kept in $logs/NAME.log, and records how it went.
stage() {
    local name=$1 command=$2 started=$SECONDS rc=0
    echo
    echo "== $name: $command"
    # Begun in a process group of its own and waited for with wait, which a
    # signal interrupts: the traps then end the script at once, and the stage
    # with it, instead of only after the stage. Begun in the background, its
    # SIGINT and SIGQUIT would be ignored, and tests expect them as usual.
    setsid env --default-signal=INT,QUIT bash -o pipefail -c \
        'bash -o pipefail -c "$1" 2>&1 | tee "$2"' stage "$command" "$logs/$name.log" &
    stage_pid=$!
    wait "$stage_pid" || rc=$?
    stage_pid=
    record "$name" "$command" "$( ((rc == 0)) && echo pass || echo FAIL)" "$((SECONDS - started)) s"
    return "$rc"
}

# ahead NAME COMMAND: begins COMMAND now, at the lowest priority, its output
# kept in $logs/NAME.log, for a later stage (or finish_ahead) to wait for.
declare -A ahead_pid ahead_started
stage_pid=
ahead() {
    ahead_started[$1]=$SECONDS
    setsid nice -n 19 bash -o pipefail -c "$2" >"$logs/$1.log" 2>&1 &
    ahead_pid[$1]=$!
}

# await NAME: waits for what ahead began; returns its exit status.
await() {
    local pid=${ahead_pid[$1]:-} rc=0
    [ -n "$pid" ] || return 0
    wait "$pid" || rc=$?
    unset "ahead_pid[$1]"
    return "$rc"
}

# finish_ahead NAME COMMAND: waits for a stage begun ahead, then shows and
# records it as stage does.
finish_ahead() {
    local name=$1 command=$2 rc=0
    echo
    echo "== $name: $command (begun $((SECONDS - ahead_started[$name])) s ago, beside the stage before)"
    await "$name" || rc=$?
    cat "$logs/$name.log"
    record "$name" "$command" "$( ((rc == 0)) && echo pass || echo FAIL)" \
        "$((SECONDS - ahead_started[$name])) s, beside the stage before"
    return "$rc"
}

# What was begun ahead and not waited for ends with the script.
stop_ahead() {
    local pid
    for pid in "${ahead_pid[@]}" ${stage_pid:-}; do kill -TERM -- "-$pid" 2>/dev/null || true; done
}
trap stop_ahead EXIT
trap 'exit 130' INT TERM

# not_run NAME COMMAND WHY: a stage that cannot run because one before failed.
not_run() {
    # An earlier run's log would be shown after the summary as this one's.
    rm -f "$logs/$1.log"
    record "$1" "$2" FAIL "not run: $3"
}

# ctest_stage NAME PRESET: the suite of one build, then what it skipped.
ctest_stage() {
    local name=$1 preset=$2 skipped
    if stage "$name" "ctest --preset $preset -j$jobs"; then :; else
        commands[-1]="ctest --preset $preset -j$jobs --rerun-failed"
    fi
    # ctest lists what did not run as "<n> - <name> (Skipped)".
    skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$logs/$name.log" | paste -sd ' ' -)
    [ -z "$skipped" ] || notes[-1]+="; skipped: $skipped"
}

stage deps "scripts/deps.sh build run test"

# The job count is taken as each build begins: one per core, fewer where the
# memory left (beside a suite, or another build) holds fewer compilers.
build() { echo "cmake --preset $1 && cmake --build --preset $1 -j\$(scripts/build-jobs.sh)"; }

# The suites leave cores idle while their windows and sound servers wait;
# the next build takes those.
if stage build-default "$(build default)"; then
    ahead build-asan "$(build asan)"
    ctest_stage ctest-default default
else
    not_run ctest-default "$(build default) && ctest --preset default -j$jobs" "the build failed"
    ahead build-asan "$(build asan)"
fi
if finish_ahead build-asan "$(build asan)"; then
    # The fuzz targets' and the package's builds, for their stages below.
    ahead builds-ahead "scripts/test-fuzz.sh --build-only; scripts/test-package.sh --build-only"
    ctest_stage ctest-asan asan
else
    not_run ctest-asan "$(build asan) && ctest --preset asan -j$jobs" "the build failed"
fi
# Whatever these builds met, each stage below builds again and tells it.
await builds-ahead || true

for extra in scripts/test-*.sh; do
    [ -e "$extra" ] || continue
    stage "$(basename "$extra" .sh)" "$extra"
done

echo
echo "== summary (logs in $logs/)"
failed=0
for i in "${!names[@]}"; do
    printf '%-16s %-4s  %s\n' "${names[i]}" "${outcomes[i]}" "${notes[i]}"
    printf '%-16s       rerun: %s\n' "" "${commands[i]}"
    [ "${outcomes[i]}" = pass ] || failed=$((failed + 1))
done
for i in "${!names[@]}"; do
    [ "${outcomes[i]}" = pass ] || [ ! -s "$logs/${names[i]}.log" ] || {
        echo
        echo "== the end of $logs/${names[i]}.log"
        tail -n 25 "$logs/${names[i]}.log"
    }
done
if [ "$failed" -ne 0 ]; then
    echo
    echo "$failed of ${#names[@]} stages failed."
    exit 1
fi
echo "All ${#names[@]} stages passed."
