#!/bin/sh
# The compilation database of a real CMake project, built by CMake's Unix Makefiles
# generator with our binary as its make program, against the one CMake itself exports
# (CMAKE_EXPORT_COMPILE_COMMANDS): first from a real parallel build, then from -B -n.
# Our binary is the only make on PATH before the system's and the one CMake is given,
# and the script checks CMake recorded it. Usage: cmake_project.sh MAKE [KEEPDIR]
set -eu
MAKE_BIN=$(realpath "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
for tool in cmake cc c++ python3; do
  command -v $tool >/dev/null || { echo "$tool missing: skipped"; exit 77; }
done
W=${2:-}
if [ -z "$W" ]; then W=$(mktemp -d); trap 'rm -rf "$W"' EXIT; fi
mkdir -p "$W/bin"
ln -sf "$MAKE_BIN" "$W/bin/make"
PATH="$W/bin:$PATH"; export PATH
unset MAKEFLAGS MAKELEVEL MFLAGS
[ "$(command -v make)" = "$W/bin/make" ] || { echo "another make comes first on PATH"; exit 1; }

B="$W/build"
cmake -S "$HERE/cmake-project" -B "$B" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_MAKE_PROGRAM="$W/bin/make" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$W/configure.log" 2>&1 ||
  { cat "$W/configure.log"; exit 1; }
grep -Eqx "CMAKE_MAKE_PROGRAM:[A-Z]+=$W/bin/make" "$B/CMakeCache.txt" ||
  { echo "CMake did not take our make"; grep CMAKE_MAKE_PROGRAM "$B/CMakeCache.txt"; exit 1; }

cd "$B"
make -j4 --compile-commands="$W/built.json" >"$W/build.log" 2>&1 || { cat "$W/build.log"; exit 1; }
./app | grep -qx "hello world 5 7 4" || { echo "the program did not run right"; exit 1; }
make -B -n --compile-commands="$W/dry.json" >"$W/dry.log" 2>&1 || { cat "$W/dry.log"; exit 1; }

status=0
for db in built dry; do
  python3 "$HERE/check_compdb.py" "$W/$db.json" --reference "$B/compile_commands.json" ||
    status=1
done
exit $status
