#!/bin/sh
# The GNU C library from Debian's glibc-source package: configured out of tree and built
# whole (a recursive sub-make per subdirectory, generated makefiles, second expansion,
# $(eval), include loops over a few hundred modules, thousands of dependency files).
#
# Three lines of the unpacked sources are changed first, where they ask for a newer make
# dialect than ours: configure's and Makerules' checks of the version text and number, and
# the two recipes that write a script with the `file` function, which print the same text
# from an exported variable instead.
. "$RW_ROOT/tests/realworld/lib.sh"
need_packages glibc-source gcc bison gawk python3 texinfo gettext xz-utils >/dev/null || exit 1
rw_begin glibc

latest_tarball /usr/src/glibc glibc
CACHE=$RW_WORK/cache
S=$CACHE/glibc-$VERSION O=$W/obj

adapt_sources() {
  python3 - "$S" <<'EOF'
import sys
root = sys.argv[1]
def change(name, pairs):
    path = root + '/' + name
    text = open(path).read()
    for old, new in pairs:
        if text.count(old) != 1:
            sys.exit('%s: expected one copy of %r' % (name, old))
        text = text.replace(old, new)
    open(path, 'w').write(text)
change('configure', [('critic_missing="$critic_missing make"', ':')])
change('Makerules', [('REQUIRED_MAKE_VERSION = 3.74', 'REQUIRED_MAKE_VERSION = 1.0')])
pairs = []
for var, env in (('testrun-script', 'rw_testrun'), ('debugglibc', 'rw_debugglibc')):
    pairs.append(('\t$(file >$@T,$(%s))\n' % var, '\tprintf \'%%s\\n\' "$$%s" > $@T\n' % env))
    pairs.append(('define %s\n' % var, '%s = $(%s)\nexport %s\ndefine %s\n' % (env, var, env, var)))
change('Makefile', pairs)
EOF
}

# The unpacked tree has its configure script and the adapted lines.
unpacked() { [ -x "$S/configure" ] && adapt_sources; }
unpack() { unpack_cached glibc unpacked; }

# MAKE names our make, so configure does not look for other names of it.
configure() {
  mkdir -p "$O" && in_dir "$O" env MAKE=make "$S/configure" --prefix=/usr --disable-werror &&
    [ -f "$O/config.make" ]
}

build() {
  cc_reset && make -C "$O" -j"$RW_JOBS" && [ -f "$O/libc.so" ] && [ -x "$O/elf/ld.so" ] &&
    [ -f "$O/math/libm.so" ] && [ -f "$O/iconvdata/ISO8859-1.so" ] &&
    echo "$(cc_objects | wc -l) objects compiled" && [ "$(cc_objects | wc -l)" -gt 3000 ]
}

# A program of the machine runs on the new library and dynamic linker.
smoke() {
  "$O/elf/ld.so" --version | head -n 1 | grep "release version $VERSION" &&
    [ "$("$O/testrun.sh" /bin/echo built by our make)" = "built by our make" ] &&
    readelf --dyn-syms -W "$O/libc.so" | grep -q " strverscmp@@GLIBC_"
}

# Fails when any object of the tree changed since the stamp.
no_object_changed() {
  changed=$(find "$O" \( -name '*.o' -o -name '*.os' \) -newer "$W/stamp" | head -n 5)
  [ -z "$changed" ] && return 0
  echo "objects changed:"
  printf '%s\n' "$changed"
  return 1
}

# The first run after a build turns the compiler's dependency output (.dt) into the .d
# files it includes; it compiles nothing.
no_op() {
  touch "$W/stamp" && cc_reset && make -C "$O" -j"$RW_JOBS" && expect_no_compile &&
    no_object_changed && [ ! "$O/libc.so" -nt "$W/stamp" ]
}

# One source of libc: its static and shared objects are compiled (the compile lists count
# .o names only), the libraries and the programs are linked again (elf/ assembles its
# empty check of the dynamic linker's map); the dynamic linker does not contain it and stays.
touch_source() {
  touch "$W/stamp" "$S/string/strverscmp.c" && cc_reset && make -C "$O" -j"$RW_JOBS" &&
    expect_objects "/string/strverscmp.o$" "/elf/librtld.mapT.o$" &&
    newer_than "$W/stamp" "$O/string/strverscmp.os" "$O/libc.so" "$O/libc.a" "$O/locale/localedef" &&
    [ ! "$O/elf/ld.so" -nt "$W/stamp" ] && [ ! "$O/string/strsep.o" -nt "$W/stamp" ]
}

# -n prints the compiles of the objects that depend on the stamp-made headers (their ':'
# recipes count as remaking them) and runs only the recursive lines.
dry_run() {
  touch "$W/stamp" && cc_reset && make -C "$O" -n >"$W/dry.out" && tail -n 5 "$W/dry.out" &&
    grep -q "subdir=string -C string" "$W/dry.out" && expect_no_compile && no_object_changed
}

# The sub-make started by the top Makefile answers 1 (those headers), which the top-level
# make reports as the failure of its recursive line.
question() {
  touch "$W/stamp" && cc_reset
  make -C "$O" -q >"$W/q.out" 2>&1
  st=$?
  cat "$W/q.out"
  echo "status $st"
  [ $st -eq 2 ] && grep -q "\[all\] Error 1" "$W/q.out" && expect_no_compile && no_object_changed
}

# A whole clean makes every subdirectory's clean generate the common makefiles again (a
# few seconds each); one subdirectory's clean removes the common products and its own.
clean() {
  make -C "$O" subdirs=string clean && [ ! -e "$O/libc.so" ] && [ ! -e "$O/libc.a" ] &&
    [ -z "$(find "$O/string" \( -name '*.o' -o -name '*.os' \) | head -n 1)" ] &&
    [ -f "$O/math/e_exp.o" ] && [ -f "$O/config.make" ] &&
    echo "libc and string/'s objects gone, math/'s objects and the configuration kept"
}

main() {
  step "unpack the sources" unpack || return
  step "configure out of tree" configure || return
  step "parallel build of the library and its programs (-j$RW_JOBS)" build || return
  step "the product works (a program on the new libc)" smoke
  step "no-op run starts no compiler" no_op
  step "touching one source of libc rebuilds what depends on it" touch_source
  step "make -n on the built tree" dry_run
  step "make -q on the built tree" question
  step "make clean of one subdirectory" clean
}
main
rw_end
