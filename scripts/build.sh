#!/bin/sh
# Usage: scripts/build.sh [DIR] [CMAKE ARGS...]
# Bootstraps, configures DIR (default build/) with Ninja when it is new or the
# arguments changed, then builds only what changed (only $TARGETS when set).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
[ $# -gt 0 ] && shift

"$root/scripts/bootstrap.sh"
args="$*"
if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$dir/.configure-args" 2>/dev/null)" != "$args" ]; then
  cmake -G Ninja -S "$root" -B "$dir" "$@" >/dev/null
  printf '%s\n' "$args" >"$dir/.configure-args"
fi
cmake --build "$dir" --parallel "${JOBS:-2}" ${TARGETS:+--target $TARGETS}
