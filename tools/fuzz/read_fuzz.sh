#!/bin/sh
# Builds the reader's libFuzzer target with clang (see tools/fuzz/read_fuzz.cc):
# a clang configuration of the library in BUILD_DIR (default build-reader-fuzz), then
# BUILD_DIR/read_fuzz.   usage: tools/fuzz/read_fuzz.sh [BUILD_DIR]
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-reader-fuzz}
flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
CXX=clang++ cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $flags" >/dev/null
ninja -C "$build" -j2 zuqmake_core
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer $flags -I"$root/src" \
  "$root/tools/fuzz/read_fuzz.cc" \
  -Wl,--whole-archive "$build/libzuqmake_core.a" -Wl,--no-whole-archive \
  -Wl,--wrap=_Z3diei -Wl,--wrap=fopen -Wl,--wrap=vfork \
  -o "$build/read_fuzz"
echo "built $build/read_fuzz"
