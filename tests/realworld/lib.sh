# Shared by the real-build drivers; sourced, never run. scripts/realworld.sh sets:
#   RW_MAKE       our binary (absolute)
#   RW_BIN        a directory first on PATH: `make` (our binary) and the compiler wrappers
#   RW_WORK       the scratch directory; each client works in $RW_WORK/<client>
#   RW_GUARD_LOG  where a stand-in for any other make program records being started
#   RW_JOBS       the job count for parallel builds
# A driver calls rw_begin CLIENT, then `step NAME COMMAND...` per step, then rw_end.

rw_begin() {
  RW_CLIENT=$1
  W=$RW_WORK/$RW_CLIENT
  rm -rf "$W"
  mkdir -p "$W/logs"
  RW_N=0 RW_PASSED=0 RW_FAILED=0
  RW_CC_LOG=$W/cc.log
  : >"$RW_CC_LOG"
  export RW_CC_LOG
  RW_GUARD_START=$(wc -l <"$RW_GUARD_LOG")
  PATH=$RW_BIN:$PATH
  export PATH
  unset MAKEFLAGS MAKELEVEL MFLAGS MAKEFILES MAKEOVERRIDES
}

# step NAME COMMAND...: runs the command with its output in a log; prints one PASS or FAIL
# line, and the end of the log on failure. Returns the command's status. The shell ignores
# `set -e` here, so a step function chains its commands with && or returns on failure.
step() {
  name=$1
  shift
  RW_N=$((RW_N + 1))
  log=$W/logs/$(printf '%02d' $RW_N)-$(printf '%s' "$name" | tr -c 'A-Za-z0-9_.-' '_').log
  t0=$(date +%s)
  if ("$@") >"$log" 2>&1 </dev/null; then
    RW_PASSED=$((RW_PASSED + 1))
    echo "PASS $RW_CLIENT: $name ($(($(date +%s) - t0)) s)"
    return 0
  fi
  RW_FAILED=$((RW_FAILED + 1))
  echo "FAIL $RW_CLIENT: $name ($(($(date +%s) - t0)) s); log: $log"
  tail -n 25 "$log" | sed 's/^/    /'
  return 1
}

# Ends the driver: the check that no other make program ran, then the counts line that
# scripts/realworld.sh adds up.
rw_end() {
  step "no other make program was started" rw_guard_clean
  echo "counts $RW_CLIENT: $RW_PASSED passed, $RW_FAILED failed"
  [ "$RW_FAILED" -eq 0 ]
}

rw_guard_clean() {
  new=$(tail -n +$((RW_GUARD_START + 1)) "$RW_GUARD_LOG")
  [ -z "$new" ] && return 0
  echo "other make programs were started:"
  printf '%s\n' "$new"
  return 1
}

# Starts a fresh compiler-call log.
cc_reset() { : >"$RW_CC_LOG"; }

# Prints, sorted, the objects compiled since cc_reset: the -o value of each logged call
# that has -c and writes a .o (the compiler probes of configure-time checks write other
# names). Relative names are made absolute from the call's directory.
cc_objects() {
  awk -F '\t' '{
    n = split($2, a, " "); c = 0; o = ""
    for (i = 1; i <= n; i++) { if (a[i] == "-c") c = 1; if (a[i] == "-o" && i < n) o = a[i + 1] }
    if (c && o ~ /\.o$/ && o !~ /(^|\/)\.tmp_/) { if (o !~ /^\//) o = $1 "/" o; print o }
  }' "$RW_CC_LOG" | sed 's|/\./|/|g' | sort
}

# Prints, sorted, the -o values of logged calls without -c, -S or -E (the links).
cc_links() {
  awk -F '\t' '{
    n = split($2, a, " "); c = 0; o = ""
    for (i = 1; i <= n; i++) { if (a[i] == "-c" || a[i] == "-S" || a[i] == "-E") c = 1; if (a[i] == "-o" && i < n) o = a[i + 1] }
    if (!c && o != "" && o !~ /(^|\/)\.tmp_/ && o !~ /^\/dev\//) { if (o !~ /^\//) o = $1 "/" o; print o }
  }' "$RW_CC_LOG" | sed 's|/\./|/|g' | sort
}

# expect_objects PATTERN...: the objects compiled since cc_reset are exactly one per
# pattern (an awk regular expression matched against the absolute name), no more.
expect_objects() { expect_list "compiled" "$(cc_objects)" "$@"; }
expect_links() { expect_list "linked" "$(cc_links)" "$@"; }

expect_list() {
  what=$1 got=$2
  shift 2
  echo "$what since the last reset:"
  printf '%s\n' "$got" | sed '/^$/d; s/^/  /'
  rest=$got
  for pat in "$@"; do
    hit=$(printf '%s\n' "$rest" | awk -v p="$pat" '$0 ~ p' | head -n 1)
    if [ -z "$hit" ]; then echo "nothing $what matches $pat"; return 1; fi
    rest=$(printf '%s\n' "$rest" | awk -v h="$hit" 'done || $0 != h { print; next } { done = 1 }')
  done
  rest=$(printf '%s\n' "$rest" | sed '/^$/d')
  [ -z "$rest" ] && return 0
  echo "also $what, unexpectedly:"
  printf '%s\n' "$rest"
  return 1
}

# Fails when any compile was logged since cc_reset.
expect_no_compile() { expect_objects; }

# Fails unless every named file exists and is newer than the reference file.
newer_than() {
  ref=$1
  shift
  for f in "$@"; do
    [ -e "$f" ] || { echo "missing: $f"; return 1; }
    [ "$f" -nt "$ref" ] || { echo "not remade: $f"; return 1; }
  done
}

# Runs the command in directory $1 (a subshell).
in_dir() { (cd "$1" && shift && "$@"); }

# Sets TARBALL to the newest DIR/NAME-*.tar.xz a source package installed, and VERSION
# to the version in its name.
latest_tarball() {
  TARBALL=$(ls "$1/$2"-*.tar.xz | sort -V | tail -n 1)
  VERSION=${TARBALL##*/"$2"-}
  VERSION=${VERSION%.tar.xz}
}

# Unpacks $TARBALL into $CACHE, where its tree is $S, unless the stamp CACHE/NAME.stamp
# is newer than the tarball and the tree is there (the builds are out of tree, so the
# sources stay clean between runs); the command after NAME must then succeed (a check
# of the tree, or one that also adapts it) for the stamp to be written.
unpack_cached() {
  unpack_stamp=$CACHE/$1.stamp
  shift
  if [ -f "$unpack_stamp" ] && [ ! "$TARBALL" -nt "$unpack_stamp" ] && [ -d "$S" ]; then
    echo "sources already unpacked in $S"
    return 0
  fi
  rm -rf "$S" "$unpack_stamp" && mkdir -p "$CACHE" &&
    tar -C "$CACHE" -xJf "$TARBALL" && "$@" && touch "$unpack_stamp"
}

# Installs the named Debian packages that are missing (through sudo when not root).
need_packages() {
  missing=
  for p in "$@"; do
    dpkg-query -W -f '${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "installing:$missing"
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends $missing
}

# module_steps KDIR VERMAGIC [PREFIX]: builds the two-object module of tests/realworld/module against
# the kernel tree KDIR (make -C KDIR M=DIR), checks that the product names VERMAGIC, runs a
# no-op build, touches one source and cleans up. Kbuild's compiler probes write .tmp_*
# files, which the compile lists leave out.
module_steps() {
  MKDIR=$1 MVERMAGIC=$2 P=$3 M=$W/mod
  step "${P}set-up" cp -R "$RW_ROOT/tests/realworld/module" "$M" || return
  step "${P}parallel build (make -C KDIR M=DIR -j$RW_JOBS)" module_build || return
  step "${P}the product is a module for this kernel" module_smoke
  step "${P}no-op run starts no compiler" module_no_op
  step "${P}touching one source rebuilds its object and the module" module_touch
  step "${P}clean" module_clean
}

module_build() {
  cc_reset && make -C "$MKDIR" M="$M" -j"$RW_JOBS" && [ -f "$M/zuqhello.ko" ] &&
    expect_objects "$M/main.o$" "$M/util.o$" "$M/zuqhello.mod.o$"
}

module_smoke() {
  info=$(readelf -p .modinfo "$M/zuqhello.ko") && printf '%s\n' "$info" &&
    printf '%s\n' "$info" | grep -q "license=GPL" &&
    printf '%s\n' "$info" | grep -q "description=zuqhello: built by the real-build tests" &&
    printf '%s\n' "$info" | grep -q "vermagic=$MVERMAGIC " &&
    readelf -s "$M/zuqhello.ko" | grep -q " zuqhello_answer$"
}

module_no_op() {
  touch "$W/stamp" && cc_reset && make -C "$MKDIR" M="$M" && expect_no_compile &&
    [ ! "$M/zuqhello.ko" -nt "$W/stamp" ]
}

module_touch() {
  touch "$W/stamp" "$M/util.c" && cc_reset && make -C "$MKDIR" M="$M" -j"$RW_JOBS" &&
    expect_objects "$M/util.o$" && newer_than "$W/stamp" "$M/util.o" "$M/zuqhello.ko" &&
    [ ! "$M/main.o" -nt "$W/stamp" ]
}

module_clean() {
  make -C "$MKDIR" M="$M" clean && [ ! -e "$M/zuqhello.ko" ] &&
    [ -z "$(find "$M" -name '*.o' | head -n 1)" ] && echo "no objects or module left"
}
