#!/bin/sh
# GNU binutils from Debian's binutils-source package: configured out of tree, the
# binutils/ programs built through the top-level recursive automake/libtool tree (which
# configures and builds libiberty, zlib, libsframe, bfd and opcodes on the way).
. "$RW_ROOT/tests/realworld/lib.sh"
need_packages binutils-source gcc g++ bison flex texinfo xz-utils >/dev/null || exit 1
rw_begin binutils

latest_tarball /usr/src/binutils binutils
# The unpacked sources are kept between runs (the build is out of tree, so they stay clean).
CACHE=$RW_WORK/cache
S=$CACHE/binutils-$VERSION O=$W/obj

unpack() { unpack_cached binutils test -x "$S/configure"; }

configure() {
  mkdir -p "$O" && in_dir "$O" "$S/configure" --disable-nls --disable-werror --disable-gdb \
    --disable-gdbserver --disable-sim --disable-gprofng && [ -f "$O/Makefile" ]
}

build() {
  cc_reset && make -C "$O" -j"$RW_JOBS" all-binutils && [ -x "$O/binutils/objdump" ] &&
    echo "$(cc_objects | wc -l) objects compiled" && [ "$(cc_objects | wc -l)" -gt 250 ]
}

smoke() {
  "$O/binutils/objdump" --version | head -n 1 | grep "GNU objdump .* $VERSION" &&
    "$O/binutils/objdump" -f "$O/binutils/objdump" | grep -q "file format elf64-x86-64" &&
    "$O/binutils/nm-new" "$O/bfd/.libs/libbfd.a" | grep -q " T bfd_openr$"
}

no_op() {
  touch "$W/stamp" && cc_reset && make -C "$O" -j"$RW_JOBS" all-binutils && expect_no_compile &&
    [ ! "$O/binutils/objdump" -nt "$W/stamp" ]
}

# One source of libbfd: its object, the library and the programs that link it are remade;
# readelf does not use libbfd and stays.
touch_bfd() {
  touch "$W/stamp" "$S/bfd/elf64-x86-64.c" && cc_reset &&
    make -C "$O" -j"$RW_JOBS" all-binutils && expect_objects "/bfd/elf64-x86-64.o$" &&
    newer_than "$W/stamp" "$O/bfd/elf64-x86-64.lo" "$O/bfd/libbfd.la" "$O/binutils/objdump" \
      "$O/binutils/nm-new" "$O/binutils/size" "$O/binutils/ar" &&
    [ ! "$O/binutils/readelf" -nt "$W/stamp" ] && [ ! "$O/bfd/elf.o" -nt "$W/stamp" ]
}

clean() {
  make -C "$O/binutils" clean && [ ! -e "$O/binutils/objdump" ] &&
    [ -z "$(find "$O/binutils" -name '*.o' | head -n 1)" ] && echo "no objects or programs left"
}

main() {
  step "unpack the sources" unpack || return
  step "configure out of tree" configure || return
  step "parallel build of binutils/ (-j$RW_JOBS)" build || return
  step "the product works (objdump --version)" smoke
  step "no-op run starts no compiler" no_op
  step "touching one source of libbfd rebuilds what depends on it" touch_bfd
  step "make clean in binutils/" clean
}
main
rw_end
