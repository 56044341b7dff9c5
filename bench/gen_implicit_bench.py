#!/usr/bin/env python3
"""Generates a C project of the usual hand-written shape, as a makefile that leans on
a pattern rule, included dependency files and the built-in rules, and as the
equivalent build.ninja (same graph, same commands).

usage: gen_implicit_bench.py OUTDIR [SOURCES]

OUTDIR/src/libK/dJ/fNNNNN.c (K in 0..3, J in 0..4: 20 directories) are the SOURCES
sources (default 10,000); OUTDIR/src/libK/include/hNN.h the 50 headers of each
library. The first line of a source names the 5 to 10 headers it uses. The recipe of
`%.o: %.c` writes the object and a dependency file naming the source and those
headers, with shell built-ins only, so that a build costs one shell per object. Each
library is an archive of its objects, and one program is made of the four archives.
The makefile has no -r and no `.SUFFIXES:`, and finds the sources with $(wildcard).
"""

import os
import random
import sys

LIBS = 4
DIRS_PER_LIB = 5
HEADERS_PER_LIB = 50

# One shell per object: read the header list, write the dependency file and the
# object.  The same text serves both tools once their variables are put in.
COMPILE = ("read -r h < {src}; printf '%s: %s %s\\n' {obj} {src} \"{dollar}h\" > {dep};"
           " echo {src} > {obj}")


def main():
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        sys.exit(__doc__)
    outdir = sys.argv[1]
    sources = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    rng = random.Random(sources)

    srcs = []
    for i in range(sources):
        lib = i % LIBS
        d = i // LIBS % DIRS_PER_LIB
        srcs.append((lib, f"src/lib{lib}/d{d}/f{i:05d}.c"))
    for lib in range(LIBS):
        os.makedirs(os.path.join(outdir, f"src/lib{lib}/include"), exist_ok=True)
        for d in range(DIRS_PER_LIB):
            os.makedirs(os.path.join(outdir, f"src/lib{lib}/d{d}"), exist_ok=True)
        for h in range(HEADERS_PER_LIB):
            with open(os.path.join(outdir, f"src/lib{lib}/include/h{h:02d}.h"), "w") as f:
                f.write(f"/* header {h} of lib{lib} */\n")
    os.makedirs(os.path.join(outdir, "lib"), exist_ok=True)
    for lib, src in srcs:
        headers = rng.sample(range(HEADERS_PER_LIB), rng.randint(5, 10))
        with open(os.path.join(outdir, src), "w") as f:
            f.write(" ".join(f"src/lib{lib}/include/h{h:02d}.h" for h in headers) + "\n")
            f.write("int main(void) { return 0; }\n")

    with open(os.path.join(outdir, "Makefile"), "w") as f:
        f.write("SRCS := $(wildcard src/*/*/*.c)\n")
        f.write("OBJS := $(SRCS:.c=.o)\n")
        f.write("DEPS := $(SRCS:.c=.d)\n")
        f.write(f"LIBS := {' '.join(f'lib/lib{k}.a' for k in range(LIBS))}\n\n")
        f.write("all: prog\n\n")
        f.write("prog: $(LIBS)\n\tcat $^ > $@\n\n")
        for k in range(LIBS):
            f.write(f"lib/lib{k}.a: $(filter src/lib{k}/%,$(OBJS))\n\ttouch $@\n")
        f.write("\n%.o: %.c\n\t" + COMPILE.format(src="$<", obj="$@", dep="$*.d",
                                                   dollar="$$") + "\n\n")
        f.write("-include $(DEPS)\n")

    with open(os.path.join(outdir, "build.ninja"), "w") as f:
        f.write("rule cc\n  command = " + COMPILE.format(src="$in", obj="$out",
                                                        dep="$out.d", dollar="$$") + "\n")
        f.write("  depfile = $out.d\n  deps = gcc\n")
        f.write("rule ar\n  command = touch $out\n")
        f.write("rule link\n  command = cat $in > $out\n\n")
        for _, src in srcs:
            f.write(f"build {src[:-2]}.o: cc {src}\n")
        for k in range(LIBS):
            objs = " ".join(src[:-2] + ".o" for lib, src in srcs if lib == k)
            f.write(f"build lib/lib{k}.a: ar {objs}\n")
        f.write(f"build prog: link {' '.join(f'lib/lib{k}.a' for k in range(LIBS))}\n")
        f.write("\ndefault prog\n")

    print(f"{sources} sources, {LIBS * HEADERS_PER_LIB} headers, {LIBS * DIRS_PER_LIB}"
          f" source directories in {outdir}")


if __name__ == "__main__":
    main()
