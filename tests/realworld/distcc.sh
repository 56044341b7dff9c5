#!/bin/sh
# A distributed build through distcc (Debian's distcc): three daemons on loopback addresses
# of this machine, GoogleTest with its samples (from Debian's googletest package) built by
# our make at -j24 under a load limit with every compile sent through distcc, compared with
# a local build of the same sources.
. "$RW_ROOT/tests/realworld/lib.sh"
need_packages distcc googletest cmake g++ python3 >/dev/null || exit 1
rw_begin distcc

SRC=$W/src/googletest L=$W/local D=$W/dist
HOSTS="127.0.0.2 127.0.0.3 127.0.0.4"
# A port free on all three addresses, so runs in other work trees do not meet ours.
PORT=${ZUQ_RW_DISTCC_PORT:-$(python3 - $HOSTS <<'EOF'
import random, socket, sys
for _ in range(200):
    port = random.randrange(20000, 60000)
    socks = []
    try:
        for h in sys.argv[1:]:
            s = socket.socket()
            socks.append(s)
            s.bind((h, port))
    except OSError:
        continue
    finally:
        for s in socks:
            s.close()
    print(port)
    break
EOF
)}
# The load limit binds only when other work loads the machine; then jobs start one at a
# time, and the hosts are tried in random order so that every daemon still gets some.
LOAD=$(($(nproc) * 4 + 16))
FLAGS="-DCMAKE_BUILD_TYPE=Release -Dgtest_build_samples=ON -DCMAKE_MAKE_PROGRAM=$RW_BIN/make
  -DCMAKE_C_COMPILER=/usr/bin/gcc -DCMAKE_CXX_COMPILER=/usr/bin/g++"
DISTCC_HOSTS=--randomize
for h in $HOSTS; do DISTCC_HOSTS="$DISTCC_HOSTS $h:$PORT/8"; done
# No silent local compiles when a daemon fails: the build fails instead.
DISTCC_FALLBACK=0 DISTCC_SKIP_LOCAL_RETRY=1 DISTCC_DIR=$W/distcc-state
export DISTCC_HOSTS DISTCC_FALLBACK DISTCC_SKIP_LOCAL_RETRY DISTCC_DIR

# Each daemon runs under `timeout`, so none outlives a driver that is killed; the trap
# stops them when the driver ends in any other way.
PIDS=
stop_daemons() {
  for p in $PIDS; do kill "$p" 2>/dev/null; done
  for p in $PIDS; do wait "$p" 2>/dev/null; done
  PIDS=
}
trap 'stop_daemons' EXIT
trap 'stop_daemons; exit 1' INT TERM HUP

# Not a step: the daemons must be children of the driver itself.
start_daemons() {
  for h in $HOSTS; do
    timeout 1800 distccd --daemon --no-detach --listen "$h" --port "$PORT" \
      --allow 127.0.0.0/8 --jobs 8 --log-stderr --log-level info \
      </dev/null >/dev/null 2>"$W/distccd-$h.log" &
    PIDS="$PIDS $!"
  done
}

# Our daemons are alive (one that could not bind its address has exited) and answer.
listening() {
  echo "port $PORT"
  for p in $PIDS; do kill -0 "$p" || { echo "daemon $p has exited"; return 1; }; done
  python3 - $HOSTS "$PORT" <<'EOF'
import socket, sys, time
hosts, port = sys.argv[1:-1], int(sys.argv[-1])
deadline = time.time() + 20
for h in hosts:
    while True:
        try:
            socket.create_connection((h, port), timeout=1).close()
            print("listening:", h, port)
            break
        except OSError:
            if time.time() > deadline:
                sys.exit("no daemon on %s:%d" % (h, port))
            time.sleep(0.2)
EOF
}

# The launcher logs each compile as the compiler wrappers do, then hands it to distcc.
set_up() {
  mkdir -p "$DISTCC_DIR" && cp -R /usr/src/googletest "$W/src" &&
    printf '#!/bin/sh\nprintf "%%s\\t%%s\\n" "$PWD" "$*" >>"$RW_CC_LOG"\nexec distcc "$@"\n' \
      >"$W/launch" && chmod +x "$W/launch" &&
    # shellcheck disable=SC2086
    cmake -G "Unix Makefiles" $FLAGS -S "$SRC" -B "$L" &&
    # shellcheck disable=SC2086
    cmake -G "Unix Makefiles" $FLAGS -DCMAKE_C_COMPILER_LAUNCHER="$W/launch" \
      -DCMAKE_CXX_COMPILER_LAUNCHER="$W/launch" -S "$SRC" -B "$D"
}

distributed_build() {
  cc_reset && make -C "$D" -j24 -l "$LOAD" && [ "$(cc_objects | wc -l)" -ge 16 ] &&
    echo "$(cc_objects | wc -l) compiles through distcc"
}

products() { (cd "$1" && find . -path ./CMakeFiles -prune -o -type f \( -perm -u+x -o -name '*.a' \) -print | sort); }

same_products() {
  products "$L" >"$W/local.list" && products "$D" >"$W/dist.list" &&
    diff "$W/local.list" "$W/dist.list" && [ "$(wc -l <"$W/local.list")" -ge 12 ] &&
    while read -r f; do cmp "$L/$f" "$D/$f" || return 1; done <"$W/local.list" &&
    echo "$(wc -l <"$W/local.list") identical files"
}

every_daemon_compiled() {
  for h in $HOSTS; do
    n=$(grep -c 'COMPILE_OK' "$W/distccd-$h.log")
    echo "$h: $n compiles"
    [ "$n" -gt 0 ] || return 1
  done
}

no_op() { cc_reset && make -C "$D" -j24 -l "$LOAD" && expect_no_compile; }

touch_header() {
  touch "$SRC/samples/sample1.h" && cc_reset && make -C "$D" -j24 -l "$LOAD" &&
    expect_objects /sample1_unittest.cc.o$ /sample1.cc.o$ /sample5_unittest.cc.o$ /sample1.cc.o$
}

clean() {
  make -C "$D" clean && [ -z "$(find "$D" -name '*.o' | head -n 1)" ] &&
    [ ! -e "$D/lib/libgtest.a" ] && echo "no objects or libraries left"
}

# After stop_daemons in the driver itself, which waited for them.
daemons_stopped() {
  for p in $STOPPED; do
    if kill -0 "$p" 2>/dev/null; then echo "still running: $p"; return 1; fi
  done
  echo "stopped:$STOPPED"
}

main() {
  step "set-up (configure both builds)" set_up || return
  start_daemons
  step "three daemons listen on 127.0.0.2-4" listening || return
  step "local build (make -j$RW_JOBS)" make -C "$L" -j"$RW_JOBS" || return
  step "distributed build (make -j24 -l $LOAD)" distributed_build || return
  step "products equal the local build's" same_products
  step "every daemon ran compiles" every_daemon_compiled
  step "the product works" "$D/sample1_unittest"
  step "no-op run starts no compiler" no_op
  step "touching a header rebuilds what depends on it" touch_header
  step "make clean" clean
}
main
STOPPED=$PIDS
stop_daemons
step "the daemons are stopped" daemons_stopped
rw_end
