# Sourced by the check scripts after they define fail(). The end-to-end
# harness's measure of this machine as it is now (SOUNDS_TEST_SLOWDOWN, or the
# load and the cores): every wait is a hang guard scaled by it, and read again
# when one runs out.
guards_e2e=$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e" && pwd)
slowdown() { python3 -B -c 'import sys; sys.path.insert(0, sys.argv[1]); import xsession; print(xsession.slowdown())' \
    "$guards_e2e"; }
slowdown >/dev/null || fail "cannot read the machine's slowdown"
scaled() { awk -v s="$1" -v f="$(slowdown)" 'BEGIN { printf "%d\n", s * f + 0.999 }'; }
wait_for() { # wait_for SECONDS COMMAND...: polls every 0.1 s, for SECONDS scaled; lengthened
    # when they are up if the machine has become busier since
    local seconds=$1 polls more i=0
    shift
    polls=$(scaled "$((seconds * 10))")
    while :; do
        for (( ; i < polls; i++)); do
            "$@" && return 0
            sleep 0.1
        done
        more=$(scaled "$((seconds * 10))")
        ((more > polls)) || return 1
        polls=$more
    done
}
