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

Usage: snapshot.py SNAPC OUTDIR [--quick]
  --quick  leaves out the 100,000-line program
"""
import os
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


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if len(args) != 2:
        sys.exit(__doc__)
    snapc, out = os.path.abspath(args[0]), args[1]
    quick = "--quick" in sys.argv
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
                    r = subprocess.run([snapc, text], stdin=inp, capture_output=True, timeout=120)
                with open(os.path.join(out, f"{label}.{tag}"), "wb") as f:
                    f.write(r.stdout + b"\n--- stderr\n" + r.stderr + f"\n--- status {r.returncode}\n".encode())


if __name__ == "__main__":
    main()
