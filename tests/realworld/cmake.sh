#!/bin/sh
# A CMake project: GoogleTest and GoogleMock from Debian's googletest package, with
# GoogleTest's own tests and samples, built with CMake's makefile generator run by our make and with the
# Ninja generator; the two builds must produce the same programs and rebuild the same
# objects after a header changes.
. "$RW_ROOT/tests/realworld/lib.sh"
need_packages googletest cmake ninja-build g++ >/dev/null || exit 1
rw_begin cmake

SRC=$W/src U=$W/unix N=$W/ninja
# Programs linked with the shared library find it through $ORIGIN, the same in both builds.
# Built without optimisation (no build type's flags): it is the build that is tested, and
# GoogleTest's tests compile three times as fast.
FLAGS="-DCMAKE_BUILD_TYPE=None -Dgtest_build_tests=ON -Dgtest_build_samples=ON
  -DCMAKE_BUILD_RPATH_USE_ORIGIN=ON"

set_up() {
  cp -R /usr/src/googletest "$SRC" &&
    # shellcheck disable=SC2086
    cmake -G "Unix Makefiles" -DCMAKE_MAKE_PROGRAM="$RW_BIN/make" $FLAGS -S "$SRC" -B "$U" &&
    grep -Eqx "CMAKE_MAKE_PROGRAM:[A-Z]+=$RW_BIN/make" "$U/CMakeCache.txt" &&
    # shellcheck disable=SC2086
    cmake -G Ninja $FLAGS -S "$SRC" -B "$N"
}

# The programs and libraries a build made, as names relative to its directory.
products() { (cd "$1" && find . -path ./CMakeFiles -prune -o -type f \( -perm -u+x -o -name '*.a' \) -print | sort); }

same_products() {
  products "$U" >"$W/unix.list" && products "$N" >"$W/ninja.list" &&
    diff "$W/unix.list" "$W/ninja.list" && [ "$(wc -l <"$W/unix.list")" -gt 50 ] &&
    while read -r f; do cmp "$U/$f" "$N/$f" || return 1; done <"$W/unix.list" &&
    echo "$(wc -l <"$W/unix.list") identical files"
}

smoke() { "$U/googletest/sample1_unittest" && "$U/googletest/gtest_unittest" --gtest_brief=1; }

no_op() {
  cc_reset && make -C "$U" && expect_no_compile && expect_links
}

# The objects and programs that depend on samples/sample1.h, as regular expressions.
SAMPLE1_OBJECTS="/sample1_unittest.dir/samples/sample1_unittest.cc.o$ /sample1_unittest.dir/samples/sample1.cc.o$
/sample5_unittest.dir/samples/sample5_unittest.cc.o$ /sample5_unittest.dir/samples/sample1.cc.o$"
SAMPLE1_PROGRAMS="/sample1_unittest$ /sample5_unittest$"

touch_header() {
  touch "$SRC/googletest/samples/sample1.h" && cc_reset && make -C "$U" -j"$RW_JOBS" &&
    # shellcheck disable=SC2086
    expect_objects $SAMPLE1_OBJECTS && expect_links $SAMPLE1_PROGRAMS &&
    cc_objects | sed "s|^$U/||" >"$W/unix.rebuilt" &&
    cc_reset && ninja -C "$N" && cc_objects | sed "s|^$N/||" >"$W/ninja.rebuilt" &&
    echo "ninja rebuilt:" && cat "$W/ninja.rebuilt" && diff "$W/unix.rebuilt" "$W/ninja.rebuilt"
}

make_test() {
  make -C "$U" test >"$W/test.out" 2>&1
  st=$?
  cat "$W/test.out"
  [ $st -eq 0 ] && grep -q "100% tests passed" "$W/test.out"
}

clean() {
  make -C "$U" clean &&
    [ -z "$(find "$U" -name '*.o' | head -n 1)" ] && [ ! -e "$U/googletest/sample1_unittest" ] &&
    [ ! -e "$U/lib/libgtest.a" ] && echo "no objects or programs left"
}

main() {
  step "set-up (both generators)" set_up || return
  step "parallel build (make -j$RW_JOBS)" make -C "$U" -j"$RW_JOBS" || return
  step "Ninja build" ninja -C "$N" -j"$RW_JOBS" || return
  step "products equal Ninja's" same_products
  step "the product works" smoke
  step "no-op run starts no compiler" no_op
  step "touching a header rebuilds what depends on it (as Ninja does)" touch_header
  step "make test" make_test
  step "make clean" clean
}
main
rw_end
