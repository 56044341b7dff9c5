#!/bin/sh
# Builds build/ (RelWithDebInfo) and build-asan/ (sanitizers) and runs every
# test in both; fails when any test fails.
root=$(cd "$(dirname "$0")/.." && pwd)
start=$(date +%s)
status=0
"$root/scripts/build.sh" "$root/build" || exit 1
"$root/scripts/build.sh" "$root/build-asan" -DZUQ_SANITIZE=ON || exit 1
for dir in build build-asan; do
  echo "== tests in $dir"
  (cd "$root/$dir" && ctest --output-on-failure -j2) || status=1
done
echo "elapsed: $(($(date +%s) - start)) s"
[ $status -eq 0 ] && echo "all tests passed" || echo "SOME TESTS FAILED"
exit $status
