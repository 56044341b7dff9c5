#!/bin/sh
# An out-of-tree module against Debian's linux-headers package (the kernel's own kbuild
# makefiles, recursive through $(MAKE)).
. "$RW_ROOT/tests/realworld/lib.sh"
need_packages linux-headers-amd64 gcc binutils >/dev/null || exit 1
rw_begin module

KDIR=$(ls -d /usr/src/linux-headers-*-amd64 | sort -V | tail -n 1)
module_steps "$KDIR" "${KDIR#/usr/src/linux-headers-}"
rw_end
