#!/usr/bin/env python3
"""How compile-and-run time and peak memory grow with the size of a program.

Generates programs of 1,000, 10,000 and 100,000 lines of each of gen_scale.py's
shapes (each file is also its own C twin) and runs every one with snapc in codemode 0 and
codemode 2, with `tcc -run` and with `gcc -O0` (compiling and running). Every
runner's output must equal the gcc build's. Prints the median wall time and
the largest peak memory of each, the ratios the targets are about, and checks
that the listing (-asm) of the largest program assembles with nasm.

Installs tcc and GNU time from Debian's packages when missing and builds snapc in release
mode in build-bench (or in $BENCH_BUILD_DIR).

Usage: bench/scale.py [RUNS]   (runs per command, default 5, the runners taking
turns; gcc at the largest size runs once). SNAPC=PATH times that snapc instead
of building one.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench")
HEADERS = os.path.join(ROOT, "tests", "programs")
SIZES = [1000, 10000, 100000]
SHAPES = ["blocks", "dense", "short"]
RUNNERS = ["snapc0", "snapc2", "tcc", "gcc"]
BLOCKS_PEAK_MB = 60  # the blocks shape's peak at the largest size


def setup():
    missing = [p for p, path in (("tcc", shutil.which("tcc")), ("time", "/usr/bin/time")) if not os.path.exists(path or "")]
    if missing:
        print("installing: " + " ".join(missing))
        subprocess.run(["apt-get", "update", "-qq"], check=True)
        subprocess.run(["apt-get", "install", "-y", "-qq"] + missing, check=True, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    subprocess.run(["bash", os.path.join(ROOT, "tools", "deps.sh")], check=True)
    if os.environ.get("SNAPC"):
        return os.environ["SNAPC"]
    build = os.environ.get("BENCH_BUILD_DIR", os.path.join(ROOT, "build-bench"))
    print(f"building snapc (release) in {build}")
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", build, "snapc"], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build, "snapc")


def run_once(cmd, cwd):
    """Runs cmd; returns (seconds, peak resident KB of its largest process, output).

    The peak comes from GNU time: a child forked from this interpreter would
    report at least the interpreter's own size."""
    peak_file = os.path.join(cwd, "peak")
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak_file] + cmd, cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    seconds = time.perf_counter() - start
    with open(peak_file) as f:
        peak = int(f.read().split()[-1])
    return seconds, peak, proc.stdout.decode(errors="replace")


def command(runner, snapc, src, work):
    if runner == "snapc0":
        return [snapc, "-cmd:codemode 0;", src]
    if runner == "snapc2":
        return [snapc, src]
    if runner == "tcc":
        return ["tcc", "-I", HEADERS, "-run", src]
    exe = os.path.join(work, "twin")
    return ["sh", "-c", f"gcc -O0 -I '{HEADERS}' -o '{exe}' '{src}' && '{exe}'"]


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    snapc = setup()
    work = tempfile.mkdtemp()
    results = {}
    wrong = False
    try:
        for shape, n in [(shape, n) for shape in SHAPES for n in SIZES]:
            src = os.path.join(work, f"{shape}{n}.c")
            subprocess.run([sys.executable, os.path.join(BENCH, "gen_scale.py"), str(n), src, shape], check=True)
            exe = os.path.join(work, "expected")
            subprocess.run(["gcc", "-O0", "-I", HEADERS, "-o", exe, src], check=True)
            expected = subprocess.run([exe], capture_output=True, text=True, check=True).stdout
            # The runners take turns, so that a change in the machine's speed
            # during the runs (a shared host) falls on all of them alike.
            times = {runner: [] for runner in RUNNERS}
            peaks = {runner: [] for runner in RUNNERS}
            failed = set()
            for turn in range(runs):
                for runner in RUNNERS:
                    once = runner == "gcc" and n == SIZES[-1]
                    if runner in failed or (once and turn > 0):
                        continue
                    seconds, peak, out = run_once(command(runner, snapc, src, work), work)
                    if out != expected:
                        print(f"WRONG OUTPUT: {shape}, {n} lines with {runner}; not timed")
                        wrong = True
                        failed.add(runner)
                        continue
                    times[runner].append(seconds)
                    peaks[runner].append(peak)
            for runner in RUNNERS:
                if runner not in failed and times[runner]:
                    results[(shape, n, runner)] = (statistics.median(times[runner]), max(peaks[runner]))
            if n == SIZES[-1] and shape == SHAPES[0]:
                listing = os.path.join(work, "listing.asm")
                with open(listing, "w") as f:
                    subprocess.run([snapc, "-asm", src], stdout=f, check=True)
                # -O0: nasm's default multi-pass jump sizing takes minutes on a listing of this size.
                nasm = subprocess.run(["nasm", "-O0", "-f", "elf64", "-o", os.path.join(work, "listing.o"), listing],
                                      capture_output=True, text=True)
                status = "assembles" if nasm.returncode == 0 else "DOES NOT ASSEMBLE: " + nasm.stderr[:400]
                print(f"-asm listing of {n} lines: {status}")
                wrong |= nasm.returncode != 0
    finally:
        shutil.rmtree(work)

    def cell(shape, n, runner):
        r = results.get((shape, n, runner))
        return f"{r[0] * 1000:9.1f} {r[1] / 1024:6.1f}" if r else f"{'n/a':>9} {'n/a':>6}"

    print()
    print("== median time (ms) and peak memory (MB)")
    print(f"{'shape':<7} {'lines':>7}  " + "  ".join(f"{r + ' ms':>9} {'MB':>6}" for r in RUNNERS))
    for shape in SHAPES:
        for n in SIZES:
            print(f"{shape:<7} {n:>7}  " + "  ".join(cell(shape, n, r) for r in RUNNERS))

    def ratio(a, b):
        return a / b if a is not None and b else None

    def t(shape, n, runner):
        r = results.get((shape, n, runner))
        return r[0] if r else None

    def verdict(v, limit):
        return "n/a" if v is None else f"{v:.2f} {'ok' if v <= limit else 'MISSED'}"

    big, mid = SIZES[-1], SIZES[-2]
    print()
    for shape in SHAPES:
        print(f"{shape}: snapc2/tcc at {big} lines (<=0.8): "
              f"{verdict(ratio(t(shape, big, 'snapc2'), t(shape, big, 'tcc')), 0.8)}")
        for runner in ("snapc2", "snapc0"):
            print(f"{shape}: {runner} {big}/{mid} lines (<=12): "
                  f"{verdict(ratio(t(shape, big, runner), t(shape, mid, runner)), 12)}")
    for runner in ("snapc0", "snapc2"):
        r = results.get((SHAPES[0], big, runner))
        mb = r[1] / 1024 if r else None
        print(f"{SHAPES[0]}: {runner} peak memory at {big} lines (<={BLOCKS_PEAK_MB} MB): " + ("n/a" if mb is None else
              f"{mb:.1f} MB {'ok' if mb <= BLOCKS_PEAK_MB else 'MISSED'}"))
    sys.exit(1 if wrong else 0)


if __name__ == "__main__":
    main()
