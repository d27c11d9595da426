#!/usr/bin/env python3
"""Writes a program of about LINES ordinary lines for the scaling benchmark.

The program is built of blocks of ten lines: assignments, an if/else, a short
loop over an array and a running sum, each block with its own variables and
constants, so that the token table, the labels and the code all grow with the
size. Every hundredth block prints the sum. The file includes the corpus
programs' C header, so the same file is the program and its C twin (build the
twin with -I tests/programs).

Usage: gen_scale.py LINES OUT
"""
import sys

BLOCK_LINES = 10
DECLS_PER_LINE = 10


def block(k):
    return [
        f"  a{k} = {k % 97} + (s & 1023);",
        f"  b{k} = a{k} * 3 - (s & 255);",
        f"  if (b{k} > {k % 50 + 100}) {{",
        f"    s = (s + b{k} % 1000) & 1048575;",
        "  } else {",
        f"    s = (s + a{k} * {k % 7 + 1}) & 1048575;",
        "  }",
        f"  for (i = 0; i < 4; i++) {{ t[i + {k % 8}] = (t[i] + a{k} + i) & 65535; }}",
        f"  s = (s + t[{k % 12}] % 7 + b{k}) & 1048575;",
        f"  c{k} = s - a{k};",
    ]


def main():
    lines = int(sys.argv[1])
    out = sys.argv[2]
    blocks = max(1, (lines - 8) * DECLS_PER_LINE // (BLOCK_LINES * DECLS_PER_LINE + 1))
    text = ['#include "twin.h"', "int t[16];", "int i, s;"]
    for first in range(0, blocks, DECLS_PER_LINE):
        names = [f"a{k}, b{k}, c{k}" for k in range(first, min(blocks, first + DECLS_PER_LINE))]
        text.append("int " + ", ".join(names) + ";")
    text.append("void aMain() {")
    text.append("  s = 1;")
    for k in range(blocks):
        text.extend(block(k))
        if k % 100 == 99:
            text.append("  print(s);")
    text.append("  print(s);")
    text.append("}")
    with open(out, "w") as f:
        f.write("\n".join(text) + "\n")


if __name__ == "__main__":
    main()
