#!/bin/sh
# Builds build/ (RelWithDebInfo) and build-asan/ (sanitizers) and runs every
# test in both, then the quick tier of real builds with build/make
# (scripts/realworld.sh quick; ZUQ_REALWORLD=skip leaves it out); fails when
# any test fails.
root=$(cd "$(dirname "$0")/.." && pwd)
start=$(date +%s)
status=0
"$root/scripts/build.sh" "$root/build" || exit 1
"$root/scripts/build.sh" "$root/build-asan" -DZUQ_SANITIZE=ON || exit 1
for dir in build build-asan; do
  echo "== tests in $dir"
  (cd "$root/$dir" && ctest --output-on-failure -j2) || status=1
done
if [ "$ZUQ_REALWORLD" = skip ]; then
  echo "== real builds skipped (ZUQ_REALWORLD=skip)"
else
  echo "== real builds (quick tier)"
  ZUQ_MAKE="$root/build/make" "$root/scripts/realworld.sh" quick || status=1
fi
echo "elapsed: $(($(date +%s) - start)) s"
[ $status -eq 0 ] && echo "all tests passed" || echo "SOME TESTS FAILED"
exit $status
