#!/usr/bin/env bash
# Installs what is missing, builds, prepares demo/ (a sound table and sample
# sounds) and starts the program there.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh build run

cmake --preset default >/dev/null
cmake --build --preset default -j"$(scripts/build-jobs.sh)" --target sounds-setting suoni-init make-samples suoni-demo

mkdir -p demo
[ -f demo/ding.wav ] && [ -f demo/tune.mid ] || build/bin/make-samples demo
[ -f demo/suoni.MDB ] || {
  build/bin/suoni-init demo/suoni.MDB
  (cd demo && ../build/bin/suoni-demo)
}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display to show the window on. Run it under a virtual X server, for example:" >&2
  echo "  xvfb-run -a ./run.sh" >&2
  exit 1
fi
cd demo
exec ../build/bin/sounds-setting
