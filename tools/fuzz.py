#!/usr/bin/env python3
"""Robustness and differential fuzzer for snapc; the test command runs a short fixed-seed round of its
well-formed programs.

Two generators:
  hostile      random token soup, unbalanced brackets, deep nesting, long lines, random bytes and
               directive soup, fed both as a file and as console lines followed by a sentinel line
               that must still run;
  wellformed   random terminating programs (small loops, in-range array indexes, non-zero divisors,
               shifts below 64, if chains, goto, printf/print, mul64shr) run in several
               configurations whose outputs must agree: the interpreter, native code of codemodes
               2 and 3 at every optimization level of LEVELS, with and without regVar, and the
               listings of codemode 3 (and of codemode 1 for programs whose values stay within
               32 bits) in the same variants, assembled with nasm and linked with
               tests/listing/runtime.c.

With --against BIN2 the round is a differential check of two builds instead: every hostile text (as a file, in
codemodes 0 and 2) and every well-formed program (its IC dump, its runs in every configuration, its listings in
codemodes 1 to 3 at every optmode) must give the same exit status, standard output and standard error from both;
hex dumps are left out, since they hold the built-ins' addresses. Texts whose output depends on the clock or on
the random seed (time, printTime, aXorShift32) are skipped, and both builds run without address randomisation
(setarch -R), so that a value taken from an address (a string used as a number) is the same in both.

Findings: death by a signal, sanitizer reports (when an ASan build is given), internal errors,
timeouts and compile or run-time errors of well-formed programs, and any output difference between
the configurations of a well-formed program. Each finding is minimised by removing lines while it
still reproduces, and printed. The exit status is 1 when something was found.

    python3 tools/fuzz.py --seed 1 --count 200 [--kind hostile|wellformed|both]

It runs build-fuzz/snapc (a Release build, made on first use) and, when it exists,
build-fuzz-asan/snapc (--build-asan makes it). The in-process libFuzzer target is separate:
tests/fuzz/run.sh runs it (see the README).
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Texts that show a fault of the process rather than of the user's program.
SANITIZER_PATTERNS = [
    re.compile(rb"ERROR: AddressSanitizer"),
    re.compile(rb"ERROR: LeakSanitizer"),
    re.compile(rb"runtime error: "),  # UBSan; the system's own message has a blank before the colon
    re.compile(rb"SUMMARY: UndefinedBehaviorSanitizer"),
]
INTERNAL_ERROR = re.compile(rb"internal error")
# Messages with which the lexer legitimately ends the process (exit code 1).
LEXER_EXITS = [b"syntax error : ", b"too many tokens"]
COMPILE_ERRORS = [b"syntax error", b"block nesting error", b"tmpAlloc: error", b"undefined label",
                  b"too many tokens", b"nesting", b"internal error"]
SENTINEL = b"424242"
SENTINEL_LINE = b"codemode 2; codedump 0; optmode 0; regVarOpt(0); print 424242;"
# Divisors of constant divisions: powers of two, small and large odd and even numbers.
CONSTANT_DIVISORS = ["2", "3", "7", "10", "16", "100", "641", "1024", "65536", "1000000007", "2147483647"]
# What inputInt() reads in well-formed programs: numbers, then a word that is not one.
PROGRAM_STDIN = b"5 -7 2147483647 -2147483648 99999999999 12 x 3\n"
# The same for programs whose values stay within 32 bits.
NARROW_STDIN = b"5 -7 65535 -65536 12 x 3\n"
# optmode values every native configuration and listing runs at.
LEVELS = [0, 1, 2, 3]
# Codemodes whose code snapc runs natively.
NATIVE_CODEMODES = [2, 3]
LINK_LISTING = os.path.join(ROOT, "tests", "listing", "link_listing.sh")


class Result:
    """Outcome of one run of the binary."""

    def __init__(self, rc, out, err, timed_out):
        self.rc = rc            # exit status, negative for a signal, None after a timeout
        self.out = out          # standard output (bytes)
        self.err = err          # standard error (bytes)
        self.timed_out = timed_out

    def summary(self):
        if self.timed_out:
            return "timeout"
        return "rc=%s" % self.rc


def run_binary(binary, args, stdin_data, timeout):
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1")
    env.setdefault("SDL_VIDEODRIVER", "dummy")
    try:
        p = subprocess.run([binary] + args, input=stdin_data, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=timeout, env=env)
        return Result(p.returncode, p.stdout, p.stderr, False)
    except subprocess.TimeoutExpired as e:
        return Result(None, e.stdout or b"", e.stderr or b"", True)


def process_fault(res):
    """The reason a run shows a fault of the process itself, or None."""
    if res.rc is not None and res.rc < 0:
        return "killed by signal %d" % -res.rc
    both = res.out + res.err
    for pat in SANITIZER_PATTERNS:
        if pat.search(res.err):
            return "sanitizer report"
    if INTERNAL_ERROR.search(both):
        return "internal error"
    return None


# ---------------------------------------------------------------------------------------------
# Hostile input

HOSTILE_TOKENS = [
    "(", ")", "[", "]", "{", "}", ";", ",", ":", "=", "==", "!=", "<", "<=", ">", ">=", "+", "-",
    "*", "/", "%", "&", ">>", "++", "#", "\"", "\"abc\"", "\"%d %d\\n\"", "0", "1", "7", "63", "64",
    "-1", "2147483647", "2147483648", "99999999999", "x", "y", "z", "a", "i", "L1", "_t0", "_t9",
    "_sub_print", "if", "else", "for", "goto", "break", "continue", "print", "prints", "printf",
    "int", "AWindow", "void", "aMain", "time", "printTime", "unroll", "regVar", "regVarOpt",
    "codemode", "codedump", "optmode", "align", "mul64shr", "aRgb8", "ff16sin", "ff16cos",
    "aXorShift32", "aGetPix", "aInkey", "aSetPix0", "aFillRect0", "aDrawStr0", "gprintDec",
    "bitblt", "aFillOval0", "\"%s %s\\n\"", "\"%x %lld %c\"", "\"a\\\"", "'q'", "'", "0x7fffffff",
    "010", "08", "12abc", "//", "include", "#include", "inputInt", "()", "[]", "{}", "=-", "!!*0",
    "!!**", "0x", "-", "_l0", "_l1", "0x0000000000000000+0*0",
]
# Legal statements used to give random text enough structure to reach the deeper compiler paths.
HOSTILE_SNIPPETS = [
    "for (i = 0; i < 3; i++) {", "}", "} else {", "} else if (x) {", "if (x < 2) {", "x = y + 1;",
    "int a[4];", "a[1] = 5;", "print a[1];", "goto L1;", "L1:", "if (x) goto L1;", "unroll(2)",
    "break;", "continue;", "if (x) break;", "if (x) continue;", "void aMain() {",
    "x = mul64shr(x, y, 3);", "printf(\"%d\\n\", x);", "int b[3] = {1, 2, 3};", "regVar(0, x, y);",
    "regVarOpt(1, x);", "x = -y * (z >> 2);", "print ++x;", "print x++;",
]
DIRECTIVES = ["codemode", "codedump", "optmode", "unroll", "regVar", "regVarOpt", "align"]
ODD_VALUES = ["0", "1", "2", "3", "4", "-1", "9", "99", "2147483647", "-2147483648", "x", "", ")",
              "(", "\"s\"", "_t0", "{", "4294967296"]


def hostile_directive(rng):
    d = rng.choice(DIRECTIVES)
    v = rng.choice(ODD_VALUES)
    form = rng.randrange(4)
    if d in ("regVar", "regVarOpt", "unroll", "align"):
        args = ", ".join(rng.choice(ODD_VALUES + ["x", "y", "i"]) for _ in range(rng.randrange(12)))
        if form == 0:
            return "%s(%s);" % (d, args)
        if form == 1:
            return "%s(%s" % (d, args)
        return "%s(%s)" % (d, v)
    if form == 0:
        return "%s %s;" % (d, v)
    if form == 1:
        return "%s %s" % (d, v)
    return "%s;" % d


def hostile_line(rng):
    kind = rng.randrange(9)
    if kind == 0:  # random tokens
        return " ".join(rng.choice(HOSTILE_TOKENS) for _ in range(rng.randrange(1, 40)))
    if kind == 1:  # unbalanced brackets
        return "".join(rng.choice("()[]{}") for _ in range(rng.randrange(1, 60))) + rng.choice(["", ";"])
    if kind == 2:  # deep nesting
        n = rng.choice([50, 98, 99, 100, 101, 150, 200, 400])
        form = rng.randrange(5)
        if form == 0:
            return "x = " + "(" * n + "1" + ")" * n + ";"
        if form == 1:
            return "if (x) {" * n + "x = 1;" + "}" * rng.choice([0, n - 1, n])
        if form == 2:
            return "for (;;) {" * n
        if form == 3:
            return "x = " + "a[" * n + "0" + "]" * n + ";"
        return "x = " + "-" * n + "1;"
    if kind == 3:  # long lines
        n = rng.choice([2000, 5000, 9999, 20000])
        form = rng.randrange(3)
        if form == 0:
            return "x = " + " + ".join("1" for _ in range(n // 4)) + ";"
        if form == 1:
            return "x" * n + ";"
        return "\"" + "s" * n + "\";"
    if kind == 4:  # random bytes, NUL included
        return bytes(rng.randrange(256) for _ in range(rng.randrange(1, 80)))
    if kind == 5:  # directive soup
        return " ".join(hostile_directive(rng) for _ in range(rng.randrange(1, 8)))
    if kind == 6:  # legal pieces in random order
        return " ".join(rng.choice(HOSTILE_SNIPPETS) for _ in range(rng.randrange(1, 20)))
    if kind == 7:  # a legal statement with one token dropped or doubled
        toks = rng.choice(HOSTILE_SNIPPETS).split(" ")
        i = rng.randrange(len(toks))
        toks = toks[:i] + toks[i + 1:] if rng.random() < 0.5 else toks[:i] + [toks[i]] + toks[i:]
        return " ".join(toks)
    # many distinct identifiers
    return " ".join("v%d;" % rng.randrange(100000) for _ in range(rng.randrange(1, 300)))


def to_bytes(line):
    return line if isinstance(line, bytes) else line.encode()


def check_hostile_console(binary, lines, timeout):
    """Fault of feeding the lines to the console and then the sentinel, or None."""
    data = b"".join(to_bytes(l).replace(b"\n", b" ") + b"\n" for l in lines) + SENTINEL_LINE + b"\n"
    res = run_binary(binary, [], data, timeout)
    fault = process_fault(res)
    if fault:
        return fault, res
    if res.timed_out:
        return None, res  # random text may well loop forever
    ended_by_lexer = res.rc == 1 and any(m in res.out for m in LEXER_EXITS)
    if not ended_by_lexer and SENTINEL not in res.out:
        return "the next line did not run (%s)" % res.summary(), res
    return None, res


def check_hostile_file(binary, text, timeout, workdir):
    path = os.path.join(workdir, "hostile.c")
    with open(path, "wb") as f:
        f.write(text)
    res = run_binary(binary, [path], b"", timeout)
    return process_fault(res), res


# ---------------------------------------------------------------------------------------------
# Well-formed programs

class Gen:
    """Generates one terminating program, one statement per line."""

    def __init__(self, rng, narrow=False):
        self.rng = rng
        # narrow: every value stays within 32 bits, so that 32-bit code computes the same;
        # +, -, * and mul64shr keep their low 16 bits, shift counts stay below 32.
        self.narrow = narrow
        self.vars = ["x%d" % i for i in range(rng.randrange(3, 8))]
        self.arrays = [("ar%d" % i, rng.choice([4, 8, 16])) for i in range(rng.randrange(0, 3))]
        self.lines = []
        self.loop_vars = []     # loop variables of the enclosing loops (never assigned in bodies)
        self.next_loop = 0
        self.next_label = 0
        self.budget = rng.randrange(10, 45)

    def const(self):
        r = self.rng.random()
        if r < 0.6:
            return str(self.rng.randrange(0, 20))
        if r < 0.8:
            return str(self.rng.randrange(0, 1000))
        if self.narrow:
            return str(self.rng.choice([65535, 4096, 255, 32767]))
        return str(self.rng.choice([2147483647, 65536, 1 << 30, 123456789, 4096, 255, 2147483648]))

    def low(self, text):
        """text, cut to its low 16 bits in a narrow program."""
        return "((%s) & 65535)" % text if self.narrow else text

    def count(self):
        """A shift count: below 64, below 32 in a narrow program."""
        return self.rng.randrange(32 if self.narrow else 64)

    def atom(self):
        rng = self.rng
        r = rng.random()
        if r < 0.45:
            return rng.choice(self.vars + self.loop_vars)
        if r < 0.75:
            return self.const()
        if r < 0.85 and self.arrays:
            name, size = rng.choice(self.arrays)
            return "%s[%s]" % (name, self.index(size))
        if r < 0.87:
            return "inputInt()"
        return rng.choice(self.vars)

    def index(self, size):
        r = self.rng.random()
        if r < 0.4:
            return str(self.rng.randrange(size))
        if r < 0.6 and size >= 16 and self.loop_vars:
            # a loop variable (0..7 in a body) plus a constant: the interpreter fuses the add
            return "%s + %d" % (self.rng.choice(self.loop_vars), self.rng.randrange(3))
        if self.rng.random() < 0.3:  # a sum with a constant, which the fast level folds into the address
            half = size // 2
            return "((%s) & %d) + %d" % (self.expr(1), half - 1, self.rng.randrange(half))
        return "(%s) & %d" % (self.expr(1), size - 1)

    def expr(self, depth):
        rng = self.rng
        if depth <= 0 or rng.random() < 0.25:
            return self.atom()
        a = self.expr(depth - 1)
        b = self.expr(depth - 1)
        k = rng.randrange(23)
        if k == 22:
            # a constant operand, on either side; divisors include -1
            c = rng.choice(["1", "3", "7", "-1", "1000", "65536", "-5"])
            op = rng.choice(["+", "-", "*", "&", "/", "%"])
            text = "(%s %s %s)" % ((a, op, c) if op in "/%" or rng.random() < 0.6 else (c, op, a))
            return self.low(text) if op in "+-*" else text
        if k < 5:
            return self.low("(%s %s %s)" % (a, rng.choice(["+", "-", "*"]), b))
        if k < 7:
            if rng.random() < 0.4:  # a constant divisor: the fast level multiplies and shifts
                return "(%s %s %s)" % (a, rng.choice(["/", "%"]), rng.choice(CONSTANT_DIVISORS))
            return "(%s %s ((%s & 7) + 1))" % (a, rng.choice(["/", "%"]), b)
        if k == 7:
            return "(%s %s (0 - ((%s & 7) + 1)))" % (a, rng.choice(["/", "%"]), b)
        if k < 10:
            mask = 31 if self.narrow else 63
            s = str(self.count()) if rng.random() < 0.6 else "(%s & %d)" % (b, mask)
            if rng.random() < 0.05 and not self.narrow:
                s = rng.choice(["64", "65", "127", b])  # the count is taken modulo 64
            return "(%s >> %s)" % (a, s)
        if k < 13:
            return "(%s %s %s)" % (a, rng.choice(["<", "<=", ">", ">=", "==", "!="]), b)
        if k == 13:
            return "(%s & %s)" % (a, b)
        if k == 14:
            return "-%s" % a if a[0] in "(xa" else "(-(%s))" % a
        if k == 15:
            return self.low("mul64shr(%s, %s, %s)" % (a, b, self.count()))
        if k == 16:
            v = rng.choice(self.vars)
            return rng.choice(["%s++" % v, "++%s" % v])
        if k == 17:
            return "(%s = %s)" % (rng.choice(self.vars), a)
        if k == 18:
            return "%s(%s)" % (rng.choice(["ff16sin", "ff16cos"]), a)
        if k == 19:
            return "aRgb8(%s, %s, %s)" % (a, b, self.atom())
        if k == 20 and self.arrays:
            name, size = rng.choice(self.arrays)
            return "%s[%s]" % (name, self.index(size))
        return "(%s)" % a

    def emit(self, indent, text):
        self.lines.append("  " * indent + text)

    def block(self, indent, depth):
        n = self.rng.randrange(1, 5)
        for _ in range(n):
            if self.budget <= 0:
                break
            self.statement(indent, depth)

    def statement(self, indent, depth):
        rng = self.rng
        self.budget -= 1
        k = rng.randrange(20)
        if k < 5:
            self.emit(indent, "%s = %s;" % (rng.choice(self.vars), self.expr(rng.randrange(1, 4))))
        elif k < 7:
            self.emit(indent, "print %s;" % self.expr(rng.randrange(0, 3)))
        elif k == 7:
            n = rng.randrange(0, 5)
            args = "".join(", " + self.expr(rng.randrange(0, 3)) for _ in range(n))
            fmt = " ".join(rng.choice(["%d", "%d", "%x", "%u", "%5d"]) for _ in range(n))
            self.emit(indent, "printf(\"p %s\\n\"%s);" % (fmt, args))
        elif k == 8 and self.arrays:
            name, size = rng.choice(self.arrays)
            self.emit(indent, "%s[%s] = %s;" % (name, self.index(size), self.expr(2)))
        elif k == 9:
            self.emit(indent, "%s = %s;" % (rng.choice(self.vars), self.low("mul64shr(%s, %s, %s)" % (
                rng.choice(self.vars), self.atom(), self.count()))))
        elif k < 12 and depth < 3:
            self.if_chain(indent, depth)
        elif k < 15 and depth < 3 and len(self.loop_vars) < 3:
            self.for_loop(indent, depth)
        elif k == 15 and self.loop_vars:
            self.emit(indent, "if (%s) %s;" % (self.expr(2), rng.choice(["break", "continue"])))
        elif k == 16:
            self.forward_goto(indent, depth)
        elif k == 17 and depth < 3:
            self.backward_goto(indent, depth)
        elif k == 18:
            v = rng.choice(self.vars)
            self.emit(indent, rng.choice(["%s++;" % v, "++%s;" % v, "int %s;" % v, "// %s = 1;" % v,
                                          "%s = %s; // note" % (v, self.expr(1))]))
        else:
            self.emit(indent, "%s = %s;" % (rng.choice(self.vars), self.expr(2)))

    def if_chain(self, indent, depth):
        rng = self.rng
        cond = self.expr(2)
        if self.arrays and rng.random() < 0.3:
            # an element compared with a value: the interpreter reads it inside the jump
            name, size = rng.choice(self.arrays)
            element = "%s[%s]" % (name, self.index(size))
            op = rng.choice(["<", "<=", ">", ">=", "==", "!="])
            cond = "%s %s %s" % ((element, op, self.atom()) if rng.random() < 0.7 else (self.atom(), op, element))
        self.emit(indent, "if (%s) {" % cond)
        self.block(indent + 1, depth + 1)
        for _ in range(rng.randrange(3)):
            self.emit(indent, "} else if (%s) {" % self.expr(2))
            self.block(indent + 1, depth + 1)
        if rng.random() < 0.5:
            self.emit(indent, "} else {")
            self.block(indent + 1, depth + 1)
        self.emit(indent, "}")

    def for_loop(self, indent, depth):
        rng = self.rng
        v = "i%d" % self.next_loop
        self.next_loop += 1
        bound = rng.randrange(0, 6)
        if rng.random() < 0.25:
            self.emit(indent, "unroll(%d)" % rng.randrange(1, 4))
        shape = rng.random()
        if shape < 0.5:
            cond = rng.choice(["%s < %d" % (v, bound), "%s <= %d" % (v, bound - 1), "%d > %s" % (bound, v)])
            self.emit(indent, "for (%s = 0; %s; %s) {" % (v, cond, rng.choice(["%s++" % v, "++%s" % v,
                                                                             "%s = %s + 1" % (v, v)])))
        elif shape < 0.75:
            # a limit in a variable that the body never assigns, and a step above 1
            limit = "n%d" % self.next_loop
            self.emit(indent, "%s = (%s) & 7;" % (limit, self.expr(1)))
            cond = rng.choice(["%s < %s" % (v, limit), "%s <= %s" % (v, limit), "%s > %s" % (limit, v),
                               "%s != %s" % (v, limit)])
            step = "1" if cond.find("!=") >= 0 else str(rng.randrange(1, 4))
            if step != "1" and rng.random() < 0.5:
                # a step held in a variable: the interpreter fuses the add with the compare
                step = "s%d" % self.next_loop
                self.emit(indent, "%s = ((%s) & 1) + 2;" % (step, self.expr(1)))
            self.emit(indent, "for (%s = 0; %s; %s = %s + %s) {" % (v, cond, v, v, step))
        else:
            # counting down to 0
            cond = rng.choice(["%s >= 0" % v, "%s > -1" % v, "0 <= %s" % v])
            self.emit(indent, "for (%s = %d; %s; %s = %s - %d) {" % (v, bound, cond, v, v, rng.randrange(1, 3)))
        self.loop_vars.append(v)
        self.block(indent + 1, depth + 1)
        self.loop_vars.pop()
        self.emit(indent, "}")

    def forward_goto(self, indent, depth):
        label = "L%d" % self.next_label
        self.next_label += 1
        if self.rng.random() < 0.5:
            self.emit(indent, "goto %s;" % label)
        else:
            self.emit(indent, "if (%s) goto %s;" % (self.expr(2), label))
        self.block(indent, depth)
        self.emit(indent, "%s:" % label)

    def backward_goto(self, indent, depth):
        label = "L%d" % self.next_label
        counter = "c%d" % self.next_label
        self.next_label += 1
        self.emit(indent, "%s = 0; %s:" % (counter, label))
        self.block(indent, depth + 1)
        self.emit(indent, "%s = %s + 1;" % (counter, counter))
        self.emit(indent, "if (%s < %d) goto %s;" % (counter, self.rng.randrange(1, 4), label))

    def program(self):
        main = self.rng.random() < 0.2
        if main:
            self.emit(0, "#include <stdio.h>")
            self.emit(0, "void aMain() {")
        for v in self.vars:
            self.emit(0, "%s = %s;" % (v, self.const()))
        for name, size in self.arrays:
            if self.rng.random() < 0.5:
                self.emit(0, "int %s[%d];" % (name, size))
            else:
                vals = ", ".join(self.const() for _ in range(size))
                self.emit(0, "int %s[%d] = {%s};" % (name, size, vals))
        self.head = len(self.lines)
        while self.budget > 0:
            self.statement(0, 0)
        for v in self.vars:
            self.emit(0, "print %s;" % v)
        if main:
            self.emit(0, "}")
        return self.lines


class Config:
    """One way to run a well-formed program: snapc with a prefix, or its listing linked and run."""

    def __init__(self, name, prefix, listing=None):
        self.name = name
        self.prefix = prefix      # directives before the program
        self.listing = listing    # None, or the optmode of a listing made with the prefix


def configurations(lines, rng, narrow, listings):
    """The configurations a well-formed program runs in; the interpreter's comes first."""
    names = [m for m in sorted(set(re.findall(r"\b(?:x|i|c)\d+\b", "\n".join(lines))))]
    picked = rng.sample(names, min(len(names), rng.randrange(1, 9))) if names else ["x0"]
    reg = "regVar(0, %s);" % ", ".join(picked)
    configs = [Config("codemode 0", "codemode 0;")]
    for mode in NATIVE_CODEMODES:
        for level in LEVELS:
            for regs in ["", reg]:
                prefix = "codemode %d; optmode %d; %s" % (mode, level, regs)
                configs.append(Config(prefix.strip().rstrip(";"), prefix))
    if listings:
        for mode in [1, 3] if narrow else [3]:
            for level in LEVELS:
                for regs in ["", reg]:
                    prefix = "codemode %d; optmode %d; codedump 2; %s" % (mode, level, regs)
                    name = "listing of codemode %d, optmode %d%s" % (mode, level, ", " + regs.rstrip(";") if regs else "")
                    configs.append(Config(name, prefix, level))
    return configs


def run_program(binary, config, lines, timeout, workdir, stdin_data):
    path = os.path.join(workdir, "prog.c")
    with open(path, "w") as f:
        f.write(config.prefix + "\n" + "\n".join(lines) + "\n")
    # Random programs are full of what the warnings are for; only failures count here.
    res = run_binary(binary, ["-w", path], stdin_data, timeout)
    if config.listing is None or res.rc != 0 or res.err or res.timed_out:
        return res
    listing = os.path.join(workdir, "prog.asm")
    program = os.path.join(workdir, "prog")
    with open(listing, "wb") as f:
        f.write(res.out)
    link = subprocess.run(["bash", LINK_LISTING, listing, program, str(config.listing)],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if link.returncode != 0:
        return Result(1, b"", b"the listing does not assemble or link:\n" + link.stdout, False)
    return run_binary(program, [], stdin_data, timeout)


# Words whose output differs from run to run.
UNSTEADY = re.compile(r"\b(?:time|printTime|aXorShift32)\b")


def differential_settings(lines, rng):
    """The prefixes a well-formed program is compared under by --against."""
    prefixes = ["codemode 0; codedump 1;"]
    for config in configurations(lines, rng, False, False):
        prefixes.append(config.prefix)
    for mode in (1, 2, 3):
        for level in LEVELS:
            prefixes.append("codemode %d; optmode %d; codedump 2;" % (mode, level))
    return prefixes


def builds_differ(bin_a, bin_b, texts, timeout, workdir, stdin_data):
    """The first text (with its results) on which two builds differ, or None."""
    path = os.path.join(workdir, "prog.c")
    steady = ["x86_64", "-R"] if shutil.which("setarch") else None
    for text in texts:
        with open(path, "wb") as f:
            f.write(text)
        if steady:
            a = run_binary("setarch", steady + [bin_a, path], stdin_data, timeout)
            b = run_binary("setarch", steady + [bin_b, path], stdin_data, timeout)
        else:
            a = run_binary(bin_a, [path], stdin_data, timeout)
            b = run_binary(bin_b, [path], stdin_data, timeout)
        if a.timed_out and b.timed_out:
            continue
        if (a.rc, a.out, a.err, a.timed_out) != (b.rc, b.out, b.err, b.timed_out):
            return text, a, b
    return None


def report_difference(found, what):
    text, a, b = found
    print("=== builds differ (%s):" % what)
    print(text.decode(errors="replace"))
    print("--- %s / %s; stdout %s; stderr %s" % (a.summary(), b.summary(), first_difference(a.out, b.out),
                                                first_difference(a.err, b.err)))
    sys.stdout.flush()


def wellformed_fault(binaries, configs, lines, timeout, workdir, stdin_data):
    """The first fault of a well-formed program (reason, detail), or None."""
    outputs = []
    for config in configs:
        name = config.name
        # a listing is the same text from either build: one run of it is enough
        for binary in binaries if config.listing is None else binaries[:1]:
            res = run_program(binary, config, lines, timeout, workdir, stdin_data)
            fault = process_fault(res)
            if fault:
                return "%s in %s" % (fault, name), res.err[-3000:].decode(errors="replace")
            if res.timed_out:
                return "timeout in %s" % name, ""
            if any(m in res.out for m in COMPILE_ERRORS):
                return "compile error in %s" % name, res.out[-500:].decode(errors="replace")
            if res.rc != 0 or res.err:
                return ("run failed in %s (%s)" % (name, res.summary()),
                        res.err[-500:].decode(errors="replace"))
            if binary == binaries[0]:
                outputs.append((name, res.out))
    base_name, base = outputs[0]
    for name, out in outputs[1:]:
        if out != base:
            return "output differs: %s / %s" % (base_name, name), first_difference(base, out)
    return None


def first_difference(a, b):
    la, lb = a.decode(errors="replace").split("\n"), b.decode(errors="replace").split("\n")
    for i in range(max(len(la), len(lb))):
        x = la[i] if i < len(la) else "<end>"
        y = lb[i] if i < len(lb) else "<end>"
        if x != y:
            return "line %d: %r vs %r" % (i + 1, x, y)
    return ""


def reason_kind(reason):
    """The part of a finding's reason that must stay the same while it is minimised."""
    return reason.split(":")[0].split(" in ")[0]


def minimise_deep(lines, still_fails):
    """Removes lines, then the blank-separated pieces (or bytes) of each line left."""
    lines = minimise(lines, still_fails)
    for i in range(len(lines)):
        line = lines[i]
        if isinstance(line, bytes):
            pieces, join = [line[k:k + 1] for k in range(len(line))], b"".join
        elif " " in line.strip():
            pieces, join = line.split(" "), " ".join
        else:
            pieces, join = list(line), "".join
        if len(pieces) < 2 or len(pieces) > 3000:
            continue
        pieces = minimise(pieces, lambda p: still_fails(lines[:i] + [join(p)] + lines[i + 1:]))
        lines = lines[:i] + [join(pieces)] + lines[i + 1:]
    return lines


def minimise(lines, still_fails):
    """Removes chunks of lines, then single lines, while still_fails holds."""
    chunk = max(1, len(lines) // 2)
    while chunk >= 1:
        i = 0
        changed = False
        while i < len(lines):
            trial = lines[:i] + lines[i + chunk:]
            if trial and still_fails(trial):
                lines = trial
                changed = True
            else:
                i += chunk
        if not changed:
            chunk //= 2
    return lines


# ---------------------------------------------------------------------------------------------

DEFAULT_BIN = os.path.join(ROOT, "build-fuzz", "snapc")
DEFAULT_ASAN_BIN = os.path.join(ROOT, "build-fuzz-asan", "snapc")
BUILD_ARGS = {
    DEFAULT_BIN: ["-DCMAKE_BUILD_TYPE=Release"],
    DEFAULT_ASAN_BIN: ["-DSNAPC_SANITIZE=ON", "-DCMAKE_BUILD_TYPE=Debug"],
}


def ensure_binary(path):
    """Builds one of the default binaries when it is missing; exits with a hint for any other."""
    if os.path.exists(path):
        return
    if path not in BUILD_ARGS:
        sys.exit("fuzz: %s does not exist; build it or leave --bin/--asan-bin at their defaults" % path)
    build_dir = os.path.dirname(path)
    print("fuzz: building %s" % os.path.relpath(build_dir, ROOT))
    sys.stdout.flush()
    try:
        subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja"] + BUILD_ARGS[path],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["ninja", "-C", build_dir, "snapc"], check=True, stdout=subprocess.DEVNULL)
    except (OSError, subprocess.CalledProcessError) as e:
        sys.exit("fuzz: cannot build %s (%s); bash tools/deps.sh installs what the build needs"
                 % (build_dir, e))


def wellformed_program(seed, n):
    """The lines of well-formed case n of a seed, and whether it is narrow."""
    rng = random.Random(seed * 1000003 + n)
    # every other well-formed program is narrow, so that codemode 1 can join in
    narrow = (n // 2) % 2 == 1
    gen = Gen(rng, narrow)
    return gen, gen.program(), narrow, rng


def emit_programs(seed, count, folder):
    """Writes the first count well-formed programs of a seed, as --kind wellformed makes them."""
    os.makedirs(folder, exist_ok=True)
    for n in range(count):
        _, lines, _, _ = wellformed_program(seed, n)
        with open(os.path.join(folder, "case%d.c" % n), "w") as f:
            f.write("\n".join(lines) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--kind", choices=["hostile", "wellformed", "both"], default="both")
    ap.add_argument("--bin", default=DEFAULT_BIN, help="built when it is the default and missing")
    ap.add_argument("--asan-bin", default=DEFAULT_ASAN_BIN,
                    help="sanitizer build, also run when it exists ('' to skip; --build-asan makes it)")
    ap.add_argument("--build-asan", action="store_true", help="build the default sanitizer binary if missing")
    ap.add_argument("--timeout", type=float, default=5.0)
    ap.add_argument("--no-minimise", action="store_true")
    ap.add_argument("--max-findings", type=int, default=10)
    ap.add_argument("--no-listings", action="store_true",
                    help="do not assemble, link and run the listings (needs nasm and gcc -m32)")
    ap.add_argument("--emit", metavar="DIR",
                    help="write the well-formed programs to DIR (case<n>.c) instead of running anything")
    ap.add_argument("--against", help="another build: compare its outputs with --bin's instead")
    args = ap.parse_args()
    if args.against:
        sys.exit(differential(args))

    if args.emit:
        emit_programs(args.seed, args.count, args.emit)
        return

    ensure_binary(args.bin)
    if args.build_asan and args.asan_bin:
        ensure_binary(args.asan_bin)
    binaries = [args.bin]
    if args.asan_bin and os.path.exists(args.asan_bin):
        binaries.append(args.asan_bin)
    findings = 0
    workdir = tempfile.mkdtemp(prefix="snapc-fuzz-")
    for n in range(args.count):
        if findings >= args.max_findings:
            break
        case_seed = args.seed * 1000003 + n
        rng = random.Random(case_seed)
        kinds = ["hostile", "wellformed"] if args.kind == "both" else [args.kind]
        kind = kinds[n % len(kinds)]
        if kind == "hostile":
            lines = [hostile_line(rng) for _ in range(rng.randrange(1, 6))]
            for binary in binaries:
                fault, res = check_hostile_console(binary, lines, min(args.timeout, 3.0))
                how = "console"
                if not fault:
                    fault, res = check_hostile_file(binary, b"\n".join(to_bytes(l) for l in lines),
                                                    min(args.timeout, 3.0), workdir)
                    how = "file"
                if not fault:
                    continue
                kind_of = reason_kind(fault)

                def still(trial, binary=binary, how=how, kind_of=kind_of):
                    if how == "console":
                        f, _ = check_hostile_console(binary, trial, 2.0)
                    else:
                        f, _ = check_hostile_file(binary, b"\n".join(to_bytes(l) for l in trial), 2.0, workdir)
                    return f is not None and reason_kind(f) == kind_of
                if not args.no_minimise:
                    lines = minimise_deep(lines, still)
                findings += 1
                print("=== finding %d (seed %d, case %d, hostile %s, %s): %s" %
                      (findings, args.seed, n, how, os.path.basename(os.path.dirname(binary)), fault))
                for l in lines:
                    print(repr(l) if isinstance(l, bytes) or len(l) > 300 else l)
                print(res.err[-2000:].decode(errors="replace"))
                sys.stdout.flush()
                break
        else:
            gen, lines, narrow, rng = wellformed_program(args.seed, n)
            stdin_data = NARROW_STDIN if narrow else PROGRAM_STDIN
            configs = configurations(lines, rng, narrow, not args.no_listings)
            found = wellformed_fault(binaries, configs, lines, args.timeout, workdir, stdin_data)
            if not found:
                continue
            reason, detail = found
            kind_of = reason_kind(reason)
            if not args.no_minimise:
                def still(trial):
                    f = wellformed_fault(binaries, configs, trial, 2.0, workdir, stdin_data)
                    if f is None or reason_kind(f[0]) != kind_of:
                        return False
                    # a compile error must stay the same message, not one made by the cuts
                    return "compile error" not in f[0] or f[1].strip() == detail.strip()
                # native variables start with whatever their frame slot holds: keep the set-up
                head = lines[:gen.head]
                lines = head + minimise(lines[gen.head:], lambda body: still(head + body))
                found = wellformed_fault(binaries, configs, lines, args.timeout, workdir, stdin_data) or found
                reason, detail = found
            findings += 1
            print("=== finding %d (seed %d, case %d, well-formed): %s" % (findings, args.seed, n, reason))
            print("\n".join(lines))
            print("--- %s" % detail)
            sys.stdout.flush()
    shutil.rmtree(workdir, ignore_errors=True)
    print("fuzz: %d case(s), %d finding(s)" % (min(n + 1, args.count) if args.count else 0, findings))
    sys.exit(1 if findings else 0)


def differential(args):
    """--against: the differential check of two builds; the exit status is 1 when they differ."""
    workdir = tempfile.mkdtemp(prefix="snapc-diff-")
    differ = checked = 0
    kinds = ["hostile", "wellformed"] if args.kind == "both" else [args.kind]
    for n in range(args.count):
        if differ >= args.max_findings:
            break
        rng = random.Random(args.seed * 1000003 + n)
        kind = kinds[n % len(kinds)]
        if kind == "hostile":
            text = b"\n".join(to_bytes(l) for l in [hostile_line(rng) for _ in range(rng.randrange(1, 6))])
            if UNSTEADY.search(text.decode(errors="replace")):
                continue
            texts = [b"codemode 0;\n" + text, text]
            found = builds_differ(args.bin, args.against, texts, min(args.timeout, 3.0), workdir, b"")
        else:
            gen = Gen(rng, (n // 2) % 2 == 1)
            lines = gen.program()
            if UNSTEADY.search("\n".join(lines)):
                continue
            body = "\n".join(lines) + "\n"
            texts = [(prefix + "\n" + body).encode() for prefix in differential_settings(lines, rng)]
            found = builds_differ(args.bin, args.against, texts, args.timeout, workdir, PROGRAM_STDIN)
        checked += 1
        if found:
            differ += 1
            report_difference(found, "seed %d, case %d, %s" % (args.seed, n, kind))
    shutil.rmtree(workdir, ignore_errors=True)
    print("differential: %d program(s) compared, %d differ" % (checked, differ))
    return 1 if differ else 0


if __name__ == "__main__":
    main()
