#!/usr/bin/env python3
"""Checks a compilation database written by --compile-commands.

  check_compdb.py DB [--reference REF] [--files F ...]

With --reference: the two databases must hold the same (file, output) pairs, and each
pair the same directory and the same arguments, except for the options that only name
dependency files (-MD, -MMD, -MP, -MT x, -MF x, -MQ x), which a reference may leave out.
With --files: the database must cover exactly these sources (absolute paths).
Always: every entry's command must compile with -fsyntax-only in its directory.
Prints one line per finding; exits 1 when there is any."""
import argparse, json, os, shlex, subprocess, sys

DEP_FLAGS = {"-MD", "-MMD", "-MP"}
DEP_FLAGS_WITH_ARG = {"-MT", "-MF", "-MQ"}


def arguments(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def path_in(entry, name):
    return os.path.normpath(os.path.join(entry["directory"], name))


def output(entry):
    """The entry's output; an older reference has none, but its -o names it."""
    if "output" in entry:
        return entry["output"]
    args = arguments(entry)
    for i, a in enumerate(args[:-1]):
        if a == "-o":
            return args[i + 1]
    return ""


def key(entry):
    return path_in(entry, entry["file"]), path_in(entry, output(entry))


def without(args, flags, flags_with_arg):
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
        elif a in flags_with_arg:
            skip = True
        elif a not in flags:
            out.append(a)
    return out


def load(path):
    with open(path) as f:
        entries = json.load(f)
    table = {}
    for e in entries:
        if key(e) in table:
            print(f"{path}: two entries for {key(e)}")
        table[key(e)] = e
    return table


def compare(ours, ref, problems):
    for k in sorted(set(ref) - set(ours)):
        problems.append(f"missing: {k}")
    for k in sorted(set(ours) - set(ref)):
        problems.append(f"extra: {k}")
    for k in sorted(set(ours) & set(ref)):
        a, b = ours[k], ref[k]
        if os.path.normpath(a["directory"]) != os.path.normpath(b["directory"]):
            problems.append(f"{k}: directory {a['directory']} != {b['directory']}")
        mine = without(arguments(a), DEP_FLAGS, DEP_FLAGS_WITH_ARG)
        theirs = without(arguments(b), DEP_FLAGS, DEP_FLAGS_WITH_ARG)
        if mine != theirs:
            problems.append(f"{k}: arguments\n  ours:      {mine}\n  reference: {theirs}")


def syntax_check(table, problems):
    for k, e in sorted(table.items()):
        args = without(arguments(e), DEP_FLAGS, DEP_FLAGS_WITH_ARG | {"-o"})
        args = [a for a in args if not (a.startswith("-o") and len(a) > 2)]
        run = subprocess.run(args + ["-fsyntax-only"], cwd=e["directory"],
                             capture_output=True, text=True)
        if run.returncode != 0:
            problems.append(f"{k}: {' '.join(args)} -fsyntax-only failed:\n{run.stderr}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("db")
    ap.add_argument("--reference")
    ap.add_argument("--files", nargs="*")
    opts = ap.parse_args()
    ours = load(opts.db)
    problems = []
    if not ours:
        problems.append("no entries")
    if opts.reference:
        compare(ours, load(opts.reference), problems)
    if opts.files is not None:
        got = sorted(k[0] for k in ours)
        if got != sorted(opts.files):
            problems.append(f"sources {got}, expected {sorted(opts.files)}")
    syntax_check(ours, problems)
    for p in problems:
        print(p)
    print(f"{opts.db}: {len(ours)} entries, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
