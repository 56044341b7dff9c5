#!/bin/sh
# Debian packages built by dpkg-buildpackage: the tiny bundled source package in
# tests/realworld/debhelper (a C program with its own makefile; debian/rules is `dh $@`
# with overrides), and the autotools project of tests/realworld/autotools with the
# debian/ directory of tests/realworld/debhelper-autotools (dh's autoconf build system). debian/rules starts with `#!/usr/bin/make -f`, a call by absolute
# path, so this client binds our binary over /usr/bin/make in a mount namespace of its own,
# inside the one of scripts/realworld.sh: the shebang, dh's `make` calls and any other
# /usr/bin/make call run ours, and outside this client /usr/bin/make stays as it was.
. "$RW_ROOT/tests/realworld/lib.sh"

if [ "$(id -u)" -ne 0 ] || [ -z "$ZUQ_RW_NS" ]; then
  echo "SKIP debhelper: needs root in the private mount namespace of scripts/realworld.sh, to put our make at /usr/bin/make for debian/rules' #!/usr/bin/make -f"
  echo "counts debhelper: 0 passed, 0 failed"
  exit 0
fi
# The outer shell stays in the namespace of scripts/realworld.sh, so that the last check can
# look at /usr/bin/make there.
if [ -z "$RW_DEB_OUTER" ]; then
  RW_DEB_OUTER=$$ unshare -m --propagation private sh "$0"
  exit
fi
need_packages dpkg-dev debhelper autoconf automake libtool gcc >/dev/null || exit 1
rw_begin debhelper

P=$W/zuqgreet-1.0 DEB=$W/zuqgreet_1.0_amd64.deb
A=$W/zuqwc-1.0 ADEB=$W/zuqwc_1.0_amd64.deb

set_up() {
  cp -R "$RW_ROOT/tests/realworld/debhelper" "$P" &&
    mount --bind "$RW_MAKE" /usr/bin/make && cmp "$RW_MAKE" /usr/bin/make &&
    echo "/usr/bin/make is our binary in this namespace"
}

# dpkg-buildpackage runs debian/rules clean, build and binary, each a run of /usr/bin/make.
# debian/rules takes the flags and the tools from dpkg's makefile snippets, which evaluate
# dpkg-buildflags lazily through eval and choose CC by its origin.
buildpackage() {
  cc_reset && in_dir "$P" dpkg-buildpackage -us -uc -b -j"$RW_JOBS" >"$W/build.out" 2>&1
  st=$?
  cat "$W/build.out"
  [ $st -eq 0 ] && expect_objects "$P/main.o$" "$P/greet.o$" "$P/usage.o$" && [ -f "$DEB" ] &&
    grep -q '^x86_64-linux-gnu-gcc .*-D_FORTIFY_SOURCE=2 .* -Wall -MMD -MP -c -o main\.o main\.c$' "$W/build.out" &&
    grep -q '^x86_64-linux-gnu-gcc .* -Wl,-z,now -o zuqgreet ' "$W/build.out" &&
    grep -q '^	make -j[0-9]* check VERSION=1\.0$' "$W/build.out" &&
    echo "dpkg's flags and tools reached the program's makefile; its tests ran"
}

deb_holds_program() {
  dpkg-deb -c "$DEB" && dpkg-deb -c "$DEB" | grep -q ' \./usr/bin/zuqgreet$' &&
    dpkg-deb -f "$DEB" Depends | grep -q 'libc6' && rm -rf "$W/x" && dpkg-deb -x "$DEB" "$W/x" &&
    [ "$("$W/x/usr/bin/zuqgreet" World)" = "Hello, World!" ] &&
    readelf -d "$W/x/usr/bin/zuqgreet" | grep -q 'BIND_NOW' &&
    "$W/x/usr/bin/zuqgreet" --version | grep -x "zuqgreet 1.0" &&
    grep -x "zuqgreet 1.0 for amd64, built by debian/rules" "$W/x/usr/share/doc/zuqgreet/BUILT"
}

no_op() {
  touch "$W/stamp" && cc_reset && in_dir "$P" env DEB_BUILD_OPTIONS=parallel="$RW_JOBS" ./debian/rules build && expect_no_compile &&
    [ ! "$P/zuqgreet" -nt "$W/stamp" ]
}

# greet.h is included by main.c and greet.c, not by usage.c.
touch_header() {
  touch "$W/stamp" "$P/greet.h" && cc_reset && in_dir "$P" env DEB_BUILD_OPTIONS=parallel="$RW_JOBS" ./debian/rules build &&
    expect_objects "$P/main.o$" "$P/greet.o$" && newer_than "$W/stamp" "$P/zuqgreet" &&
    [ ! "$P/usage.o" -nt "$W/stamp" ]
}

# This time under nocheck, and -B: debian/rules binary-arch (dh's sequence of that name).
rebuild() {
  touch "$W/stamp" && cc_reset &&
    in_dir "$P" env DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -us -uc -B -j"$RW_JOBS" >"$W/rebuild.out" 2>&1
  st=$?
  cat "$W/rebuild.out"
  [ $st -eq 0 ] && expect_objects "$P/main.o$" "$P/greet.o$" "$P/usage.o$" &&
    newer_than "$W/stamp" "$DEB" && dpkg-deb -c "$DEB" | grep -q ' \./usr/bin/zuqgreet$' &&
    ! grep -q 'dh_auto_test' "$W/rebuild.out" && echo "no tests under nocheck" &&
    grep -q '^ debian/rules binary-arch$' "$W/rebuild.out"
}

clean() {
  in_dir "$P" ./debian/rules clean && [ ! -e "$P/zuqgreet" ] && [ ! -e "$P/debian/zuqgreet" ] &&
    [ -z "$(find "$P" -name '*.o' | head -n 1)" ] && echo "no objects, program or package tree left"
}

# dh_autoreconf, then configure, make, make check and make install, each through dh.
autotools_package() {
  cp -R "$RW_ROOT/tests/realworld/autotools" "$A" &&
    cp -R "$RW_ROOT/tests/realworld/debhelper-autotools/debian" "$A/debian" && cc_reset &&
    in_dir "$A" dpkg-buildpackage -us -uc -b -j"$RW_JOBS" >"$W/autotools.out" 2>&1
  st=$?
  cat "$W/autotools.out"
  # configure's checks compile test programs of their own; these are the project's objects.
  [ $st -eq 0 ] && [ -f "$ADEB" ] &&
    expect_list "compiled" "$(cc_objects | grep -E "^$A/(lib|src|tests)/")" \
      "$A/lib/.libs/util.o$" "$A/lib/.libs/count.o$" "$A/lib/.libs/format.o$" \
      "$A/src/zuqwc-main.o$" "$A/tests/test_count-test_count.o$" &&
    grep -qx 'PASS: test_count' "$W/autotools.out" && grep -qx 'PASS: cli.test' "$W/autotools.out"
}

autotools_deb() {
  L=usr/lib/x86_64-linux-gnu
  dpkg-deb -c "$ADEB" && dpkg-deb -c "$ADEB" >"$W/autotools.list" &&
    grep -q ' \./usr/bin/zuqwc$' "$W/autotools.list" && grep -q " \./$L/libzuqwc\.so\.1\.0\.0$" "$W/autotools.list" &&
    grep -q ' \./usr/include/zuqwc\.h$' "$W/autotools.list" && ! grep -q '\.la$' "$W/autotools.list" &&
    rm -rf "$W/ax" && dpkg-deb -R "$ADEB" "$W/ax" && grep -x 'libzuqwc 1 zuqwc (>= 1.0)' "$W/ax/DEBIAN/shlibs" &&
    got=$(cd "$A/tests" && LD_LIBRARY_PATH=$W/ax/$L "$W/ax/usr/bin/zuqwc" sample.txt) &&
    echo "$got" && [ "$got" = "3 9 44 sample.txt" ]
}

# The files of a tree, debian/ left out.
tree_files() { (cd "$1" && find . -path ./debian -prune -o -type f -print | sort); }

# make distclean, then dh_autoreconf_clean: the files are the bundled ones again (the
# directories that autoreconf made stay, empty).
autotools_clean() {
  B=$RW_ROOT/tests/realworld/autotools
  in_dir "$A" ./debian/rules clean && tree_files "$B" >"$W/bundled.list" &&
    tree_files "$A" >"$W/cleaned.list" && diff "$W/bundled.list" "$W/cleaned.list" &&
    while read -r f; do cmp "$B/$f" "$A/$f" || return 1; done <"$W/bundled.list" &&
    echo "the files are the bundled ones"
}

# In the namespace of scripts/realworld.sh, /usr/bin/make is still the stand-in.
outside_unchanged() {
  nsenter --mount="/proc/$RW_DEB_OUTER/ns/mnt" cmp "$RW_WORK/other-make" /usr/bin/make &&
    ! nsenter --mount="/proc/$RW_DEB_OUTER/ns/mnt" cmp -s "$RW_MAKE" /usr/bin/make &&
    echo "outside this client's namespace, /usr/bin/make is the stand-in"
}

main() {
  step "set-up (our make bound over /usr/bin/make)" set_up || return
  step "dpkg-buildpackage -us -uc -b -j$RW_JOBS" buildpackage || return
  step "the .deb holds the program, and it works" deb_holds_program
  step "no-op debian/rules build starts no compiler" no_op
  step "touching a header rebuilds what depends on it (debian/rules build)" touch_header
  step "a rebuild by dpkg-buildpackage -B works (nocheck)" rebuild
  step "debian/rules clean" clean
  step "an autotools package (dh_autoreconf, configure, make check, install)" autotools_package &&
    step "its .deb holds the library and the program, and they work" autotools_deb
  step "its debian/rules clean leaves the bundled sources" autotools_clean
  step "/usr/bin/make outside this client is unchanged" outside_unchanged
}
main
rw_end
