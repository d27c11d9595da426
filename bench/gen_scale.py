#!/usr/bin/env python3
"""Writes a program of about LINES ordinary lines for the scaling benchmark.

SHAPE is one of
  blocks (the default): blocks of ten lines, assignments, an if/else, a short
    loop over an array and a running sum;
  dense: one assignment a line of a long expression, a dozen operators in
    parentheses, so that most of its results are temporaries;
  short: three short statements a line, an if/else every fourth line.
Each block of lines has its own variables and constants, so that the token
table, the labels and the code all grow with the size, and the running sum is
printed every thousand lines or so. The file includes the corpus programs' C
header, so the same file is the program and its C twin (build the twin with
-I tests/programs).

Usage: gen_scale.py LINES OUT [SHAPE]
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


def dense_line(k):
    a, b, c = k % 89 + 3, k % 61 + 1, k % 13 + 2
    p, q = f"v{k - 1}" if k else "s", f"v{k - 2}" if k > 1 else "s"
    return (f"  v{k} = ((s & 4095) * {a} + ({p} & 255) * ((s >> 3) & 63) - ((s + {b}) & 1023) * 3"
            f" + ({c} + (s & 7)) * ({q} & 15)) & 1048575;")


def short_line(k):
    if k % 4 == 3:
        return f"  if (s > {k % 900 + 100}) {{ s = s - {k % 90 + 7}; }} else {{ s = s + b{k - 1}; a{k} = s; }}"
    return f"  a{k} = s + {k % 97}; b{k} = a{k} & 255; s = (s + b{k} * 3) & 1048575;"


# Each shape: the lines one index k makes, how many lines that is, and the variables it declares.
SHAPES = {
    "blocks": (block, BLOCK_LINES, lambda k: [f"a{k}", f"b{k}", f"c{k}"]),
    "dense": (lambda k: [dense_line(k)] + (["  s = (s + v%d) & 1048575;" % k] if k % 10 == 9 else []), 1.1,
              lambda k: [f"v{k}"]),
    "short": (lambda k: [short_line(k)], 1, lambda k: [f"a{k}", f"b{k}"]),
}


def main():
    lines = int(sys.argv[1])
    out = sys.argv[2]
    make, per_index, names_of = SHAPES[sys.argv[3] if len(sys.argv) > 3 else "blocks"]
    per_decl_line = DECLS_PER_LINE * 3 // len(names_of(0))
    count = max(1, int((lines - 8) * per_decl_line // (per_index * per_decl_line + 1)))
    every = max(1, int(1000 // per_index))
    text = ['#include "twin.h"', "int t[16];", "int i, s;"]
    for first in range(0, count, per_decl_line):
        names = [n for k in range(first, min(count, first + per_decl_line)) for n in names_of(k)]
        text.append("int " + ", ".join(names) + ";")
    text.append("void aMain() {")
    text.append("  s = 1;")
    for k in range(count):
        text.extend(make(k))
        if k % every == every - 1:
            text.append("  print(s);")
    text.append("  print(s);")
    text.append("}")
    with open(out, "w") as f:
        f.write("\n".join(text) + "\n")


if __name__ == "__main__":
    main()
