#!/bin/sh
# An autotools project: the small bundled one in tests/realworld/autotools (a libtool
# shared library with a convenience library folded in, a program, two tests), its build
# system generated here by Debian's autoconf, automake and libtool. Configured out of tree;
# recursive SUBDIRS, dependency tracking through the .deps/*.Plo and *.Po includes, the test
# harness of `make check`, a DESTDIR install and uninstall, and `make distcheck` (which packs
# the tarball, unpacks it, builds it in a VPATH tree below a read-only source tree, runs the
# tests, installs and uninstalls, and packs it again); the rebuild rules that regenerate
# configure and the makefiles when configure.ac changes.
. "$RW_ROOT/tests/realworld/lib.sh"
need_packages autoconf automake libtool gcc >/dev/null || exit 1
rw_begin autotools

S=$W/src O=$W/obj D=$W/dest PREFIX=/opt/zuqwc

set_up() {
  cp -R "$RW_ROOT/tests/realworld/autotools" "$S" && in_dir "$S" autoreconf -fi &&
    [ -x "$S/configure" ] && [ -f "$S/lib/Makefile.in" ] && [ -f "$S/build-aux/ltmain.sh" ]
}

# config.status creates the .deps files by piping each Makefile to `make -f - am--depfiles`.
configure() {
  mkdir -p "$O" && in_dir "$O" "$S/configure" --prefix="$PREFIX" && [ -f "$O/lib/Makefile" ] &&
    [ -f "$O/lib/.deps/format.Plo" ] && [ -f "$O/src/.deps/zuqwc-main.Po" ]
}

# Static libraries are disabled, so libtool compiles each library source once, PIC, into .libs/.
build() {
  cc_reset && make -C "$O" -j"$RW_JOBS" &&
    expect_objects "/obj/lib/.libs/util.o$" "/obj/lib/.libs/count.o$" "/obj/lib/.libs/format.o$" \
      "/obj/src/zuqwc-main.o$" &&
    [ -f "$O/lib/.libs/libzuqwc.so.1.0.0" ] && [ -x "$O/src/zuqwc" ] &&
    grep -q '/lib/format\.h:$' "$O/src/.deps/zuqwc-main.Po" &&
    echo "the compiler wrote the dependency file src/.deps/zuqwc-main.Po"
}

smoke() {
  "$O/src/zuqwc" --version | grep -x "zuqwc 1.0" &&
    got=$(cd "$S/tests" && "$O/src/zuqwc" sample.txt) && echo "$got" && [ "$got" = "3 9 44 sample.txt" ]
}

make_check() {
  make -C "$O" -j"$RW_JOBS" check >"$W/check.out" 2>&1
  st=$?
  cat "$W/check.out"
  [ $st -eq 0 ] && grep -q '^# PASS:  *2$' "$W/check.out" && grep -q '^# FAIL:  *0$' "$W/check.out" &&
    grep -qx 'PASS: test_count' "$W/check.out" && grep -qx 'PASS: cli.test' "$W/check.out"
}

# Installs into a staging directory, runs the installed program, and uninstalls.
install_uninstall() {
  make -C "$O" install DESTDIR="$D" && find "$D" | sort &&
    [ -x "$D$PREFIX/bin/zuqwc" ] && [ -f "$D$PREFIX/include/zuqwc.h" ] &&
    [ -f "$D$PREFIX/lib/libzuqwc.la" ] && [ -f "$D$PREFIX/lib/libzuqwc.so.1.0.0" ] &&
    [ ! -e "$D$PREFIX/lib/libutil.la" ] &&
    LD_LIBRARY_PATH=$D$PREFIX/lib "$D$PREFIX/bin/zuqwc" "$S/tests/sample.txt" | grep -q '^3 9 44 ' &&
    make -C "$O" uninstall DESTDIR="$D" &&
    left=$(find "$D" -type f) && [ -z "$left" ] && echo "uninstalled: no files left"
}

no_op() {
  touch "$W/stamp" && cc_reset && make -C "$O" -j"$RW_JOBS" && expect_no_compile &&
    [ ! "$O/src/zuqwc" -nt "$W/stamp" ] && [ ! "$O/lib/libzuqwc.la" -nt "$W/stamp" ]
}

# lib/format.h is included by lib/format.c and src/main.c, across two directories.
touch_header() {
  touch "$W/stamp" "$S/lib/format.h" && cc_reset && make -C "$O" -j"$RW_JOBS" &&
    expect_objects "/obj/lib/.libs/format.o$" "/obj/src/zuqwc-main.o$" &&
    newer_than "$W/stamp" "$O/lib/format.lo" "$O/lib/libzuqwc.la" "$O/lib/.libs/libzuqwc.so.1.0.0" \
      "$O/src/zuqwc" &&
    [ ! "$O/lib/count.lo" -nt "$W/stamp" ] && [ ! "$O/lib/libutil.la" -nt "$W/stamp" ]
}

# Editing configure.ac: the rebuild rules run aclocal, autoconf, automake and
# config.status --recheck; config.h comes out the same, so nothing of the project is
# compiled (configure's checks compile their test programs).
touch_configure_ac() {
  touch "$W/stamp" "$S/configure.ac" && cc_reset && make -C "$O" -j"$RW_JOBS" &&
    newer_than "$W/stamp" "$S/configure" "$S/Makefile.in" "$S/lib/Makefile.in" "$O/config.status" \
      "$O/Makefile" "$O/lib/Makefile" "$O/tests/Makefile" || return 1
  objs=$(cc_objects | grep -E "^$O/(lib|src|tests)/")
  if [ -n "$objs" ]; then
    echo "compiled, unexpectedly:"
    echo "$objs"
    return 1
  fi
  [ ! "$O/src/zuqwc" -nt "$W/stamp" ] && echo "nothing of the project was compiled"
}

# Root writes into read-only files and directories: without the capabilities that allow it,
# the source tree of distcheck (chmod -R a-w) is read-only for its build too.
RO="setpriv --bounding-set=-dac_override,-dac_read_search"

read_only_works() {
  mkdir "$W/ro" && chmod a-w "$W/ro" && ! $RO touch "$W/ro/x" 2>/dev/null && chmod u+w "$W/ro" &&
    rmdir "$W/ro"
}

distcheck() {
  read_only_works || { echo "cannot make a tree read-only for root"; return 1; }
  $RO make -C "$O" -j"$RW_JOBS" distcheck >"$W/distcheck.out" 2>&1
  st=$?
  cat "$W/distcheck.out"
  [ $st -eq 0 ] && grep -q "zuqwc-1.0 archives ready for distribution" "$W/distcheck.out" &&
    tar -tzf "$O/zuqwc-1.0.tar.gz" | grep -qx "zuqwc-1.0/lib/format.h" &&
    echo "the tarball holds the sources"
}

clean() {
  make -C "$O" clean && [ ! -e "$O/src/zuqwc" ] && [ ! -e "$O/lib/libzuqwc.la" ] &&
    [ -z "$(find "$O" \( -name '*.o' -o -name '*.lo' -o -name '*.so*' \) | head -n 1)" ] &&
    echo "no objects, libraries or programs left"
}

main() {
  step "set-up (autoreconf -fi)" set_up || return
  step "configure out of tree" configure || return
  step "parallel build (make -j$RW_JOBS)" build || return
  step "the product works" smoke
  step "make check (the test harness)" make_check
  step "install into DESTDIR and uninstall" install_uninstall
  step "no-op run starts no compiler" no_op
  step "touching a header rebuilds what depends on it, in two directories" touch_header
  step "touching configure.ac regenerates the build system and compiles nothing" touch_configure_ac
  step "make distcheck (VPATH build of the tarball in a read-only tree, install, uninstall)" distcheck
  step "make clean" clean
}
main
rw_end
