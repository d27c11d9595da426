#!/usr/bin/env bash
# Runs the fuzz target for a while over the seed programs and what it finds.
#   run.sh FUZZER WORKDIR SECONDS [libFuzzer options...]
# New inputs go to WORKDIR/corpus (kept between runs), findings to WORKDIR/found.
set -euo pipefail
fuzzer=$1
work=$2
seconds=$3
shift 3
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$work/corpus" "$work/seeds" "$work/found"
cp "$root"/tests/programs/*.c "$root"/examples/*.c "$work/seeds/"
# Program output is sent to /dev/null by the target; close_fd_mask=2 hides the
# run-time error lines, while the fuzzer's and the sanitizers' reports still show.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
exec "$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=30 -close_fd_mask=2 \
  -artifact_prefix="$work/found/" "$@" "$work/corpus" "$work/seeds"
