#!/usr/bin/env python3
"""Records every output a build gives for the program corpus, so that two builds
can be compared byte for byte (diff -r of two snapshot folders).

For each program of tests/programs, bench/ and examples/, and for generated
programs of 10,000 and 100,000 lines (bench/gen_scale.py), it writes one file per
setting: the IC dump (codemode 0, codedump 1), the hex dumps (codemodes 1 to 3,
codedump 1, every optmode), the listings (codemodes 1 to 3, every optmode) and,
for programs that open no window and run quickly, the runs (codemode 0, and
codemodes 2 and 3 at every optmode). Each file holds stdout, then stderr, then
the exit status.

snapc runs without address randomisation (setarch -R) where that is at hand,
since a hex dump holds addresses. Two builds still place their built-in
entries apart: --compare tells which files differ only there.

Usage: snapshot.py SNAPC OUTDIR [--quick]
         --quick  leaves out the 100,000-line program
       snapshot.py --compare SNAPC_A DIR_A SNAPC_B DIR_B
         lists the files that differ otherwise; exit status 1 when there are any
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def settings(runs):
    yield "ic", "codemode 0; codedump 1;"
    for cm in (1, 2, 3):
        for om in range(4):
            yield f"hex_c{cm}_o{om}", f"codemode {cm}; optmode {om}; codedump 1;"
            yield f"asm_c{cm}_o{om}", f"codemode {cm}; optmode {om}; codedump 2;"
    if runs:
        yield "run_c0", "codemode 0;"
        for cm in (2, 3):
            for om in range(4):
                yield f"run_c{cm}_o{om}", f"codemode {cm}; optmode {om};"


def programs(quick, tmp):
    for folder, runs in (("tests/programs", True), ("bench", False), ("examples", False)):
        d = os.path.join(ROOT, folder)
        for name in sorted(os.listdir(d)):
            if name.endswith(".c"):
                path = os.path.join(d, name)
                stdin = path[:-2] + ".in"
                yield f"{folder.replace('/', '_')}_{name[:-2]}", path, runs, stdin if os.path.exists(stdin) else None
    for lines in (10000,) if quick else (10000, 100000):
        path = os.path.join(tmp, f"scale{lines}.c")
        subprocess.run([sys.executable, os.path.join(ROOT, "bench/gen_scale.py"), str(lines), path], check=True)
        yield f"scale{lines}", path, True, None


# Where a PIE is loaded without address randomisation.
UNRANDOMISED_BASE = 0x555555554000


def entries(snapc):
    """The built-in entries of a binary (their wrappers too) by name, at their unrandomised addresses."""
    out = subprocess.run(["nm", "-C", snapc], capture_output=True, text=True, check=True).stdout
    found = {}
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in "tTwW" and "_sub_" in parts[2]:
            found[parts[2]] = UNRANDOMISED_BASE + int(parts[0], 16)
    return found


def split_hex(data):
    """The hex-dump lines of a file as bytes, and its other lines."""
    hexes, rest = [], []
    for line in data.split(b"\n"):
        if re.fullmatch(rb"(?:[0-9a-f]{2} )+", line):
            hexes.append(bytes(int(x, 16) for x in line.split()))
        else:
            rest.append(line)
    return hexes, rest


def same_but_entries(x, y, absolute, deltas):
    """True when the code bytes x and y differ only in built-in entry addresses: an 8-byte
    address of the same entry, or a 4-byte displacement that differs by an entry's move."""
    if len(x) != len(y):
        return False
    covered = [False] * len(x)
    for i in range(len(x)):
        if x[i] == y[i] or covered[i]:
            continue
        span = None
        for s in range(max(0, i - 7), i + 1):
            if s + 8 <= len(x):
                a, b = int.from_bytes(x[s:s + 8], "little"), int.from_bytes(y[s:s + 8], "little")
                if a in absolute[0] and absolute[0][a] == absolute[1].get(b):
                    span = (s, s + 8)
                    break
        for s in range(max(0, i - 3), i + 1) if not span else ():
            if s + 4 <= len(x):
                a, b = int.from_bytes(x[s:s + 4], "little"), int.from_bytes(y[s:s + 4], "little")
                if (a - b) & 0xFFFFFFFF in deltas:
                    span = (s, s + 4)
                    break
        if not span:
            return False
        for k in range(*span):
            covered[k] = True
    return True


def compare(snapc_a, dir_a, snapc_b, dir_b):
    ea, eb = entries(snapc_a), entries(snapc_b)
    common = [n for n in ea if n in eb]
    absolute = ({ea[n]: n for n in common}, {eb[n]: n for n in common})
    deltas = {(ea[n] - eb[n]) & 0xFFFFFFFF for n in common}
    names = sorted(set(os.listdir(dir_a)) | set(os.listdir(dir_b)))
    moved = differ = 0
    for name in names:
        pa, pb = os.path.join(dir_a, name), os.path.join(dir_b, name)
        if not (os.path.exists(pa) and os.path.exists(pb)):
            print("only in one:", name)
            differ += 1
            continue
        with open(pa, "rb") as fa, open(pb, "rb") as fb:
            a, b = fa.read(), fb.read()
        if a == b:
            continue
        (ha, ra), (hb, rb) = split_hex(a), split_hex(b)
        if ra == rb and len(ha) == len(hb) and all(same_but_entries(x, y, absolute, deltas) for x, y in zip(ha, hb)):
            moved += 1
        else:
            print("differs:", name)
            differ += 1
    print("%d files: %d the same, %d differing only in built-in entry addresses, %d otherwise" %
          (len(names), len(names) - moved - differ, moved, differ))
    return 1 if differ else 0


def main():
    if sys.argv[1:2] == ["--compare"]:
        if len(sys.argv) != 6:
            sys.exit(__doc__)
        sys.exit(compare(*sys.argv[2:6]))
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if len(args) != 2:
        sys.exit(__doc__)
    snapc, out = os.path.abspath(args[0]), args[1]
    quick = "--quick" in sys.argv
    steady = ["setarch", "x86_64", "-R"] if shutil.which("setarch") else []
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for label, path, runs, stdin in programs(quick, tmp):
            with open(path, "rb") as f:
                source = f.read()
            for tag, directives in settings(runs):
                text = os.path.join(tmp, "text.c")
                with open(text, "wb") as f:
                    f.write(directives.encode() + b"\n" + source)
                with open(stdin, "rb") if stdin else open(os.devnull, "rb") as inp:
                    r = subprocess.run(steady + [snapc, text], stdin=inp, capture_output=True, timeout=120)
                with open(os.path.join(out, f"{label}.{tag}"), "wb") as f:
                    f.write(r.stdout + b"\n--- stderr\n" + r.stderr + f"\n--- status {r.returncode}\n".encode())


if __name__ == "__main__":
    main()
