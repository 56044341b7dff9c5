#!/bin/sh
# The compilation database of the automake-style example (examples/compat-autotools-like):
# sub-makes started by a shell loop, silent-rule echo prefixes, suffix rules. From a real
# build, from -B -n after it (the whole project, nothing run) and from a verbose rebuild
# the database must cover exactly the four sources, each in its own directory, the three
# must agree, and every entry must compile with -fsyntax-only.
# Our binary is the only make on PATH before the system's. Usage: autotools_example.sh MAKE
set -eu
MAKE_BIN=$(realpath "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
EXAMPLE="$HERE/../../examples/compat-autotools-like"
command -v cc >/dev/null || { echo "cc missing: skipped"; exit 77; }
W=$(mktemp -d); trap 'rm -rf "$W"' EXIT
mkdir -p "$W/bin"
ln -sf "$MAKE_BIN" "$W/bin/make"
PATH="$W/bin:$PATH"; export PATH
unset MAKEFLAGS MAKELEVEL MFLAGS
cp -r "$EXAMPLE" "$W/tree"
cd "$W/tree"
T=$(pwd)
sources="$T/lib/word.c $T/lib/count.c $T/lib/extra.c $T/src/main.c"

make --compile-commands="$W/built.json" >"$W/build.log" 2>&1 || { cat "$W/build.log"; exit 1; }
touch "$W/stamp"
sleep 1
make -B -n --compile-commands="$W/dry.json" >"$W/dry.log" 2>&1 || { cat "$W/dry.log"; exit 1; }
if [ -n "$(find . -newer "$W/stamp")" ]; then echo "-n changed files"; exit 1; fi
make V=1 -B --compile-commands="$W/verbose.json" >"$W/verbose.log" 2>&1 ||
  { cat "$W/verbose.log"; exit 1; }
status=0
for db in dry built verbose; do
  # shellcheck disable=SC2086
  python3 "$HERE/check_compdb.py" "$W/$db.json" --files $sources || status=1
done
# The three agree entry by entry.
python3 "$HERE/check_compdb.py" "$W/built.json" --reference "$W/dry.json" >/dev/null || status=1
python3 "$HERE/check_compdb.py" "$W/verbose.json" --reference "$W/dry.json" >/dev/null || status=1
exit $status
