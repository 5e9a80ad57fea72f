#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build,
# the whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer,
# then each scripts/test-*.sh. Every stage runs even when an earlier one
# failed; the summary at the end tells each stage's outcome and the command
# that runs it again. Exits non-zero when any stage failed.
set -uo pipefail
cd "$(dirname "$0")"

jobs=$(nproc)
logs=build-logs
mkdir -p "$logs"

names=()
outcomes=()
commands=()
notes=()

# stage NAME COMMAND: runs COMMAND (a shell line) with its output shown and
# kept in $logs/NAME.log, and records how it went.
stage() {
    local name=$1 command=$2 started=$SECONDS rc
    echo
    echo "== $name: $command"
    bash -o pipefail -c "$command" 2>&1 | tee "$logs/$name.log"
    rc=${PIPESTATUS[0]}
    names+=("$name")
    commands+=("$command")
    if [ "$rc" -eq 0 ]; then
        outcomes+=("pass")
    else
        outcomes+=("FAIL")
    fi
    notes+=("$((SECONDS - started)) s")
    return "$rc"
}

# not_run NAME COMMAND WHY: a stage that cannot run because one before failed.
not_run() {
    names+=("$1")
    commands+=("$2")
    outcomes+=("FAIL")
    notes+=("not run: $3")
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

for preset in default asan; do
    build="cmake --preset $preset && cmake --build --preset $preset -j$jobs"
    if stage "build-$preset" "$build"; then
        ctest_stage "ctest-$preset" "$preset"
    else
        not_run "ctest-$preset" "$build && ctest --preset $preset -j$jobs" "the build failed"
    fi
done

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
if [ "$failed" -ne 0 ]; then
    echo "$failed of ${#names[@]} stages failed."
    exit 1
fi
echo "All ${#names[@]} stages passed."
