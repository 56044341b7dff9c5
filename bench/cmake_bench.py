#!/usr/bin/env python3
"""CMake's two generators at size: our make against ninja on one generated project.

For each size, generates a CMake project (gen_cmake_bench.py), configures it with
CMake's "Unix Makefiles" generator (CMAKE_MAKE_PROGRAM = our make) and with its Ninja
generator, builds both, then reports:
  - the no-op rebuild time of each (best of --repeat),
  - our share of the makefile generator's no-op: the CPU time of our make processes
    and their count (from `perf record`'s per-command split, when perf works),
  - our make's own CPU time in the no-op, process by process (bench_proc_cpu, built
    beside our make, stands in for `make` on PATH and reads each process's scheduler
    time), which perf's per-command split blurs at process starts,
  - the time our make takes to read the project's top-level Makefile alone.

No other make may run: our binary is first on PATH as `make`, CMAKE_MAKE_PROGRAM names
it, and every program started while configuring, building and rebuilding is traced
(strace); the benchmark stops if any make other than ours was started.

Usage: cmake_bench.py [--make BINARY] [--sizes 1000,10000] [--libs 10] [--jobs 4]
                      [--repeat 5] [--work DIR] [--reuse] [--against BINARY]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

from ourmake import link_as_make, masked_env
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run(cmd, cwd, env, trace=None, quiet=True):
    """Runs cmd; under `trace`, logs every program started to that file."""
    if trace:
        cmd = ["strace", "-f", "--seccomp-bpf", "-qq", "-e", "trace=execve", "-o", trace] + cmd
    r = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE if quiet else None,
                       stderr=subprocess.STDOUT if quiet else None)
    if r.returncode != 0:
        out = r.stdout.decode(errors="replace")[-3000:] if quiet else ""
        sys.exit(f"failed ({r.returncode}): {' '.join(cmd)}\n{out}")
    return r.stdout.decode(errors="replace") if quiet else ""


def check_trace(trace, ours):
    """Stops when the trace shows a make program other than ours being started; returns
    the number of times ours was started."""
    allowed = {os.path.realpath(ours)}
    count = 0
    with open(trace, errors="replace") as f:
        for line in f:
            m = re.search(r'execve\("([^"]*)"', line)
            if not m:
                continue
            path = m.group(1)
            # make, or make with a version after it; not cmake.
            if not re.fullmatch(r"make[-\d.]*", os.path.basename(path)):
                continue
            if os.path.realpath(path) not in allowed:
                sys.exit(f"another make was started: {line.strip()}")
            # A call that strace splits ("<unfinished ...>") counts as well.
            if not re.search(r"= -1 \w+", line):
                count += 1
    return count


def best(cmd, cwd, env, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - start)
    return min(times)


def perf_split(cmd, cwd, env, work):
    """CPU milliseconds and process count per program of one run, or None when perf
    cannot record here.  Samples are summed by process and each process is counted
    under the program it ran last (a child counts under what it executed, not under
    the make that started it)."""
    data = os.path.join(work, "perf.data")
    r = subprocess.run(["perf", "record", "-q", "-F", "20000", "-e", "task-clock", "-o", data,
                        "--"] + cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    if r.returncode != 0:
        return None
    rep = subprocess.run(["perf", "report", "-i", data, "--sort", "pid", "--stdio",
                          "-F", "overhead,period,pid"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    split = {}
    for line in rep.stdout.decode(errors="replace").splitlines():
        m = re.match(r"\s*[\d.]+%\s+(\d+)\s+\d+:(\S+)", line)
        if m:
            ms, n = split.get(m.group(2), (0.0, 0))
            split[m.group(2)] = (ms + int(m.group(1)) / 1e6, n + 1)
    return split


def own_cpu(wrapper, makes, builddir, env, work, repeat):
    """Our make's own CPU time in no-ops, process by process: `wrapper` (bench_proc_cpu)
    stands first on PATH as `make` and logs each process's CPU time and page faults.
    The binaries in `makes` take turns, no-op after no-op, `repeat` rounds, so that a
    change of load weighs on all alike. Returns for each binary the processes of its
    median no-op by total CPU, a list of (cpu_ms, faults, args); None without the
    wrapper."""
    if not os.path.exists(wrapper):
        return None
    wdir = os.path.join(work, "proc-cpu")
    os.makedirs(wdir, exist_ok=True)
    link_as_make(wdir, wrapper)
    wenv = dict(env)
    wenv["PATH"] = os.pathsep.join([wdir, env["PATH"]])
    log = os.path.join(work, "proc-cpu.log")
    wenv["PROC_CPU_LOG"] = log
    runs = {m: [] for m in makes}
    for _ in range(repeat):
        for m in makes:
            if os.path.exists(log):
                os.remove(log)
            wenv["PROC_CPU_REAL"] = m
            subprocess.run(["make"], cwd=builddir, env=wenv, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=True)
            procs = []
            with open(log) as f:
                for line in f:
                    ns, faults, *args = line.split()
                    procs.append((int(ns) / 1e6, int(faults), " ".join(args)))
            runs[m].append(procs)
    result = {}
    for m, r in runs.items():
        r.sort(key=lambda procs: sum(p[0] for p in procs))
        result[m] = r[len(r) // 2]
    return result


def describe_own_cpu(procs):
    """One line per kind of our make process: the top-level make, Makefile2, the
    build.make runs."""
    kinds = {}
    for ms, faults, args in procs:
        kind = ("top-level Makefile" if args == "" else
                "Makefile2" if "CMakeFiles/Makefile2" in args else "a target's build.make")
        t, f, n = kinds.get(kind, (0.0, 0, 0))
        kinds[kind] = (t + ms, f + faults, n + 1)
    return ", ".join(f"{k} {t:.1f} ms in {n} ({t / n:.2f} ms, {f / n:.0f} page faults each)"
                     for k, (t, f, n) in kinds.items())


def read_time(reader, builddir, repeat):
    """Best time in ms for our make to read the top-level Makefile alone."""
    if not os.path.exists(reader):
        return None
    best_ms = None
    for _ in range(repeat):
        out = subprocess.run([reader, "-C", builddir, "Makefile"], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT).stdout.decode(errors="replace")
        m = re.search(r"([\d.]+) ms", out) or re.search(r"in ([\d.]+) s", out)
        if not m:
            return out.strip()
        ms = float(m.group(1)) * (1 if "ms" in m.group(0) else 1000)
        best_ms = ms if best_ms is None else min(best_ms, ms)
    return best_ms


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--make", default=os.path.join(HERE, "..", "build", "make"))
    ap.add_argument("--sizes", default="1000,10000")
    ap.add_argument("--libs", type=int, default=10)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--work", default=None)
    ap.add_argument("--against", default=None, metavar="BINARY",
                    help="another make (say, the one before a change) whose own CPU in the "
                         "no-op is measured in turns with ours")
    ap.add_argument("--reuse", action="store_true",
                    help="keep the projects and builds already in --work (no configure, no "
                         "full build): measure another binary on the same trees")
    opts = ap.parse_args()
    make = os.path.abspath(opts.make)
    reader = os.path.join(os.path.dirname(make), "bench_read_bench")
    wrapper = os.path.join(os.path.dirname(make), "bench_proc_cpu")
    if not os.path.exists(wrapper):  # a make from elsewhere: the one built here
        wrapper = os.path.join(HERE, "..", "build", "bench_proc_cpu")
    work = opts.work or tempfile.mkdtemp(prefix="cmake-bench-")
    os.makedirs(work, exist_ok=True)

    env = masked_env(make, work, "cmake_bench")

    for size in (int(s) for s in opts.sizes.split(",")):
        src = os.path.join(work, f"src-{size}")
        bm, bn = os.path.join(work, f"make-{size}"), os.path.join(work, f"ninja-{size}")
        trace = os.path.join(work, "trace")
        reused = (opts.reuse and os.path.exists(os.path.join(bm, "Makefile")) and
                  os.path.exists(os.path.join(bn, "build.ninja")))
        if not reused:
            for d in (src, bm, bn):
                shutil.rmtree(d, ignore_errors=True)
            subprocess.run([sys.executable, os.path.join(HERE, "gen_cmake_bench.py"), src,
                            str(size), str(opts.libs)], check=True)
            run(["cmake", "-G", "Unix Makefiles", f"-DCMAKE_MAKE_PROGRAM={make}", "-S", src,
                 "-B", bm], work, env, trace)
            started = check_trace(trace, make)
            run(["cmake", "-G", "Ninja", "-S", src, "-B", bn], work, env)

            t0 = time.perf_counter()
            run([make, f"-j{opts.jobs}"], bm, env, trace)
            t_make = time.perf_counter() - t0
            started += check_trace(trace, make)
            t0 = time.perf_counter()
            run(["ninja", f"-j{opts.jobs}"], bn, env)
            t_ninja = time.perf_counter() - t0

        run([make], bm, env, trace)
        noop_count = check_trace(trace, make)
        noop_make = best([make], bm, env, opts.repeat)
        noop_ninja = best(["ninja"], bn, env, opts.repeat)
        split = perf_split([make], bm, env, work)
        makes = [make] + ([os.path.abspath(opts.against)] if opts.against else [])
        own = own_cpu(wrapper, makes, bm, env, work, opts.repeat)
        read_ms = read_time(reader, bm, opts.repeat)
        lines = sum(1 for _ in open(os.path.join(bm, "Makefile")))

        print(f"== {size} C sources in {opts.libs} libraries")
        if reused:
            print("full build: not run (--reuse: the builds already in the work directory)")
        else:
            print(f"full build -j{opts.jobs}: ours {t_make:.2f} s, ninja {t_ninja:.2f} s "
                  f"(our make was started {started} times while configuring and building)")
        print(f"no-op: Unix Makefiles with ours {noop_make * 1000:.0f} ms, "
              f"Ninja {noop_ninja * 1000:.0f} ms")
        if split is None:
            print("our share of the no-op: perf could not record here")
        else:
            ours, runs = split.get("make", (0.0, 0))
            total = sum(v[0] for v in split.values())
            others = ", ".join(f"{k} {v[0]:.0f} ms in {v[1]}" for k, v in
                               sorted(split.items(), key=lambda kv: -kv[1][0]))
            print(f"our share of the no-op: {ours:.1f} ms CPU in {runs} runs of our make"
                  f" ({noop_count} started), of {total:.1f} ms CPU in all ({others})")
        for m, procs in (own or {}).items():
            who = "our make's" if m == make else f"{m}'s"
            print(f"{who} own CPU in the no-op (scheduler time of each process, median of "
                  f"{opts.repeat} no-ops): {sum(p[0] for p in procs):.1f} ms in {len(procs)} "
                  f"runs: {describe_own_cpu(procs)}")
        if isinstance(read_ms, float):
            print(f"reading the top-level Makefile ({lines} lines) alone: {read_ms:.1f} ms")
        elif read_ms is not None:
            print(f"reading the top-level Makefile: {read_ms}")
        sys.stdout.flush()
    if not opts.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
