#!/usr/bin/env python3
"""Times our make against ninja, side by side, on the generated build of
gen_build_bench.py: the full build with -j as many as cores, the no-op rebuild and
the rebuild after touching one source. Prints the times, the three ratios (ours
divided by ninja's) and each tool's peak memory.

usage: build_bench.py [--make BINARY] [--work DIR] [--leaves N] [--repeat N]
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


TIME = "/usr/bin/time"


def run(cmd, cwd):
    """Runs CMD in CWD, output discarded; returns (seconds, peak RSS in KiB).

    The peak is taken by /usr/bin/time when there is one: a child forked from this
    Python process would count Python's own memory as its peak."""
    rss_file = os.path.join(cwd, ".peak-rss")
    wrapped = [TIME, "-f", "%M", "-o", rss_file] + cmd if os.access(TIME, os.X_OK) else cmd
    start = time.perf_counter()
    proc = subprocess.Popen(wrapped, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(cmd)} failed in {cwd}:\n{err}")
    peak = usage.ru_maxrss
    if wrapped is not cmd:
        with open(rss_file) as f:
            peak = int(f.read().split()[-1])
        os.unlink(rss_file)
    return elapsed, peak


def clean(tree):
    """Removes every output file, keeping the output directories."""
    for root, _, files in os.walk(os.path.join(tree, "out")):
        for name in files:
            os.unlink(os.path.join(root, name))
    for log in (".ninja_log", ".ninja_deps"):
        path = os.path.join(tree, log)
        if os.path.exists(path):
            os.unlink(path)


def measure_once(cmd, tree, results):
    """One full build, one no-op rebuild and one rebuild after touching a source."""
    leaf = os.path.join(tree, "src", "d00", "d00", "f00000.c")
    clean(tree)
    for kind in ("full", "noop", "touch"):
        if kind == "touch":
            os.utime(leaf)
        t, m = run(cmd, tree)
        results[kind].append(t)
        results["peak"] = max(results["peak"], m)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--make", default=os.path.join(HERE, "..", "build", "make"))
    parser.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"),
                                                       "zuq-build-bench"))
    parser.add_argument("--leaves", type=int, default=16000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    make = os.path.realpath(args.make)
    ninja = shutil.which("ninja")
    if ninja is None:
        sys.exit("ninja is not installed")
    jobs = str(os.cpu_count() or 1)

    trees = {}
    for tool in ("make", "ninja"):
        tree = os.path.join(args.work, f"{tool}-{args.leaves}")
        if not os.path.exists(os.path.join(tree, "build.ninja")):
            subprocess.run([sys.executable, os.path.join(HERE, "gen_build_bench.py"), tree,
                            str(args.leaves)], check=True)
        trees[tool] = tree

    commands = {"make": [make, "-r", "-j" + jobs], "ninja": [ninja, "-j", jobs]}
    results = {tool: {"full": [], "noop": [], "touch": [], "peak": 0} for tool in commands}
    # The tools take turns, so that a change in the machine's load touches both alike.
    for _ in range(args.repeat):
        for tool, cmd in commands.items():
            measure_once(cmd, trees[tool], results[tool])

    print(f"-j{jobs}, best of {args.repeat}:")
    best = {}
    for tool, r in results.items():
        best[tool] = (min(r["full"]), min(r["noop"]), min(r["touch"]), r["peak"])
        print(f"  {tool:6s} full {best[tool][0]:7.3f} s   no-op {best[tool][1]:7.3f} s   "
              f"touch one {best[tool][2]:7.3f} s   peak {best[tool][3] / 1024:6.1f} MiB")
    print("ratios (make / ninja): full {:.2f}   no-op {:.2f}   touch one {:.2f}   "
          "peak memory {:.2f}".format(*(a / b for a, b in zip(best["make"], best["ninja"]))))


if __name__ == "__main__":
    main()
