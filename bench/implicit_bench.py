#!/usr/bin/env python3
"""Times our make against ninja on the C project of gen_implicit_bench.py (a pattern
rule, included dependency files, the built-in rules on), at several sizes. For each
size and scenario (full build with -j, no-op, touch one header, -n up to date) it
prints the median wall time of both tools, the two taking turns in each round, the
ratio (ours divided by ninja's) and the peak memory (ru_maxrss) of both.

usage: implicit_bench.py [--make BINARY] [--work DIR] [--sizes N,N,...] [--repeat N]
                         [--jobs N] [--quick] [--make-only] [--extra-args ARGS]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

from ourmake import masked_env

HERE = os.path.dirname(os.path.abspath(__file__))
TIME = "/usr/bin/time"
SCENARIOS = ("full", "noop", "touch", "dry")
TITLES = {"full": "full -j", "noop": "no-op", "touch": "touch one header",
          "dry": "-n up to date"}


def run(cmd, cwd, env):
    """Runs CMD in CWD, output discarded; returns (seconds, peak RSS in KiB).

    The peak is taken by /usr/bin/time when there is one: a child forked from this
    Python process would count Python's own memory as its peak."""
    rss_file = os.path.join(cwd, ".peak-rss")
    wrapped = [TIME, "-f", "%M", "-o", rss_file] + cmd if os.access(TIME, os.X_OK) else cmd
    start = time.perf_counter()
    proc = subprocess.Popen(wrapped, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    err = proc.stderr.read().decode(errors="replace")
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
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
    """Removes every output: objects, dependency files, archives, the program, logs."""
    for root, _, files in os.walk(os.path.join(tree, "src")):
        for name in files:
            if name.endswith((".o", ".d")):
                os.unlink(os.path.join(root, name))
    for name in os.listdir(os.path.join(tree, "lib")):
        os.unlink(os.path.join(tree, "lib", name))
    for name in ("prog", ".ninja_log", ".ninja_deps"):
        if os.path.exists(os.path.join(tree, name)):
            os.unlink(os.path.join(tree, name))


def measure_round(tool, cmd, tree, env, results):
    """One run of each scenario, in order: full build, no-op, touch one header, -n."""
    header = os.path.join(tree, "src", "lib0", "include", "h07.h")
    clean(tree)
    for kind in SCENARIOS:
        if kind == "touch":
            # A whole second later, so that no file system's time stamps tie.
            t = time.time() + 1
            os.utime(header, (t, t))
        t, m = run(cmd + (["-n"] if kind == "dry" else []), tree, env)
        results[kind]["time"].append(t)
        results[kind]["peak"] = max(results[kind]["peak"], m)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--make", default=os.path.join(HERE, "..", "build", "make"))
    parser.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"),
                                                       "zuq-implicit-bench"))
    parser.add_argument("--sizes", default="1000,10000,50000")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--quick", action="store_true",
                        help="sizes 1,000 and 10,000, 3 rounds")
    parser.add_argument("--make-only", action="store_true", help="time our make alone")
    parser.add_argument("--extra-args", default="",
                        help="more arguments for our make, e.g. -r")
    args = parser.parse_args()
    if args.quick:
        args.sizes, args.repeat = "1000,10000", 3

    make = os.path.realpath(args.make)
    if not os.access(make, os.X_OK):
        sys.exit(f"implicit_bench: {make} is not an executable make of ours")
    ninja = shutil.which("ninja")
    if ninja is None and not args.make_only:
        sys.exit("ninja is not installed (apt-get install ninja-build)")
    os.makedirs(args.work, exist_ok=True)
    env = masked_env(make, os.path.realpath(args.work), "implicit_bench")
    jobs = str(args.jobs)

    commands = {"make": ["make", "-j" + jobs] + args.extra_args.split()}
    if not args.make_only:
        commands["ninja"] = [ninja, "-j", jobs]

    print(f"{os.cpu_count()} cores, -j{jobs}, median of {args.repeat} rounds, "
          f"make = {make} {args.extra_args}".rstrip())
    header = "| N | scenario | make | ninja | ratio | peak make | peak ninja |"
    lines = [header, "|---:|---|---:|---:|---:|---:|---:|"]
    for n in (int(s) for s in args.sizes.split(",")):
        trees = {}
        for tool in commands:
            tree = os.path.join(args.work, f"{tool}-{n}")
            if not os.path.exists(os.path.join(tree, "build.ninja")):
                subprocess.run([sys.executable, os.path.join(HERE, "gen_implicit_bench.py"),
                                tree, str(n)], check=True, stdout=subprocess.DEVNULL)
            trees[tool] = tree
        results = {tool: {k: {"time": [], "peak": 0} for k in SCENARIOS}
                   for tool in commands}
        # The tools take turns, so that a change in the machine's load touches both alike.
        for _ in range(args.repeat):
            for tool, cmd in commands.items():
                measure_round(tool, cmd, trees[tool], env, results[tool])
        for kind in SCENARIOS:
            med = {tool: statistics.median(results[tool][kind]["time"]) for tool in commands}
            peak = {tool: results[tool][kind]["peak"] / 1024 for tool in commands}
            if args.make_only:
                line = (f"| {n:,} | {TITLES[kind]} | {med['make']:.3f} s | | | "
                        f"{peak['make']:.1f} MiB | |")
            else:
                line = (f"| {n:,} | {TITLES[kind]} | {med['make']:.3f} s | "
                        f"{med['ninja']:.3f} s | {med['make'] / med['ninja']:.2f}x | "
                        f"{peak['make']:.1f} MiB | {peak['ninja']:.1f} MiB |")
            lines.append(line)
            print(line if len(lines) > 3 else "\n".join(lines), flush=True)


if __name__ == "__main__":
    main()
