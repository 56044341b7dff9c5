#!/bin/sh
# Times makefile reading: generates (once) a makefile of 50,000 rules that includes
# 10,000 dependency files, then reports reading alone (bench_read_bench) and a whole
# no-op run of our make (`make -r -q`).
#
# usage: bench/read_bench.sh [BUILD_DIR [WORK_DIR]]
#   BUILD_DIR  holds `make` and `bench_read_bench` (default: build)
#   WORK_DIR   where the input is generated (default: $TMPDIR/zuq-read-bench)
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/zuq-read-bench}

if [ ! -f "$work/big.mk" ]; then
  echo "generating $work ..."
  python3 "$here/gen_read_bench.py" "$work" 50000 10000
fi

echo "== reading only"
"$build/bench_read_bench" -C "$work" big.mk

echo "== whole run: make -r -q -f big.mk noop"
lines=$(cat "$work/big.mk" "$work"/deps/*.d | wc -l)
start=$(date +%s.%N)
(cd "$work" && "$build/make" -r -q -f big.mk noop) || [ $? -eq 1 ]
end=$(date +%s.%N)
echo "$lines $start $end" | awk '{ t = $3 - $2; printf "%d lines in %.3f s: %.0f lines/s\n", $1, t, $1 / t }'
