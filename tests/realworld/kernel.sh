#!/bin/sh
# The Linux kernel from Debian's linux-source-6.1 package: tinyconfig (with module support
# added) built out of tree (O=), vmlinux and bzImage; `make -n` and `make -q` on the built
# tree; then an out-of-tree module against it.
. "$RW_ROOT/tests/realworld/lib.sh"
need_packages linux-source-6.1 bc bison flex libelf-dev libssl-dev gcc binutils xz-utils \
  >/dev/null || exit 1
rw_begin kernel

TARBALL=/usr/src/linux-source-6.1.tar.xz
# The unpacked sources are kept between runs (the build is out of tree, so they stay clean).
CACHE=$RW_WORK/cache
S=$CACHE/linux-source-6.1 O=$W/obj
K="make -C $S O=$O ARCH=x86_64"
GOALS="vmlinux bzImage modules"

unpack() { unpack_cached linux test -f "$S/Makefile"; }

configure() {
  $K tinyconfig && "$S/scripts/config" --file "$O/.config" -e MODULES &&
    $K olddefconfig && grep -qx "CONFIG_MODULES=y" "$O/.config" &&
    grep -qx "CONFIG_64BIT=y" "$O/.config"
}

build() {
  cc_reset && $K -j"$RW_JOBS" $GOALS && [ -f "$O/vmlinux" ] && [ -f "$O/arch/x86/boot/bzImage" ] &&
    echo "$(cc_objects | wc -l) objects compiled" && [ "$(cc_objects | wc -l)" -gt 300 ]
}

# A 64-bit kernel image whose boot header carries the signature and the version.
smoke() {
  readelf -h "$O/vmlinux" | grep -q "Advanced Micro Devices X86-64" &&
    [ "$(dd if="$O/arch/x86/boot/bzImage" bs=1 skip=514 count=4 2>/dev/null)" = HdrS ] &&
    release=$(cat "$O/include/config/kernel.release") && echo "release $release" &&
    grep -aq "Linux version $release" "$O/vmlinux" && echo "vmlinux and bzImage look right"
}

no_op() {
  touch "$W/stamp" && cc_reset && $K -j"$RW_JOBS" $GOALS && expect_no_compile &&
    [ ! "$O/vmlinux" -nt "$W/stamp" ] && [ ! "$O/arch/x86/boot/bzImage" -nt "$W/stamp" ]
}

# Touching kernel/sys.c recompiles it and relinks vmlinux, which rebuilds the version
# stamps linked into it and into the setup code; the compressed image and the headers
# generated from vmlinux (voffset.h, zoffset.h) are rewritten, so the objects that
# include them (misc.o, piggy.o, header.o) are rebuilt too.
TOUCHED_OBJECTS="/kernel/sys.o$ /init/version-timestamp.o$ /arch/x86/boot/version.o$
/arch/x86/boot/compressed/misc.o$ /arch/x86/boot/compressed/piggy.o$ /arch/x86/boot/header.o$"
touch_source() {
  touch "$W/stamp" "$S/kernel/sys.c" && cc_reset && $K -j"$RW_JOBS" $GOALS &&
    # shellcheck disable=SC2086
    expect_objects $TOUCHED_OBJECTS &&
    newer_than "$W/stamp" "$O/kernel/sys.o" "$O/vmlinux" "$O/arch/x86/boot/bzImage" &&
    [ ! "$O/kernel/fork.o" -nt "$W/stamp" ]
}

# Fails when any object of the tree changed since the stamp.
no_object_changed() {
  changed=$(find "$O" -name '*.o' -newer "$W/stamp" | head -n 5)
  [ -z "$changed" ] && return 0
  echo "objects changed:"
  printf '%s\n' "$changed"
  return 1
}

# -n prints the recipes (kbuild's FORCE'd rules print their ':' checks) and runs only the
# recursive lines: no compiler starts and no object changes.
dry_run() {
  touch "$W/stamp" && cc_reset && $K -n $GOALS >"$W/dry.out" && cat "$W/dry.out" &&
    grep -q "scripts/Makefile.build obj=" "$W/dry.out" && expect_no_compile && no_object_changed
}

# kbuild's goals depend on FORCE, so the sub-make started by the top Makefile finds
# them out of date and answers 1, which the top-level make reports as the failure of its
# recursive line. Nothing is compiled or changed.
question() {
  touch "$W/stamp" && cc_reset
  $K -q vmlinux >"$W/q.out" 2>&1
  st=$?
  cat "$W/q.out"
  echo "status $st"
  [ $st -eq 2 ] && grep -q "\[__sub-make\] Error 1" "$W/q.out" && expect_no_compile &&
    no_object_changed && [ ! "$O/vmlinux" -nt "$W/stamp" ]
}

clean() {
  $K clean && [ ! -e "$O/vmlinux" ] && [ ! -e "$O/arch/x86/boot/bzImage" ] &&
    [ -z "$(find "$O" -name '*.o' ! -path "$O/scripts/*" | head -n 1)" ] &&
    [ -f "$O/.config" ] && echo "objects and images gone, the configuration kept"
}

main() {
  step "unpack the sources" unpack || return
  step "configure (ARCH=x86_64 tinyconfig, out of tree)" configure || return
  step "parallel build of $GOALS (-j$RW_JOBS)" build || return
  step "the product works" smoke
  step "no-op run starts no compiler" no_op
  step "touching one source rebuilds exactly what depends on it" touch_source
  step "make -n on the built tree" dry_run
  step "make -q on the built tree" question
  module_steps "$O" "$(cat "$O/include/config/kernel.release")" "module: "
  step "make clean" clean
}
main
rw_end
