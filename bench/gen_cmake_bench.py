#!/usr/bin/env python3
"""Writes a CMake project of SOURCES C files in LIBS static libraries and one program.

Usage: gen_cmake_bench.py OUTDIR [SOURCES [LIBS]]   (defaults: 1000 sources, 10 libraries)

Every source sits in the top directory's project (one CMakeLists.txt), so CMake's
makefile generator writes the per-source rules into the top-level Makefile, as a
project listing its sources in one place does. Each source includes a shared header.
"""

import os
import sys


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    sources = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    libs = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    os.makedirs(os.path.join(out, "include"), exist_ok=True)
    with open(os.path.join(out, "include", "common.h"), "w") as f:
        f.write("#ifndef COMMON_H\n#define COMMON_H\nint twice(int x);\n#endif\n")
    cm = ["cmake_minimum_required(VERSION 3.13)", "project(scale C)",
          "include_directories(include)"]
    per_lib = (sources + libs - 1) // libs
    n = 0
    for lib in range(libs):
        d = os.path.join(out, f"l{lib}")
        os.makedirs(d, exist_ok=True)
        names = []
        for _ in range(per_lib):
            if n == sources:
                break
            name = f"l{lib}/s{n}.c"
            with open(os.path.join(out, name), "w") as f:
                f.write(f'#include "common.h"\nint f{n}(int x) {{ return twice(x) + {n}; }}\n')
            names.append(name)
            n += 1
        cm.append(f"add_library(l{lib} STATIC {' '.join(names)})")
    with open(os.path.join(out, "main.c"), "w") as f:
        f.write('#include "common.h"\nint twice(int x) { return 2 * x; }\n'
                "int main(void) { return twice(0); }\n")
    cm.append("add_executable(app main.c)")
    cm.append("target_link_libraries(app " + " ".join(f"l{i}" for i in range(libs)) + ")")
    with open(os.path.join(out, "CMakeLists.txt"), "w") as f:
        f.write("\n".join(cm) + "\n")


if __name__ == "__main__":
    main()
