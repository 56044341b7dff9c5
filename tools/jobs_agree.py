#!/usr/bin/env python3
"""Checks that the number of jobs does not change what a build does.

Generates random acyclic graphs mixing ordinary and double-colon rules (some
entries without prerequisites, order-only links, targets without a recipe,
phony double-colon targets), with sources and part of the targets already on
disk at fixed old times. Each graph is built from the same starting tree at
every job count given; the recipes that ran (with their $?) and the contents
of every file afterwards must be the same at every count.

    tools/jobs_agree.py --make build/make [--seeds 1-20] [--nodes 200] [--jobs 1,4,16]

Exits 0 when every graph agrees, 1 at the first one that does not (printing
the seed and the difference; --keep DIR leaves its trees in DIR).
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

# Old, distinct time stamps for the files that exist at the start.
BASE_TIME = 1577836800  # 2020-01-01 00:00 UTC


class Graph:
    """A makefile and the files that exist before the build, with their times."""

    def __init__(self, makefile, files):
        self.makefile = makefile
        self.files = files  # name -> (contents, seconds since the epoch)


def generate(seed, nodes):
    rng = random.Random(seed)
    sources = max(2, nodes // 5)
    names = [f"n{i}" for i in range(nodes)]
    files = {}
    lines = []
    has_parent = set()
    entry_id = 0

    def pick_prereqs(i, most):
        count = rng.randint(0, most)
        return sorted(set(rng.sample(names[:i], min(count, i))), key=names.index)

    for i in range(sources):
        files[names[i]] = (f"source {i}\n", BASE_TIME + rng.randint(0, 100000))

    phony = []
    for i in range(sources, nodes):
        name = names[i]
        if rng.random() < 0.6:
            files[name] = (f"old {i}\n", BASE_TIME + rng.randint(0, 100000))
        double = rng.random() < 0.4
        entries = rng.randint(1, 3) if double else 1
        for _ in range(entries):
            entry_id += 1
            prereqs = pick_prereqs(i, 4)
            if double and rng.random() < 0.15:
                prereqs = []  # such an entry always runs
            order_only = []
            if prereqs and rng.random() < 0.2:
                order_only = [prereqs.pop()]
            has_parent.update(prereqs, order_only)
            colon = "::" if double else ":"
            rule = f"{name}{colon}"
            if prereqs:
                rule += " " + " ".join(prereqs)
            if order_only:
                rule += " | " + " ".join(order_only)
            lines.append(rule)
            if not double and rng.random() < 0.15:
                continue  # no recipe: up to date unless a prerequisite changed
            # Each recipe logs itself with $? and leaves a product that depends
            # on what it read, so a different decision anywhere shows.
            redirect = ">>" if double else ">"
            lines.append(f"\t@echo 'e{entry_id} $@ [$?]' >> log")
            lines.append(f"\t@(echo e{entry_id}; cat $^ 2>/dev/null) | cksum {redirect} $@")
        if double and rng.random() < 0.05:
            phony.append(name)

    goals = [n for n in names[sources:] if n not in has_parent]
    makefile = "all: " + " ".join(goals) + "\n" + "\n".join(lines) + "\n"
    if phony:
        makefile += ".PHONY: " + " ".join(phony) + "\n"
    return Graph(makefile, files)


def write_tree(graph, where):
    os.makedirs(where)
    with open(os.path.join(where, "Makefile"), "w") as f:
        f.write(graph.makefile)
    for name, (text, when) in graph.files.items():
        path = os.path.join(where, name)
        with open(path, "w") as f:
            f.write(text)
        os.utime(path, (when, when))


def snapshot(where):
    """Contents of every file of the tree but the makefile; the log is sorted,
    since parallel jobs append to it in any order."""
    result = {}
    for name in sorted(os.listdir(where)):
        if name == "Makefile":
            continue
        with open(os.path.join(where, name)) as f:
            text = f.read()
        result[name] = "".join(sorted(text.splitlines(True))) if name == "log" else text
    return result


def masked_path(tmp, make):
    """A directory holding only our binary as `make`, put first on PATH, so
    that no other make program can be started by a build."""
    bindir = os.path.join(tmp, "bin")
    os.makedirs(bindir, exist_ok=True)
    link = os.path.join(bindir, "make")
    if not os.path.exists(link):
        os.symlink(os.path.abspath(make), link)
    # Should our binary vanish mid-run (a rebuild relinking it), `make` stops at this
    # failing one instead of reaching another make program further along PATH.
    guard = os.path.join(tmp, "guard")
    os.makedirs(guard, exist_ok=True)
    stop = os.path.join(guard, "make")
    if not os.path.exists(stop):
        with open(stop, "w") as f:
            f.write("#!/bin/sh\necho 'jobs_agree: our make is missing' >&2\nexit 127\n")
        os.chmod(stop, 0o755)
    return os.pathsep.join([bindir, guard, os.environ.get("PATH", "/usr/bin:/bin")])


def build(where, jobs, path):
    env = {k: v for k, v in os.environ.items()
           if k not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS", "MAKEFILES")}
    env["PATH"] = path
    env["LC_ALL"] = "C"
    proc = subprocess.run(["make", f"-j{jobs}", "-s"], cwd=where, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=300)
    return proc.returncode, proc.stdout, proc.stderr


def describe_difference(a, b):
    out = []
    for name in sorted(set(a) | set(b)):
        if a.get(name) != b.get(name):
            out.append(f"  {name}:")
            if name == "log":
                la = set(a.get(name, "").splitlines())
                lb = set(b.get(name, "").splitlines())
                out += [f"    only first:  {x}" for x in sorted(la - lb)]
                out += [f"    only second: {x}" for x in sorted(lb - la)]
            else:
                out.append(f"    {a.get(name)!r} vs {b.get(name)!r}")
    return "\n".join(out)


def check_seed(seed, nodes, jobs, tmp, path):
    graph = generate(seed, nodes)
    results = []
    for j in jobs:
        where = os.path.join(tmp, f"seed{seed}-j{j}")
        write_tree(graph, where)
        status, out, err = build(where, j, path)
        results.append((j, status, out, err, snapshot(where)))
    first = results[0]
    if first[1] != 0:
        return f"seed {seed}: -j{first[0]} failed with status {first[1]}:\n{first[3]}"
    for other in results[1:]:
        if other[1:4] != first[1:4] or other[4] != first[4]:
            text = (f"seed {seed}: -j{first[0]} and -j{other[0]} differ "
                    f"(status {first[1]} vs {other[1]})\n")
            if other[3] != first[3]:
                text += f"  stderr: {first[3]!r} vs {other[3]!r}\n"
            return text + describe_difference(first[4], other[4])
    return None


def parse_seeds(text):
    seeds = []
    for part in text.split(","):
        low, _, high = part.partition("-")
        seeds += range(int(low), int(high or low) + 1)
    return seeds


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--make", required=True, help="the binary under test")
    ap.add_argument("--seeds", default="1-20", help="e.g. 1-20 or 3,7,9")
    ap.add_argument("--nodes", type=int, default=200)
    ap.add_argument("--jobs", default="1,4,16")
    ap.add_argument("--keep", help="build in this directory and keep it")
    args = ap.parse_args()
    if not (os.path.isfile(args.make) and os.access(args.make, os.X_OK)):
        sys.exit(f"{args.make}: not an executable file")
    jobs = [int(j) for j in args.jobs.split(",")]

    tmp = args.keep or tempfile.mkdtemp(prefix="jobs_agree.")
    os.makedirs(tmp, exist_ok=True)
    path = masked_path(tmp, args.make)
    seeds = parse_seeds(args.seeds)
    try:
        for seed in seeds:
            failure = check_seed(seed, args.nodes, jobs, tmp, path)
            if failure:
                print(failure)
                return 1
        print(f"{len(seeds)} graphs of {args.nodes} nodes agree at -j{',-j'.join(map(str, jobs))}")
        return 0
    finally:
        if not args.keep:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
