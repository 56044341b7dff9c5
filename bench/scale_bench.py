#!/usr/bin/env python3
"""Scaling benchmark: how the time of a run grows with the size of a generated makefile.

For each construct a generated makefile uses at size, writes one makefile with N items
and one with 10*N, runs `make -s -r -f M` on each and prints the two times and their
growth factor. A time is the least CPU time of its runs, less the least CPU time of a
run on an empty makefile. The runs take turns, in rounds of one empty run, three runs at
the small size and one at the large size (--repeat rounds), so that a change in the
machine's load weighs on both sizes alike; the small size, a few milliseconds, gets the
more runs.
With --instructions, each size also runs once under callgrind, and the instructions it
executed (less those of the empty run) and their growth are printed too: a count the
machine's load does not move, beside times that also pay for cache misses.
Linear is 10; a factor well above it means the cost per item grows with the count.

Usage: scale_bench.py [--make BINARY] [--n N] [--repeat R] [--work DIR] [--only WORDS]
                      [--skip WORDS] [--instructions]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

from ourmake import masked_env


# Each generator writes its files into `d` for `n` items and returns the arguments
# of the run (after `make -s -r -f M`).

def gen_phony(d, n):
    lines = ["all:"]
    for i in range(n):
        lines += [f".PHONY : t{i}", f"t{i}:", f"all: t{i}"]
    write(d, "M", lines)


def gen_one_target_lines(d, n):
    lines = ["all: big", "big:"] + [f"big: p{i}" for i in range(n)]
    lines += [f"p{i}:" for i in range(n)]
    write(d, "M", lines)


def gen_eval_all(d, n):
    lines = ["all:", "define R", "all: t$(1)", "t$(1):", "endef",
             f"$(foreach i,$(shell seq {n}),$(eval $(call R,$(i))))"]
    write(d, "M", lines)


def gen_double_colon(d, n):
    lines = ["all: x"] + [f"x::\n\t@:" for _ in range(n)]
    write(d, "M", lines)
    return ["-n"]


def gen_pattern_rules(d, n):
    lines = ["all:"] + [f"%.x{i}: %.y{i}\n\t@:" for i in range(n)]
    write(d, "M", lines)


def gen_pattern_rules_used(d, n):
    # Pattern rules that implicit search has to consider for each target.
    lines = ["all: " + " ".join(f"f{i}.o" for i in range(0, n, max(1, n // 100)))]
    lines += [f"%.o: %.c{i}\n\t@:" for i in range(n)]
    write(d, "M", lines)
    for i in range(0, n, max(1, n // 100)):
        touch(d, f"f{i}.c{i}")
    return ["-n"]


def gen_many_targets(d, n):
    lines = ["all: " + " ".join(f"t{i}" for i in range(n))] + [f"t{i}: ; @:" for i in range(n)]
    write(d, "M", lines)
    return ["-n"]


def gen_eval_rules(d, n):
    lines = ["define R", "r$(1): d$(1)", "\t@:", "d$(1):", "endef",
             f"N := $(shell seq {n})",
             "all: $(addprefix r,$(N))",
             "$(foreach i,$(N),$(eval $(call R,$(i))))"]
    write(d, "M", lines)
    return ["-n"]


def gen_includes(d, n):
    os.makedirs(os.path.join(d, "inc"), exist_ok=True)
    for i in range(n):
        with open(os.path.join(d, "inc", f"i{i}.mk"), "w") as f:
            f.write(f"V{i} := {i}\nall: t{i}\nt{i}:\n")
    write(d, "M", ["all:"] + [f"include inc/i{i}.mk" for i in range(n)])


def gen_append_chain(d, n):
    lines = ["X :=", "Y ="] + [f"X += w{i}\nY += w{i}" for i in range(n)]
    lines += ["all: ; @: $(words $(X)) $(words $(Y))"]
    write(d, "M", lines)


def gen_vpath(d, n):
    lines = [f"vpath %.c{i} dir{i}" for i in range(n)] + ["all:"]
    write(d, "M", lines)


def gen_target_vars(d, n):
    lines = ["all: " + " ".join(f"t{i}" for i in range(n))]
    lines += [f"t{i}: V = {i}\nt{i}: ; @: $(V)" for i in range(n)]
    write(d, "M", lines)
    return ["-n"]


def gen_pattern_vars(d, n):
    lines = ["all: " + " ".join(f"t{i}.x" for i in range(0, n, max(1, n // 100)))]
    lines += [f"%.q{i}: V = {i}" for i in range(n)]
    lines += ["%.x: ; @: $(V)"]
    write(d, "M", lines)
    return ["-n"]


def gen_pattern_vars_files(d, n):
    # As many files as patterns: each file looks up the patterns that apply to it.
    lines = ["all: " + " ".join(f"t{i}.q{i}" for i in range(n))]
    lines += [f"%.q{i}: V = {i}" for i in range(n)]
    lines += ["t%: ; @: $(V)"]
    write(d, "M", lines)
    return ["-n"]


def gen_static_pattern(d, n):
    objs = " ".join(f"o{i}.o" for i in range(n))
    lines = [f"OBJS := {objs}", "all: $(OBJS)", "$(OBJS): %.o: %.c ; @:"]
    lines += [f"o{i}.c:" for i in range(n)]
    write(d, "M", lines)
    return ["-n"]


def gen_order_only(d, n):
    lines = ["all: " + " ".join(f"t{i}" for i in range(n))]
    lines += [f"t{i}: | o{i} dirs\n\t@:" for i in range(n)] + [f"o{i}:" for i in range(n)]
    lines += ["dirs:"]
    write(d, "M", lines)
    return ["-n"]


def gen_archive_members(d, n):
    # An archive of n members, all up to date: every member's time comes from the archive.
    members = [f"m{i}.o" for i in range(n)]
    os.makedirs(os.path.join(d, "obj"), exist_ok=True)
    for m in members:
        touch(os.path.join(d, "obj"), m, old=True)
    with open(os.path.join(d, "members"), "w") as f:
        f.write("\n".join("obj/" + m for m in members) + "\n")
    subprocess.run(["sh", "-c", "xargs ar qcS lib.a < members && ranlib lib.a"],
                   cwd=d, check=True)
    os.utime(os.path.join(d, "lib.a"), (1e9, 1e9))
    lines = ["vpath %.o obj", "all: lib.a(" + " ".join(members) + ")",
             "lib.a(%.o): %.o ; @:"]
    write(d, "M", lines)
    return ["-n"]


def gen_second_expansion(d, n):
    lines = [".SECONDEXPANSION:", "all: " + " ".join(f"t{i}" for i in range(n))]
    lines += [f"t{i}: $$(D{i}) ; @:\nD{i} = p{i}" for i in range(n)]
    lines += [f"p{i}:" for i in range(n)]
    write(d, "M", lines)
    return ["-n"]


def gen_chain(d, n):
    # With recipes, so that each link's variable scope is made below its parent's.
    lines = ["all: c0"] + [f"c{i}: c{i + 1} ; @:" for i in range(n - 1)] + [f"c{n - 1}: ; @:"]
    write(d, "M", lines)
    return ["-n"]


def gen_empty(d, n):
    write(d, "M", ["all:"])


CONSTRUCTS = [
    (".PHONY line per target", gen_phony),
    ("one target on N rule lines", gen_one_target_lines),
    ("$(eval) rules adding all: tN", gen_eval_all),
    ("double-colon entries", gen_double_colon),
    ("pattern rules", gen_pattern_rules),
    ("pattern rules searched", gen_pattern_rules_used),
    ("many targets", gen_many_targets),
    ("many $(eval) rules", gen_eval_rules),
    ("many includes", gen_includes),
    ("long += chains", gen_append_chain),
    ("many vpath directives", gen_vpath),
    ("target-specific variables", gen_target_vars),
    ("pattern-specific variables", gen_pattern_vars),
    ("pattern-specific vars, N files", gen_pattern_vars_files),
    ("static pattern rules", gen_static_pattern),
    ("order-only prerequisites", gen_order_only),
    ("archive members", gen_archive_members),
    ("second expansion", gen_second_expansion),
    ("prerequisite chain N deep", gen_chain),
]


def write(d, name, lines):
    with open(os.path.join(d, name), "w") as f:
        f.write("\n".join(lines) + "\n")


def touch(d, name, old=False):
    p = os.path.join(d, name)
    open(p, "w").close()
    if old:
        os.utime(p, (1e9, 1e9))


def cpu_time(make, d, args, env):
    """CPU time (user + system) of one run: unlike the elapsed time, it does not count
    the waits of a machine busy with other work."""
    with open(os.devnull, "w") as null:
        p = subprocess.Popen([make, "-s", "-r", "-f", "M"] + args, cwd=d, env=env,
                             stdout=null, stderr=subprocess.PIPE)
        err = p.stderr.read()
        _, status, usage = os.wait4(p.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"run failed in {d}: {err.decode(errors='replace')}")
    return usage.ru_utime + usage.ru_stime


SMALL_RUNS = 3  # runs at the small size in each round


def best_times(make, empty, runs, rounds, env):
    """Least CPU time of the empty run and of each (dir, args) in `runs` (small size
    first), over `rounds` rounds of one empty run, SMALL_RUNS small runs and one run of
    each other size."""
    best = [None] * (1 + len(runs))
    for _ in range(rounds):
        for k, (d, args) in enumerate([empty] + runs):
            for _ in range(SMALL_RUNS if k == 1 else 1):
                t = cpu_time(make, d, args, env)
                best[k] = t if best[k] is None else min(best[k], t)
        if best[-1] > 5:
            break  # far from noise: once is enough
    return best


def instructions(make, d, args, env):
    """Instructions executed by one run under callgrind."""
    p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                        "--main-stacksize=268435456", make, "-s", "-r", "-f", "M"] + args,
                       cwd=d, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       text=True)
    m = re.search(r"Collected : (\d+)", p.stderr)
    if p.returncode != 0 or m is None:
        sys.exit(f"run under callgrind failed in {d}: {p.stderr[-2000:]}")
    return int(m.group(1))


def prepare(work, name, gen, n):
    d = os.path.join(work, f"{name}-{n}")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    return d, gen(d, n) or []


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--make", default=os.path.join(here, "..", "build", "make"))
    ap.add_argument("--n", type=int, default=4000, help="the smaller size (default 4000)")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--work", default=None)
    ap.add_argument("--only", default=None, help="comma-separated words of construct names")
    ap.add_argument("--skip", default=None, help="comma-separated words of construct names")
    ap.add_argument("--instructions", action="store_true",
                    help="also count the instructions of one run at each size (callgrind)")
    opts = ap.parse_args()
    make = os.path.abspath(opts.make)
    if not os.access(make, os.X_OK):
        sys.exit(f"scale_bench: {make} is not an executable make of ours")
    if opts.instructions and shutil.which("valgrind") is None:
        sys.exit("--instructions needs valgrind (apt-get install valgrind)")
    work = opts.work or tempfile.mkdtemp(prefix="scale-bench-")
    os.makedirs(work, exist_ok=True)
    env = masked_env(make, work, "scale_bench")

    empty = prepare(work, "empty", gen_empty, 1)
    base = best_times(make, empty, [], max(5, opts.repeat), env)[0]
    base_ir = instructions(make, *empty, env) if opts.instructions else 0
    print(f"make: {make}   sizes {opts.n} and {10 * opts.n}   empty run {base * 1000:.1f} ms"
          f"   {os.cpu_count()} cores")
    head = f"{'construct':32} {'small ms':>9} {'large ms':>9} {'growth':>7}"
    if opts.instructions:
        head += f" {'small Ir':>12} {'large Ir':>13} {'growth':>7}"
    print(head)
    worst = 0.0
    for i, (title, gen) in enumerate(CONSTRUCTS):
        if opts.only and not any(w in title for w in opts.only.split(",")):
            continue
        if opts.skip and any(w in title for w in opts.skip.split(",")):
            continue
        runs = [prepare(work, f"c{i}-{n}", gen, n) for n in (opts.n, 10 * opts.n)]
        best = best_times(make, empty, runs, opts.repeat, env)
        times = [max(t - best[0], 1e-4) for t in best[1:]]
        growth = times[1] / times[0]
        worst = max(worst, growth)
        line = f"{title:32} {times[0] * 1000:9.1f} {times[1] * 1000:9.1f} {growth:7.1f}"
        if opts.instructions:
            irs = [max(instructions(make, d, args, env) - base_ir, 1) for d, args in runs]
            line += f" {irs[0]:12,} {irs[1]:13,} {irs[1] / irs[0]:7.2f}"
        flag = "" if growth <= 11 else "   <-- above 11"
        print(line + flag, flush=True)
        for d, _ in runs:
            shutil.rmtree(d, ignore_errors=True)
    print(f"worst growth for 10x size: {worst:.1f}")
    if not opts.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
