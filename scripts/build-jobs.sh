#!/usr/bin/env bash
# Prints how many compile jobs to run: one per core, but no more than the
# memory now available holds. A compiler here takes up to 0.6 GB (the audio
# tests under GCC), so a machine with many cores and little memory, or one
# where other builds already run, would otherwise meet the OOM killer.
# The memory is the system's, or what this process's control group has left
# under its limit, whichever is less (a container sees the host's in
# /proc/meminfo). BUILD_JOBS_ROOT reads those files under another root.
set -euo pipefail
root=${BUILD_JOBS_ROOT:-}
# nproc answers OMP_NUM_THREADS when set, which says nothing of the cores.
cores=$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc)
# 0.75 GiB a job: the largest compile and its share of the linker.
per_job=$((768 * 1024 * 1024))

avail=$(awk '/^MemAvailable:/ { print $2 }' "$root/proc/meminfo" 2>/dev/null || true)
[[ $avail =~ ^[0-9]+$ ]] && avail=$((avail * 1024)) || avail=
# left LIMIT_FILE USAGE_FILE STAT_FILE KEY: bytes under a control group's
# limit, if it has one. The usage counts the group's page cache, which the
# kernel drops before it kills: its inactive file pages (KEY in STAT_FILE)
# are counted as left, as MemAvailable counts them for the system.
left() {
    local limit usage cache
    limit=$(cat "$1" 2>/dev/null) && usage=$(cat "$2" 2>/dev/null) || return 0
    # cgroup v2 writes "max" for no limit; v1 a number near 2^63.
    [[ $limit =~ ^[0-9]+$ ]] && [[ $usage =~ ^[0-9]+$ ]] && ((${#limit} < 19)) || return 0
    cache=$(awk -v key="$4" '$1 == key { print $2; exit }' "$3" 2>/dev/null || true)
    [[ $cache =~ ^[0-9]+$ ]] && ((cache <= usage)) || cache=0
    usage=$((usage - cache))
    echo $((limit > usage ? limit - usage : 0))
}
# least BYTES: keeps the least of what is available.
least() {
    [ -n "$1" ] || return 0
    if [ -z "$avail" ] || (($1 < avail)); then avail=$1; fi
}
# This process's groups (v2 "0::/path", v1 "N:memory:/path"), and every
# group above them: a limit anywhere on the way up holds.
v2=/ v1=/
while IFS=: read -r _ controllers path; do
    case ",$controllers," in
        ,,) v2=${path:-/} ;;
        *,memory,*) v1=${path:-/} ;;
    esac
done < <(cat "$root/proc/self/cgroup" 2>/dev/null || true)
for dir in v2 v1; do
    group=${!dir}
    while :; do
        if [ "$dir" = v2 ]; then
            least "$(left "$root/sys/fs/cgroup$group/memory.max" "$root/sys/fs/cgroup$group/memory.current" \
                          "$root/sys/fs/cgroup$group/memory.stat" inactive_file)"
        else
            least "$(left "$root/sys/fs/cgroup/memory$group/memory.limit_in_bytes" \
                          "$root/sys/fs/cgroup/memory$group/memory.usage_in_bytes" \
                          "$root/sys/fs/cgroup/memory$group/memory.stat" total_inactive_file)"
        fi
        # The kernel writes absolute paths; anything else would never reach "/".
        [ "$group" != / ] && [ "$group" != . ] || break
        group=$(dirname "$group")
    done
done
if [ -z "$avail" ]; then
    echo "$cores"
    exit 0
fi
fit=$((avail / per_job))
((fit >= 1)) || fit=1
echo $((fit < cores ? fit : cores))
