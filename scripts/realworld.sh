#!/bin/sh
# Usage: scripts/realworld.sh [quick|full] [CLIENT...]
# Builds real projects with our make (tests/realworld/<CLIENT>.sh, one driver per client).
# Each step prints a PASS or FAIL line; the last line is "N passed, N failed" and the exit
# status is 1 when anything failed. Without clients, the tier's clients run: quick (the
# default) is cmake, module, distcc, autotools and debhelper; full is kernel, binutils and glibc.
#
# Our binary (ZUQ_MAKE, default build/make) is `make` first on PATH. No other make program
# may start: as root, the script re-runs itself in a private mount namespace and binds a
# stand-in that logs and fails over every other make program it finds; without root it can
# only mask other makes on PATH (names other than `make` get logging stand-ins too).
# Environment: ZUQ_RW_WORK (scratch, default build/realworld), ZUQ_RW_JOBS (default nproc).
root=$(cd "$(dirname "$0")/.." && pwd)
tier=quick
case $1 in quick | full) tier=$1; shift ;; esac
clients=$*
if [ -z "$clients" ]; then
  case $tier in
    quick) clients="cmake module distcc autotools debhelper" ;;
    full) clients="kernel binutils glibc" ;;
  esac
fi
for c in $clients; do
  [ -f "$root/tests/realworld/$c.sh" ] || { echo "realworld: no client $c"; exit 2; }
done

if [ "$(id -u)" -eq 0 ] && [ -z "$ZUQ_RW_NS" ] &&
  unshare -m --propagation private true 2>/dev/null; then
  ZUQ_RW_NS=1 exec unshare -m --propagation private sh "$0" "$tier" $clients
fi

start=$(date +%s)
RW_MAKE=${ZUQ_MAKE:-$root/build/make}
if [ -z "$ZUQ_MAKE" ]; then
  TARGETS=make "$root/scripts/build.sh" "$root/build" >/dev/null || exit 2
fi
[ -x "$RW_MAKE" ] || { echo "realworld: $RW_MAKE is missing"; exit 2; }
RW_MAKE=$(readlink -f "$RW_MAKE")
RW_WORK=$(mkdir -p "${ZUQ_RW_WORK:-$root/build/realworld}" && cd "${ZUQ_RW_WORK:-$root/build/realworld}" && pwd)
# One run at a time in a work directory: a second one would replace the first one's tools.
exec 9>"$RW_WORK/.lock"
flock -n 9 || { echo "realworld: another run is using $RW_WORK (set ZUQ_RW_WORK)"; exit 2; }
RW_BIN=$RW_WORK/bin
RW_GUARD_LOG=$RW_WORK/guard.log
RW_JOBS=${ZUQ_RW_JOBS:-$(nproc)}
export RW_MAKE RW_WORK RW_BIN RW_GUARD_LOG RW_JOBS RW_ROOT="$root"

rm -rf "$RW_BIN"
mkdir -p "$RW_BIN"
: >"$RW_GUARD_LOG"
# A copy, so that rebuilding build/make while the drivers run never leaves PATH without it.
cp "$RW_MAKE" "$RW_BIN/make"
RW_MAKE=$RW_BIN/make

# Compiler wrappers: each call is logged (directory, arguments) to $RW_CC_LOG when set.
for cc in cc gcc c++ g++ gcc-12 g++-12 x86_64-linux-gnu-gcc x86_64-linux-gnu-gcc-12 \
  x86_64-linux-gnu-g++ x86_64-linux-gnu-g++-12; do
  [ -x "/usr/bin/$cc" ] || continue
  cat >"$RW_BIN/$cc" <<EOF
#!/bin/sh
[ -n "\$RW_CC_LOG" ] && printf '%s\t%s\n' "\$PWD" "\$*" >>"\$RW_CC_LOG"
exec /usr/bin/$cc "\$@"
EOF
  chmod +x "$RW_BIN/$cc"
done

# The stand-in for every other make program.
standin=$RW_WORK/other-make
cat >"$standin" <<EOF
#!/bin/sh
echo "\$0 started (pid \$\$, parent \$PPID, in \$PWD): \$*" >>"$RW_GUARD_LOG"
echo "realworld: another make program was started: \$0 \$*" >&2
exit 127
EOF
chmod +x "$standin"

guard_fail=0
masked=
others="make"
for dir in $(printf '%s' "$PATH" | tr ':' ' ') /usr/local/bin /usr/bin /bin /usr/local/sbin /usr/sbin /sbin; do
  for name in $others; do
    f=$dir/$name
    [ -f "$f" ] || continue
    real=$(readlink -f "$f")
    [ "$real" = "$RW_MAKE" ] && continue
    case " $masked " in *" $real "*) continue ;; esac
    if [ -n "$ZUQ_RW_NS" ]; then
      if mount --bind "$standin" "$real" && cmp -s "$standin" "$real"; then
        masked="$masked $real"
      else
        echo "FAIL guard: cannot mask $real"
        guard_fail=1
      fi
    else
      masked="$masked $real"
    fi
  done
done
if [ -n "$ZUQ_RW_NS" ]; then
  echo "guard: in a private mount namespace, masked:${masked:- nothing found}"
else
  echo "guard: not root, so only PATH is masked (absolute calls of:${masked:- none found} cannot be seen)"
fi
[ $guard_fail -eq 0 ] || { echo "0 passed, 1 failed"; exit 1; }

out=$RW_WORK/output.txt
: >"$out"
for c in $clients; do
  echo "== $c"
  t0=$(date +%s)
  # The lock's descriptor stays here: a daemon that outlived its driver must not hold it.
  timeout -k 30 "${ZUQ_RW_TIMEOUT:-3600}" sh "$root/tests/realworld/$c.sh" 2>&1 9>&- | tee "$RW_WORK/$c.out"
  cat "$RW_WORK/$c.out" >>"$out"
  grep -q "^counts $c:" "$RW_WORK/$c.out" || echo "FAIL $c: the driver ended early" | tee -a "$out"
  echo "== $c: $(($(date +%s) - t0)) s"
done
passed=$(grep -c '^PASS ' "$out")
failed=$(grep -c '^FAIL ' "$out")
echo "realworld $tier ($clients): $(($(date +%s) - start)) s with -j$RW_JOBS on $(nproc) cores"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
