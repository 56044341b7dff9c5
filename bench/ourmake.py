"""Our make, and only ours, as `make` for the benchmarks' runs."""
import os


def link_as_make(directory, target):
    """Makes `directory`/make a symbolic link to `target` (replacing an older one)."""
    os.makedirs(directory, exist_ok=True)
    link = os.path.join(directory, "make")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(target, link)


def masked_env(make, work, who):
    """The environment of the runs: a directory holding only `make`, our binary, first on
    PATH, then one whose `make` fails (it names `who`), so that a recipe can start no
    other make program, even while our binary is being relinked. The make variables of
    a calling make are dropped."""
    bindir = os.path.join(work, "bin")
    link_as_make(bindir, make)
    guard = os.path.join(work, "guard")
    os.makedirs(guard, exist_ok=True)
    with open(os.path.join(guard, "make"), "w") as f:
        f.write(f"#!/bin/sh\necho '{who}: our make is missing' >&2\nexit 127\n")
    os.chmod(os.path.join(guard, "make"), 0o755)
    env = dict(os.environ)
    for v in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS", "MAKE"):
        env.pop(v, None)
    env["PATH"] = os.pathsep.join([bindir, guard, env.get("PATH", "")])
    return env
