#!/bin/sh
# Usage: search_memo_check.sh MAKE GENERATOR
# Builds a generated C project of the usual shape (bench/gen_implicit_bench.py: pattern
# rule, built-in rules on, one included .d file per object) with every failed search
# that is answered from memory first run for real (ZUQ_CHECK_SEARCH_MEMO): the full
# build, the no-op, a header touched, -n, and again after a new source and an RCS master
# appear. A replay that differs from its search aborts the run.
set -e
make_bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
gen=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/zuq-memo-check.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir "$work/bin" "$work/guard"
ln -s "$make_bin" "$work/bin/make"
# Should our binary vanish mid-run (a rebuild relinking it), `make` stops here instead of
# reaching another make program further along PATH.
printf '#!/bin/sh\necho "search_memo_check: our make is missing" >&2\nexit 127\n' >"$work/guard/make"
chmod +x "$work/guard/make"
PATH="$work/bin:$work/guard:$PATH"
export PATH ZUQ_CHECK_SEARCH_MEMO=1
# 60 sources a directory: enough names there for searches to be remembered.
python3 "$gen" "$work/tree" 1200 >/dev/null
cd "$work/tree"
make -j4 -s >/dev/null
test "$(make)" = "make: Nothing to be done for \`all'."
# The no-op answers most searches from memory, each of them checked.
checked=$(ZUQ_CHECK_SEARCH_MEMO=count make 2>&1 >/dev/null | sed -n 's/^search memo: \([0-9]*\) replays checked$/\1/p')
test "${checked:-0}" -gt 1000 || { echo "only ${checked:-0} replays checked"; exit 1; }
touch src/lib1/include/h03.h
make -s >/dev/null
make -n >/dev/null
test "$(make)" = "make: Nothing to be done for \`all'."
# A new source beside the others, and a master for a header: both found.
cp src/lib2/d0/f00002.c src/lib2/d0/new1.c
echo master >src/lib0/include/h04.h,v
make -s >/dev/null
test -f src/lib2/d0/new1.o
make -n CO=echo >/dev/null
echo "search memo check: agreed"
