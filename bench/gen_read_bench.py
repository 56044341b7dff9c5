#!/usr/bin/env python3
"""Writes the makefile-reading benchmark input into OUTDIR: big.mk with RULES
explicit rules (each with prerequisites, an order-only prerequisite and a
two-line recipe, grouped under conditionals and variables) that includes DEPS
generated dependency files deps/*.d, as compilers write them (continued lines).

usage: gen_read_bench.py OUTDIR [RULES [DEPS]]   (defaults: 50000 10000)
"""

import os
import sys


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    rules = int(sys.argv[2]) if len(sys.argv) > 2 else 50000
    deps = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
    os.makedirs(os.path.join(out, "deps"), exist_ok=True)

    lines = [
        "# Generated: %d rules, %d included dependency files." % (rules, deps),
        "CC = cc",
        "CFLAGS := -O2 -g -Wall",
        "OUT = build",
        "noop: ; @:",
        ".PHONY: noop all",
        "",
    ]
    for i in range(rules):
        d = i % 100
        if i % 1000 == 0:
            lines.append("ifeq ($(origin CC),file)")
            lines.append("GROUP_%d := $(CFLAGS) -DGROUP=%d" % (i // 1000, i // 1000))
            lines.append("endif")
        lines.append("$(OUT)/d%02d/f%05d.o: src/d%02d/f%05d.c src/d%02d/common.h "
                     "include/config.h | $(OUT)/d%02d" % (d, i, d, i, d, d))
        lines.append("\t@echo compiling $<  # comment in a recipe")
        lines.append("\t$(CC) $(CFLAGS) -c $< -o $@")
    lines.append("-include deps/*.d")
    with open(os.path.join(out, "big.mk"), "w") as f:
        f.write("\n".join(lines) + "\n")

    for i in range(deps):
        d = i % 100
        text = ["$(OUT)/d%02d/f%05d.o: src/d%02d/f%05d.c \\" % (d, i, d, i)]
        for h in range(8):
            text.append("  include/sys/h%02d.h include/lib/l%02d_%d.h \\" % (h, d, h))
        text.append("  include/config.h")
        text.append("")
        text.append("include/config.h:")
        with open(os.path.join(out, "deps", "f%05d.d" % i), "w") as f:
            f.write("\n".join(text) + "\n")


if __name__ == "__main__":
    main()
