#!/bin/sh
# A Debian package: the tiny bundled source package in tests/realworld/debhelper (a C
# program with its own makefile; debian/rules is `dh $@` with overrides), built by
# dpkg-buildpackage. debian/rules starts with `#!/usr/bin/make -f`, a call by absolute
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
need_packages dpkg-dev debhelper gcc >/dev/null || exit 1
rw_begin debhelper

P=$W/zuqgreet-1.0 DEB=$W/zuqgreet_1.0_amd64.deb

set_up() {
  cp -R "$RW_ROOT/tests/realworld/debhelper" "$P" &&
    mount --bind "$RW_MAKE" /usr/bin/make && cmp "$RW_MAKE" /usr/bin/make &&
    echo "/usr/bin/make is our binary in this namespace"
}

# dpkg-buildpackage runs debian/rules clean, build and binary, each a run of /usr/bin/make.
buildpackage() {
  cc_reset && in_dir "$P" dpkg-buildpackage -us -uc -b -j"$RW_JOBS" &&
    expect_objects "$P/main.o$" "$P/greet.o$" "$P/usage.o$" && [ -f "$DEB" ]
}

deb_holds_program() {
  dpkg-deb -c "$DEB" && dpkg-deb -c "$DEB" | grep -q ' \./usr/bin/zuqgreet$' &&
    dpkg-deb -f "$DEB" Depends | grep -q 'libc6' && rm -rf "$W/x" && dpkg-deb -x "$DEB" "$W/x" &&
    [ "$("$W/x/usr/bin/zuqgreet" World)" = "Hello, World!" ] &&
    "$W/x/usr/bin/zuqgreet" --version | grep -x "zuqgreet 1.0" &&
    grep -x "zuqgreet 1.0, built by debian/rules" "$W/x/usr/share/doc/zuqgreet/BUILT"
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

rebuild() {
  touch "$W/stamp" && cc_reset && in_dir "$P" dpkg-buildpackage -us -uc -b -j"$RW_JOBS" &&
    expect_objects "$P/main.o$" "$P/greet.o$" "$P/usage.o$" && newer_than "$W/stamp" "$DEB" &&
    dpkg-deb -c "$DEB" | grep -q ' \./usr/bin/zuqgreet$'
}

clean() {
  in_dir "$P" ./debian/rules clean && [ ! -e "$P/zuqgreet" ] && [ ! -e "$P/debian/zuqgreet" ] &&
    [ -z "$(find "$P" -name '*.o' | head -n 1)" ] && echo "no objects, program or package tree left"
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
  step "a rebuild by dpkg-buildpackage works" rebuild
  step "debian/rules clean" clean
  step "/usr/bin/make outside this client is unchanged" outside_unchanged
}
main
rw_end
