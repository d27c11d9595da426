#!/usr/bin/env bash
# Times snapc on the kernels of this folder, side by side with their twins in
# one run: native code at the default level and with optmode 3, the
# interpreter (codemode 0), tcc -run, gcc -O0, gcc -O2, Lua 5.4, and LuaJIT
# with and without its JIT; also the start-up of "print 1;" against a
# C program that prints the same, and the compile latency of a 20-line text
# (compile_bench). Prints one table of the median times with their ratios to
# gcc -O2 and the geometric means, and the targets.
# A kernel is NAME.c (a snapc program that builds as C through twin.h) with
# its Lua 5.4 twin NAME.lua and, where it needs Lua 5.4's integer operators,
# NAME.jit.lua for LuaJIT.
# Installs tcc, lua5.4, luajit, hyperfine and Google Benchmark from Debian's
# packages when missing and builds snapc in release mode in build-bench (or in
# $BENCH_BUILD_DIR).
# Usage: bench/run.sh [RUNS|quick] [KERNEL...]
#   RUNS: hyperfine runs per command, default 5; quick: one run each without
#   warm-up, a few minutes in all. KERNEL: a name of this folder or the path
#   of a kernel elsewhere (dir/NAME or dir/NAME.c); by default every kernel here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench=$root/bench
build=${BENCH_BUILD_DIR:-$root/build-bench}
runs=${1:-5}
[ $# -gt 0 ] && shift
warmup=1
startup_runs=300
if [ "$runs" = quick ]; then
  runs=1
  warmup=0
  startup_runs=50
fi

missing=()
command -v tcc >/dev/null 2>&1 || missing+=(tcc)
command -v lua5.4 >/dev/null 2>&1 || missing+=(lua5.4)
command -v luajit >/dev/null 2>&1 || missing+=(luajit)
command -v hyperfine >/dev/null 2>&1 || missing+=(hyperfine)
dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q "install ok installed" ||
  missing+=(libbenchmark-dev)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
bash "$root/tools/deps.sh"

echo "building snapc (release) in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" snapc compile_bench >/dev/null
snapc=$build/snapc

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
kernels=(sieve loops mandel collatz isort fib mandel16 fannkuch matmul nqueens primes histogram bitcount ifchain grid)
extra=(loops_regvar)
if [ $# -gt 0 ]; then
  kernels=()
  extra=()
  for k in "$@"; do
    k=${k%.c}
    case $k in */*) kernels+=("$(cd "$(dirname "$k")" && pwd)/$(basename "$k")") ;; *) kernels+=("$k") ;; esac
  done
fi
runners=(snapc2 snapc2o3 snapc0 tcc gcc0 gcc2 lua luajit joff)
printf '#include <stdio.h>\nint main(void) { printf("%%d\\n", 1); return 0; }\n' >"$work/one.c"
gcc -O2 -o "$work/one" "$work/one.c"
# The path of a kernel without its extension, and its short name.
path_of() { case $1 in /*) echo "$1" ;; *) echo "$bench/$1" ;; esac; }
name_of() { basename "$1"; }

for k in "${kernels[@]}" "${extra[@]}"; do
  gcc -O2 -o "$work/$(name_of "$k")" "$(path_of "$k").c"
  gcc -O0 -o "$work/$(name_of "$k").O0" "$(path_of "$k").c"
done

# The Lua twin of a kernel for LuaJIT: its own file where the kernel needs
# Lua 5.4's integer operators, else the Lua 5.4 one.
jit_twin() { if [ -f "$1.jit.lua" ]; then echo "$1.jit.lua"; else echo "$1.lua"; fi; }

# The command line of one runner on one kernel.
command_for() {
  local p n
  p=$(path_of "$1")
  n=$(name_of "$1")
  case $2 in
    snapc2) echo "'$snapc' '$p.c'" ;;
    snapc2o3) echo "'$snapc' '-cmd:optmode 3;' '$p.c'" ;;
    snapc0) echo "'$snapc' '-cmd:codemode 0;' '$p.c'" ;;
    tcc) echo "tcc -run '$p.c'" ;;
    gcc0) echo "'$work/$n.O0'" ;;
    gcc2) echo "'$work/$n'" ;;
    lua) echo "lua5.4 '$p.lua'" ;;
    luajit) echo "luajit '$(jit_twin "$p")'" ;;
    joff) echo "luajit -joff '$(jit_twin "$p")'" ;;
  esac
}

# Median seconds of a runner in a kernel's timing, or nothing when it was not
# timed. The median, not the mean: on a shared machine one slow run would
# otherwise move a ratio.
median_of() {
  local f
  f=$work/$(name_of "$1").csv
  [ -f "$f" ] && awk -F, -v n="$2" '$1 == n { print $4 }' "$f"
}

wrong=0
for k in "${kernels[@]}" "${extra[@]}"; do
  if [ "$k" = loops_regvar ]; then these=(snapc2 snapc2o3 tcc gcc2); else these=("${runners[@]}"); fi
  expected=$("$work/$(name_of "$k")")
  args=()
  for r in "${these[@]}"; do
    cmd=$(command_for "$k" "$r")
    got=$(eval "$cmd" 2>&1 || true)
    if [ "$got" != "$expected" ]; then
      echo "WRONG OUTPUT: $k with $r printed '$got', the C build '$expected'; not timed"
      wrong=1
      continue
    fi
    args+=(-n "$r" "$cmd")
  done
  echo
  echo "== $(name_of "$k") (output $expected)"
  hyperfine -N --warmup "$warmup" --runs "$runs" --export-csv "$work/$(name_of "$k").csv" "${args[@]}"
done

echo
echo "== start-up"
hyperfine -N --warmup 5 --runs "$startup_runs" --export-csv "$work/startup.csv" \
  -n snapc "'$snapc' '-cmd:print 1;'" -n c "'$work/one'"

echo
echo "== compile latency"
"$build/bench/compile_bench" --benchmark_format=csv >"$work/compile.csv" 2>/dev/null || true
grep '^"BM_' "$work/compile.csv" | awk -F, '$9 != "" { print "compile_bench: " $1 " skipped: " $10 }'
# compile_us LEVEL: microseconds of the 20-line text at optmode LEVEL.
compile_us() { awk -F, -v n="\"BM_CompileToExecBuf/$1\"" '$1 == n && $9 == "" { print $3 }' "$work/compile.csv"; }
front_us=$(awk -F, '$1 == "\"BM_FrontEnd\"" && $9 == "" { print $3 }' "$work/compile.csv")
threaded_us=$(awk -F, '$1 == "\"BM_CompileToThreaded\"" && $9 == "" { print $3 }' "$work/compile.csv")

# ratio A B: A / B with two decimals, or n/a.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) print "n/a"; else printf "%.2f", a / b }'; }
# verdict VALUE OP LIMIT: ok or MISSED (nothing when the value is n/a).
verdict() {
  [ "$1" = n/a ] && return
  awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN { ok = op == ">=" ? v >= l : v <= l; print ok ? "ok" : "MISSED" }'
}
ms() { awk -v s="$1" 'BEGIN { if (s == "") print "n/a"; else printf "%.1f", s * 1000 }'; }
# geomean RATIO...: the geometric mean of the ratios, n/a if one is missing.
geomean() {
  awk 'BEGIN { s = 0; for (i = 1; i < ARGC; i++) { if (ARGV[i] == "n/a") { print "n/a"; exit } s += log(ARGV[i]) }
               printf "%.2f", exp(s / (ARGC - 1)) }' "$@"
}
# ms_of SECONDS: milliseconds, with a decimal below 100.
ms_of() { awk -v s="$1" 'BEGIN { printf(s < 0.1 ? "%.1f" : "%.0f", s * 1000) }'; }
row() { printf '%-12s' "$1"; shift; printf ' %14s' "$@"; printf '\n'; }

echo
echo "== median times in ms, and (the ratio to gcc -O2); geometric means over ${#kernels[@]} kernels"
row kernel "${runners[@]}"
declare -A ratios
for k in "${kernels[@]}" "${extra[@]}"; do
  gc=$(median_of "$k" gcc2)
  cells=()
  for r in "${runners[@]}"; do
    t=$(median_of "$k" "$r")
    ratios[$k,$r]=$(ratio "$t" "$gc")
    if [ -z "$t" ]; then cells+=(-); else cells+=("$(ms_of "$t") (${ratios[$k,$r]})"); fi
  done
  row "$(name_of "$k")" "${cells[@]}"
done
cells=()
for r in "${runners[@]}"; do
  column=()
  for k in "${kernels[@]}"; do column+=("${ratios[$k,$r]}"); done
  cells+=("($(geomean "${column[@]}"))")
done
row "geo. mean" "${cells[@]}"

echo
echo "== targets"
printf '%-12s %-19s %-19s %-20s %-18s\n' kernel "lua/snapc0 (>=2.5)" "joff/snapc0 (>1)" "snapc2o3/gcc2 (<=1.3)" "snapc2/snapc2o3"
lua_column=()
o3_column=()
for k in "${kernels[@]}"; do
  s0=$(median_of "$k" snapc0)
  s3=$(median_of "$k" snapc2o3)
  rl=$(ratio "$(median_of "$k" lua)" "$s0")
  rj=$(ratio "$(median_of "$k" joff)" "$s0")
  ro=${ratios[$k,snapc2o3]}
  rd=$(ratio "$(median_of "$k" snapc2)" "$s3")
  lua_column+=("$rl")
  o3_column+=("$ro")
  printf '%-12s %-19s %-19s %-20s %-18s\n' "$(name_of "$k")" "$rl $(verdict "$rl" '>=' 2.5)" \
    "$rj $(awk -v v="$rj" 'BEGIN { if (v != "n/a") print (v > 1 ? "ok" : "MISSED") }')" \
    "$ro $(verdict "$ro" '<=' 1.3)" "$rd"
done
geo_lua=$(geomean "${lua_column[@]}")
geo_o3=$(geomean "${o3_column[@]}")
echo "lua/snapc0, geometric mean (>=3): $geo_lua $(verdict "$geo_lua" '>=' 3)"
echo "snapc2o3/gcc2, geometric mean (<=1.1): $geo_o3 $(verdict "$geo_o3" '<=' 1.1)"
if [ ${#extra[@]} -gt 0 ]; then
  regvar_ratio=$(ratio "$(median_of loops_regvar snapc2)" "$(median_of loops_regvar gcc2)")
  echo "snapc2/gcc2 on loops_regvar (<=1.5): $regvar_ratio $(verdict "$regvar_ratio" '<=' 1.5)"
fi
su=$(median_of startup snapc)
cu=$(median_of startup c)
su_gap=$(awk -v a="$su" -v b="$cu" 'BEGIN { if (a == "" || b == "") print "n/a"; else printf "%.2f", (a - b) * 1000 }')
echo "start-up of print 1 (within 0.15 ms of C): snapc $(ms "$su") ms, C $(ms "$cu") ms," \
  "difference $su_gap ms $(verdict "$su_gap" '<=' 0.15)"
latency=""
for level in 0 1 2 3; do
  us=$(compile_us "$level")
  latency="$latency optmode $level ${us:-n/a} us $(verdict "${us:-n/a}" '<=' 30),"
done
echo "compile latency of 20 lines (<=30 us), to execBuf:$latency to threaded code ${threaded_us:-n/a} us" \
  "$(verdict "${threaded_us:-n/a}" '<=' 30) (front end alone ${front_us:-n/a} us)"
exit "$wrong"
