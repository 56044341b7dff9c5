#!/usr/bin/env python3
"""Generates a build of about 20,000 explicit targets in a directory tree, written
both as a makefile and as the equivalent build.ninja (same graph, same commands).

usage: gen_build_bench.py OUTDIR [LEAVES [FANIN]]

OUTDIR/src/dAA/dBB/fNNNNN.c are the sources (LEAVES of them, default 16,000). Each
becomes out/.../fNNNNN.o with `cp $< $@`; then every FANIN (default 5) files of a
level are joined by a target of the next level made with `touch $@`, up to one root,
out/top. The output directories are made here, so neither tool has to make them.
"""

import os
import sys


def leaf_dir(i):
    return f"d{i // 1000 % 100:02d}/d{i // 50 % 20:02d}"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    outdir = sys.argv[1]
    leaves = int(sys.argv[2]) if len(sys.argv) > 2 else 16000
    fanin = int(sys.argv[3]) if len(sys.argv) > 3 else 5

    rules = []  # (target, prerequisites, command)
    level = []
    for i in range(leaves):
        src = f"src/{leaf_dir(i)}/f{i:05d}.c"
        obj = f"out/{leaf_dir(i)}/f{i:05d}.o"
        rules.append((obj, [src], "cp"))
        level.append(obj)
    depth = 1
    while len(level) > 1:
        nxt = []
        for g in range(0, len(level), fanin):
            name = f"out/l{depth}/g{g // fanin:05d}.lvl"
            rules.append((name, level[g:g + fanin], "touch"))
            nxt.append(name)
        level = nxt
        depth += 1
    rules.append(("out/top", level, "touch"))

    dirs = {os.path.dirname(p) for t, deps, _ in rules for p in [t] + deps}
    for d in dirs:
        os.makedirs(os.path.join(outdir, d), exist_ok=True)
    for t, deps, cmd in rules:
        if cmd == "cp":
            with open(os.path.join(outdir, deps[0]), "w") as f:
                f.write(f"source of {t}\n")

    with open(os.path.join(outdir, "Makefile"), "w") as f:
        f.write("all: out/top\n\n")
        for t, deps, cmd in rules:
            recipe = "cp $< $@" if cmd == "cp" else "touch $@"
            f.write(f"{t}: {' '.join(deps)}\n\t{recipe}\n")

    with open(os.path.join(outdir, "build.ninja"), "w") as f:
        f.write("rule cp\n  command = cp $in $out\n")
        f.write("rule touch\n  command = touch $out\n\n")
        for t, deps, cmd in rules:
            f.write(f"build {t}: {cmd} {' '.join(deps)}\n")
        f.write("\ndefault out/top\n")

    print(f"{len(rules)} targets, {leaves} sources, {len(dirs)} directories in {outdir}")


if __name__ == "__main__":
    main()
