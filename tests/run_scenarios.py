#!/usr/bin/env python3
"""Runs end-to-end scenario files (tests/*.scen) against a make binary.

Each case gets a fresh directory, a clean environment and a PATH whose first
entry holds only our binary, named `make`. The file format is described in
tests/README.md.
"""

import argparse
import difflib
import os
import shutil
import signal
import subprocess
import sys
import tempfile

USAGE = "run_scenarios.py --make BINARY [-k NAME] [-v] [--keep] FILE.scen..."
SYSTEM_PATH = "/usr/local/bin:/usr/bin:/bin"
# Switches of the sanitizers are not make's business, so they pass through.
PASSED_THROUGH = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "ZUQ_CHECK_SEARCH_MEMO")
SECTIONS = ("file", "setup", "env", "unset", "run", "stdout", "stderr",
            "status", "after", "after-stdout", "timeout")


class ParseError(Exception):
    pass


class Case:
    """One scenario: its files, its scripts and what it must produce."""

    def __init__(self, name, where):
        self.name = name
        self.where = where          # "file:line" of the === line
        self.files = []             # (name, text) in the order written
        self.sections = {}          # section name -> text

    def text(self, name, default=""):
        return self.sections.get(name, default)


def section_text(lines):
    """Joins a section's lines; blank lines at the end only separate cases."""
    while lines and lines[-1].strip() == "":
        lines.pop()
    lines = ["" if line == "@EMPTY@" else line for line in lines]
    return "".join(line + "\n" for line in lines)


def parse_number(case, name, text, kind):
    words = text.split()
    try:
        if len(words) != 1:
            raise ValueError
        return kind(words[0])
    except ValueError:
        raise ParseError(f"{case.where}: case '{case.name}': "
                         f"'{name}' wants one number, got {text!r}")


def finish_section(case, header, lines, where):
    """Stores the section that just ended into CASE."""
    if header is None:
        return
    words = header.split(None, 1)
    kind, arg = words[0], (words[1].strip() if len(words) > 1 else "")
    text = section_text(lines)
    if kind == "file":
        chomp = arg.startswith("-n ")
        name = arg[3:].strip() if chomp else arg
        if not name or os.path.isabs(name) or ".." in name.split("/"):
            raise ParseError(f"{where}: bad file name {name!r}")
        if any(n == name for n, _ in case.files):
            raise ParseError(f"{where}: file {name!r} written twice")
        case.files.append((name, text[:-1] if chomp and text else text))
        return
    if arg:
        raise ParseError(f"{where}: section '{kind}' takes no argument")
    if kind in case.sections:
        raise ParseError(f"{where}: section '{kind}' given twice")
    if kind == "status":
        parse_number(case, kind, text, int)
    elif kind == "timeout":
        parse_number(case, kind, text, float)
    elif kind == "env":
        for line in text.splitlines():
            if "=" not in line or not line.split("=", 1)[0]:
                raise ParseError(f"{where}: env line without NAME=: {line!r}")
    elif kind == "unset" and "PATH" in text.split():
        raise ParseError(f"{where}: PATH cannot be unset")
    case.sections[kind] = text


def parse_file(path):
    """Returns the cases of scenario file PATH, in order."""
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    cases, case, header, body, header_where = [], None, None, [], None
    for number, line in enumerate(lines, 1):
        where = f"{path}:{number}"
        if line.startswith("==="):
            if case:
                finish_section(case, header, body, header_where)
            name = line[3:].strip()
            if not line.startswith("=== ") or not name:
                raise ParseError(f"{where}: a case starts with '=== NAME'")
            if any(c.name == name for c in cases):
                raise ParseError(f"{where}: case '{name}' defined twice")
            case, header, body = Case(name, where), None, []
            cases.append(case)
        elif line.startswith("--- ") and case:
            finish_section(case, header, body, header_where)
            header, body, header_where = line[4:].strip(), [], where
            if (header.split() or [""])[0] not in SECTIONS:
                raise ParseError(f"{where}: unknown section {header!r}")
        elif header is not None:
            body.append(line)
        elif line.strip() and not line.startswith("#"):
            raise ParseError(f"{where}: text outside a section: {line!r}")
    if case:
        finish_section(case, header, body, header_where)
    for c in cases:
        if "run" not in c.sections:
            raise ParseError(f"{c.where}: case '{c.name}' has no 'run' section")
    return cases


def shell(script, cwd, env, timeout):
    """Runs SCRIPT with /bin/sh in its own process group.

    Returns (status, stdout, stderr, timed_out); a negative status is the
    number of the signal that ended the shell."""
    proc = subprocess.Popen(["/bin/sh", "-c", script], cwd=cwd, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True)
    timed_out = False
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        timed_out = True
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
    try:
        # Nothing a case started may outlive it.
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    decode = lambda b: b.decode("utf-8", "surrogateescape")
    return proc.returncode, decode(out), decode(err), timed_out


def case_environment(case, bindir, home, tmpdir):
    """The fixed environment of a case, with its env and unset sections."""
    # Right after our directory, a `make` that fails: should our binary vanish during a
    # run (a rebuild relinking it), a case reaches that, never another make program.
    guard = os.path.join(os.path.dirname(bindir), "guard")
    env = {"PATH": f"{bindir}:{guard}:{SYSTEM_PATH}", "HOME": home,
           "LANG": "C", "LC_ALL": "C", "TMPDIR": tmpdir}
    env.update({k: os.environ[k] for k in PASSED_THROUGH if k in os.environ})
    for line in case.text("env").splitlines():
        name, value = line.split("=", 1)
        # Our directory stays first whatever PATH the case asks for.
        env[name] = f"{bindir}:{guard}:{value}" if name == "PATH" else value
    for name in case.text("unset").split():
        env.pop(name, None)
    return env


def diff(label, expected, actual):
    """A unified diff of two texts, marking a missing final newline."""
    def lines(text):
        out = text.splitlines(keepends=True)
        if out and not out[-1].endswith("\n"):
            out[-1] += "\n\\ No newline at end of file\n"
        return out
    return "".join(difflib.unified_diff(lines(expected), lines(actual),
                                        f"expected {label}", f"actual {label}"))


def status_text(status):
    return f"killed by signal {-status}" if status < 0 else str(status)


def run_case(case, make, keep, verbose):
    """Runs one case; returns the list of complaints (empty on success)."""
    root = os.path.realpath(tempfile.mkdtemp(prefix="zuq-scen-"))
    home, bindir, tmpdir, guard = (os.path.join(root, d)
                                   for d in ("case", "bin", "tmp", "guard"))
    for d in (home, bindir, tmpdir, guard):
        os.mkdir(d)
    os.symlink(make, os.path.join(bindir, "make"))
    with open(os.path.join(guard, "make"), "w") as f:
        f.write("#!/bin/sh\necho \"run_scenarios: $0 started: our make is missing\" >&2\n"
                "exit 127\n")
    os.chmod(os.path.join(guard, "make"), 0o755)
    for name, text in case.files:
        path = os.path.join(home, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text.encode("utf-8", "surrogateescape"))

    env = case_environment(case, bindir, home, tmpdir)
    subst = lambda s: s.replace("@DIR@", home).replace("@MAKE@", make)
    timeout = float(case.text("timeout", "30"))
    problems = []

    if "setup" in case.sections:
        status, out, err, timed_out = shell(subst(case.text("setup")), home, env, timeout)
        if status != 0 or timed_out:
            problems.append(f"setup failed ({status_text(status)}):\n{out}{err}")
    set_up = not problems

    if set_up:
        script = subst(case.text("run"))
        status, out, err, timed_out = shell(script, home, env, timeout)
        if timed_out:
            problems.append(f"timed out after {timeout:g} s")
        for label, actual in (("stdout", out), ("stderr", err)):
            expected = subst(case.text(label))
            if expected != actual:
                problems.append(diff(label, expected, actual))
        expected_status = int(case.text("status", "0"))
        if status != expected_status:
            problems.append(f"status: expected {expected_status}, "
                            f"actual {status_text(status)}")
        if verbose and not problems:
            print(f"  stdout: {out!r}\n  stderr: {err!r}\n  status: {status}")

    if "after" in case.sections and set_up:
        status, out, err, timed_out = shell(subst(case.text("after")), home, env, timeout)
        if "after-stdout" in case.sections:
            expected = subst(case.text("after-stdout"))
            if expected != out:
                problems.append(diff("after-stdout", expected, out) + err)
        elif status != 0 or timed_out:
            problems.append(f"after failed ({status_text(status)}):\n{out}{err}")

    if keep:
        print(f"  kept in {home}")
    else:
        shutil.rmtree(root, ignore_errors=True)
    return problems


def check_binary(make):
    """Refuses a binary that is missing or is not the one under test."""
    if not (os.path.isfile(make) and os.access(make, os.X_OK)):
        # A dangling link on PATH would let the shell find another make.
        sys.exit(f"run_scenarios: {make}: not an executable file")
    # The directories of the default search path hold the machine's own tools.
    for directory in filter(None, os.defpath.split(os.pathsep)):
        system = os.path.join(directory, "make")
        if os.path.exists(system) and os.path.samefile(make, system):
            sys.exit(f"run_scenarios: {make} is the system's make, not ours")


def main():
    parser = argparse.ArgumentParser(usage=USAGE)
    parser.add_argument("--make", required=True, help="the binary under test")
    parser.add_argument("-k", metavar="NAME", help="run only cases whose name contains NAME")
    parser.add_argument("-v", action="store_true", help="verbose")
    parser.add_argument("--keep", action="store_true", help="keep the case directories")
    parser.add_argument("files", nargs="+", metavar="FILE.scen")
    args = parser.parse_args()

    make = os.path.realpath(args.make)
    check_binary(make)
    try:
        suites = [(path, parse_file(path)) for path in args.files]
    except (ParseError, OSError) as e:
        sys.exit(f"run_scenarios: {e}")

    passed = failed = 0
    for path, cases in suites:
        for case in cases:
            if args.k and args.k not in case.name:
                continue
            if args.v:
                print(f"RUN  {case.name} ({case.where})")
            check_binary(make)
            problems = run_case(case, make, args.keep, args.v)
            if problems:
                failed += 1
                print(f"FAIL {case.name} ({case.where})")
                print("  command: " + case.text("run").rstrip("\n").replace("\n", "\n           "))
                for p in problems:
                    print(p.rstrip("\n"))
            else:
                passed += 1
                if args.v:
                    print(f"PASS {case.name}")
    print(f"{passed} passed, {failed} failed")
    if passed + failed == 0:
        print("run_scenarios: no case matched")
        return 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
