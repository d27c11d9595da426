#!/usr/bin/env bash
# Times snapc on the kernels of this folder, side by side with their twins:
# codemode 0 against lua5.4; codemode 2 against tcc -run and gcc -O2; also the
# start-up of an empty text against a trivial C program's, and the compile
# latency of a 20-line text (compile_bench). Prints a table of the ratios.
# Installs tcc, lua5.4, hyperfine and Google Benchmark from Debian's packages
# when missing and builds snapc in release mode in build-bench (or in
# $BENCH_BUILD_DIR).
# Usage: bench/run.sh [RUNS]   (hyperfine runs per command, default 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench=$root/bench
build=${BENCH_BUILD_DIR:-$root/build-bench}
runs=${1:-5}

missing=()
command -v tcc >/dev/null 2>&1 || missing+=(tcc)
command -v lua5.4 >/dev/null 2>&1 || missing+=(lua5.4)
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
kernels=(sieve loops mandel collatz)
printf 'int main(void) { return 0; }\n' >"$work/empty.c"
gcc -O2 -o "$work/empty" "$work/empty.c"
for k in "${kernels[@]}" loops_regvar; do gcc -O2 -o "$work/$k" "$bench/$k.c"; done

# The command line of one runner on one kernel.
command_for() {
  case $2 in
    snapc0) echo "'$snapc' '-cmd:codemode 0;' '$bench/$1.c'" ;;
    snapc2) echo "'$snapc' '$bench/$1.c'" ;;
    lua) echo "lua5.4 '$bench/$1.lua'" ;;
    tcc) echo "tcc -run '$bench/$1.c'" ;;
    gcc) echo "'$work/$1'" ;;
  esac
}

# Median seconds of a runner in a kernel's timing, or nothing when it was not
# timed. The median, not the mean: on a shared machine one slow run would
# otherwise move a ratio.
median_of() {
  [ -f "$work/$1.csv" ] && awk -F, -v n="$2" '$1 == n { print $4 }' "$work/$1.csv"
}

wrong=0
for k in "${kernels[@]}" loops_regvar; do
  if [ "$k" = loops_regvar ]; then runners=(snapc2 tcc gcc); else runners=(snapc0 lua snapc2 tcc gcc); fi
  expected=$("$work/$k")
  args=()
  for r in "${runners[@]}"; do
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
  echo "== $k (output $expected)"
  hyperfine -N --warmup 1 --runs "$runs" --export-csv "$work/$k.csv" "${args[@]}"
done

echo
echo "== start-up"
hyperfine -N --warmup 5 --runs 100 --export-csv "$work/startup.csv" \
  -n snapc "'$snapc' -cmd:" -n c "'$work/empty'"

echo
echo "== compile latency"
"$build/bench/compile_bench" --benchmark_format=csv >"$work/compile.csv" 2>/dev/null || true
grep '^"BM_' "$work/compile.csv" | awk -F, '$9 != "" { print "compile_bench: " $1 " skipped: " $10 }'
compile_us=$(awk -F, '$1 == "\"BM_CompileToExecBuf\"" && $9 == "" { print $3 }' "$work/compile.csv")
front_us=$(awk -F, '$1 == "\"BM_FrontEnd\"" && $9 == "" { print $3 }' "$work/compile.csv")

# ratio A B: A / B with two decimals, or n/a.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) print "n/a"; else printf "%.2f", a / b }'; }
# verdict VALUE OP LIMIT: ok or MISSED (nothing when the value is n/a).
verdict() {
  [ "$1" = n/a ] && return
  awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN { ok = op == ">=" ? v >= l : v <= l; print ok ? "ok" : "MISSED" }'
}
ms() { awk -v s="$1" 'BEGIN { if (s == "") print "n/a"; else printf "%.1f", s * 1000 }'; }

echo
echo "== summary (median times in ms; ratios with their targets)"
printf '%-13s %8s %8s %8s %8s %8s  %-17s %-17s %s\n' kernel snapc0 lua snapc2 tcc gcc \
  "lua/snapc0 (>=2)" "snapc2/tcc (<=1)" "snapc2/gcc"
logsum=0
logcount=0
for k in "${kernels[@]}" loops_regvar; do
  s0=$(median_of "$k" snapc0)
  lu=$(median_of "$k" lua)
  s2=$(median_of "$k" snapc2)
  tc=$(median_of "$k" tcc)
  gc=$(median_of "$k" gcc)
  rl=$(ratio "$lu" "$s0")
  rt=$(ratio "$s2" "$tc")
  rg=$(ratio "$s2" "$gc")
  printf '%-13s %8s %8s %8s %8s %8s  %-17s %-17s %s\n' "$k" "$(ms "$s0")" "$(ms "$lu")" "$(ms "$s2")" \
    "$(ms "$tc")" "$(ms "$gc")" "$rl $(verdict "$rl" '>=' 2)" "$rt $(verdict "$rt" '<=' 1)" "$rg"
  if [ "$k" = loops_regvar ]; then
    regvar_ratio=$rg
  elif [ "$rg" != n/a ]; then
    logsum=$(awk -v s="$logsum" -v r="$rg" 'BEGIN { print s + log(r) }')
    logcount=$((logcount + 1))
  fi
done
if [ "$logcount" -eq ${#kernels[@]} ]; then
  geo=$(awk -v s="$logsum" -v n="$logcount" 'BEGIN { printf "%.2f", exp(s / n) }')
else
  geo=n/a
fi
echo "snapc2/gcc, geometric mean of ${kernels[*]} (<=2): $geo $(verdict "$geo" '<=' 2)"
echo "snapc2/gcc on loops_regvar (<=1.5): $regvar_ratio $(verdict "$regvar_ratio" '<=' 1.5)"
su=$(median_of startup snapc)
cu=$(median_of startup c)
echo "start-up: snapc $(ms "$su") ms, C $(ms "$cu") ms, ratio $(ratio "$su" "$cu")"
echo "compile latency, 20 lines to execBuf (<50 us): ${compile_us:-n/a} us" \
  "$(verdict "${compile_us:-n/a}" '<=' 50) (front end alone ${front_us:-n/a} us)"
exit "$wrong"
