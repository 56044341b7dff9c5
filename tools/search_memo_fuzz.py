#!/usr/bin/env python3
"""Differential check of the search memory on random trees.

Usage: search_memo_fuzz.py --make NEW [--reference OLD] [--seeds 1-50]

Each seed writes a tree of a few large directories of leaf files of several shapes
(sources, headers, included dependency files, files with no suffix), sprinkles
candidates that make some leaves buildable (RCS masters, yacc and lex sources, files
named as targets, a VPATH directory in most trees), and a makefile that names every
leaf. Both binaries then run `make -k -n --debug=b` and `make -k` on their own copy of the tree; the
outputs, statuses and resulting files must agree, and the new binary runs with every
replay checked (ZUQ_CHECK_SEARCH_MEMO). OLD is a binary without the memory, or any
binary trusted to decide the same; by default NEW itself with the memory turned off
(ZUQ_SEARCH_MEMO=off).
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

SHAPES = [".c", ".h", ".d", "", ".cc", ".y.c", ".tab.h", ".S"]


def write(path, text=""):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def make_tree(root, rng):
    leaves = []
    dirs = ["src/a", "src/b", "lib", "."]
    for d in dirs:
        for i in range(rng.randint(50, 90)):
            shape = rng.choice(SHAPES)
            stem = rng.choice(["f", "g", "lib", "s.", "x_", "t"]) + str(rng.randint(0, 9999))
            name = os.path.normpath(os.path.join(d, stem + shape))
            leaves.append(name)
            if rng.random() < 0.9:
                write(os.path.join(root, name), "x\n")
    leaves = sorted(set(leaves))
    # Candidates that give some leaves a rule.
    extra_targets = []
    for name in rng.sample(leaves, max(1, len(leaves) // 12)):
        kind = rng.randrange(5)
        d, base = os.path.split(name)
        if kind == 0:
            write(os.path.join(root, name + ",v"), "master\n")
        elif kind == 1:
            write(os.path.join(root, d, "RCS", base + ",v"), "master\n")
        elif kind == 2 and name.endswith(".c"):
            write(os.path.join(root, name[:-2] + ".y"), "%%\n")
        elif kind == 3:
            extra_targets.append(name + ".c")
        else:
            write(os.path.join(root, "vsrc", name + ",v"), "master\n")
    with_dsrc = rng.random() < 0.5
    # Without VPATH, a record made in src/a may be moved to src/b (the same length).
    with_vpath = rng.random() < 0.6
    lines = ["VPATH = vsrc"] if with_vpath else []
    lines += ["CO = echo co", "YACC = echo yacc", "CC = echo cc", ""]
    lines.append("all: " + " ".join(leaves))
    lines.append("\t@echo all done")
    for t in extra_targets:
        lines.append(f"{t}:")
        lines.append(f"\t@echo making {t}")
    if with_dsrc:
        lines.append("%.d.c: %.d.src")
        lines.append("\t@echo gen $@")
    write(os.path.join(root, "Makefile"), "\n".join(lines) + "\n")


def run(binary, cwd, args, env_extra):
    env = {"PATH": f"{os.path.dirname(binary)}:/usr/bin:/bin", "HOME": cwd, "LC_ALL": "C"}
    env.update(env_extra)
    p = subprocess.run([binary] + args, cwd=cwd, env=env, capture_output=True, text=True,
                       timeout=120)
    return p.returncode, p.stdout, p.stderr.replace(binary, "make")


COUNT = re.compile(r"^search memo: (\d+) replays checked\n", re.M)


def strip_count(result):
    """The result without the count line of ZUQ_CHECK_SEARCH_MEMO=count, and the count."""
    status, out, err = result
    m = COUNT.search(err)
    if m is None:
        return status, out, err, 0
    return status, out, err[:m.start()] + err[m.end():], int(m.group(1))


def listing(root):
    out = []
    for dp, dn, fn in os.walk(root):
        for f in fn:
            out.append(os.path.relpath(os.path.join(dp, f), root))
    return sorted(out)


def parse_seeds(text):
    a, _, b = text.partition("-")
    return range(int(a), int(b or a) + 1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--make", required=True)
    ap.add_argument("--reference")
    ap.add_argument("--seeds", default="1-20")
    opts = ap.parse_args()
    new = os.path.abspath(opts.make)
    old = os.path.abspath(opts.reference or opts.make)
    bad = 0
    checked = 0
    for seed in parse_seeds(opts.seeds):
        work = tempfile.mkdtemp(prefix="zuq-memo-fuzz.")
        try:
            tree = os.path.join(work, "tree")
            make_tree(tree, random.Random(seed))
            trees = {}
            for who in ("old", "new"):
                trees[who] = os.path.join(work, who)
                shutil.copytree(tree, trees[who], symlinks=True)
            results = {}
            for who, binary in (("old", old), ("new", new)):
                extra = {"ZUQ_CHECK_SEARCH_MEMO": "count"} if who == "new" else {}
                if who == "old" and opts.reference is None:
                    extra = {"ZUQ_SEARCH_MEMO": "off"}
                r1 = run(binary, trees[who], ["-k", "-n", "--debug=b"], extra)
                r2 = run(binary, trees[who], ["-k"], extra)
                if who == "new":
                    r1, r2 = strip_count(r1), strip_count(r2)
                    checked += r1[3] + r2[3]
                    r1, r2 = r1[:3], r2[:3]
                results[who] = (r1, r2, listing(trees[who]))
            if results["old"] != results["new"]:
                bad += 1
                print(f"seed {seed}: outputs differ (trees kept in {work})")
                continue
        except subprocess.TimeoutExpired:
            bad += 1
            print(f"seed {seed}: timed out (kept in {work})")
            continue
        shutil.rmtree(work)
    print(f"{len(parse_seeds(opts.seeds)) - bad} seeds agreed, {bad} differed; "
          f"{checked} replays checked")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
