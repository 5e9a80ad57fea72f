#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang, ASan, UBSan) and runs
# each for a bounded time from seeds made by tests/fuzz/make_seeds.py. Fails
# on any crash, sanitizer error or timeout. FUZZ_SECONDS sets the
# time per target (default 30); FUZZ_CORPUS keeps the grown corpora there.
# --build-only builds the targets and runs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(scripts/build-jobs.sh)" --target fuzz_database fuzz_jet fuzz_paths fuzz_sound
[ "${1:-}" != --build-only ] || exit 0

work=$(mktemp -d "${TMPDIR:-/tmp}/sounds-fuzz-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT
python3 tests/fuzz/make_seeds.py "$work/seeds"
corpus=${FUZZ_CORPUS:-$work/corpus}

# target, extra options
declare -A options=(
  [database]="-max_len=16384"
  [paths]="-max_len=512"
  # Real tables of the older tools are 28 pages of 4 KB at the least. The
  # load and the conversion each give a reader stuck in the library 15 s
  # before stopping it, which is the behaviour under test, not a hang.
  [jet]="-max_len=131072 -timeout=45"
  # A wave header may claim 4 GB of samples; the loader reserves that much
  # address space without touching it, so only resident memory is bounded.
  [sound]="-max_len=8192 -malloc_limit_mb=16384 -rss_limit_mb=2560"
)
for target in database jet paths sound; do
  mkdir -p "$corpus/$target" "$work/artifacts/$target"
  # shellcheck disable=SC2086
  # The targets make their scratch directories under TMPDIR: inside $work, so
  # that cleaning up touches nothing of other runs.
  mkdir -p "$work/tmp"
  (cd "$work" && TMPDIR="$work/tmp" SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=offscreen \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    timeout $((seconds + 180)) "$OLDPWD/build-fuzz/fuzz/fuzz_$target" -timeout=10 ${options[$target]} \
      -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/$target/" "$corpus/$target" "$work/seeds/$target" \
      >"$work/$target.log" 2>&1) &
  pids+=($!)
done

failed=0
for i in "${!pids[@]}"; do
  target=$(echo database jet paths sound | cut -d' ' -f$((i + 1)))
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$target.log" | grep -o '[0-9]*$' || echo '?')
    echo "fuzz_$target: $runs executions in ${seconds} s, no crash"
  else
    failed=1
    echo "fuzz_$target FAILED:"
    # What the sanitizer or libFuzzer said, with the first frames; else how
    # the log ends. The sanitizers write "==PID==ERROR:", libFuzzer's own
    # timeout, out-of-memory and deadly-signal reports "==PID== ERROR:".
    if grep -q -E '^==[0-9]+== ?ERROR|^ERROR:' "$work/$target.log"; then
      sed -n '/^==[0-9]*== \?ERROR\|^ERROR:/,$p' "$work/$target.log" | grep -v '^Base64' | head -40
    else
      tail -n 30 "$work/$target.log"
    fi
    for f in "$work/artifacts/$target"/*; do
      [ -e "$f" ] && cp "$f" "build-fuzz/" && echo "  reproducer kept as build-fuzz/$(basename "$f")"
    done
  fi
done
pids=()
exit $failed
