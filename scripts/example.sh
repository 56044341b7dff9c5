#!/bin/sh
# Builds the program into build/ and uses it to build the bundled C example.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
TARGETS=make "$root/scripts/build.sh" "$root/build"
"$root/build/make" -C "$root/examples/hello"
"$root/examples/hello/prog"
