#!/usr/bin/env bash
# Builds every corpus program as C through twin.h and checks that it prints
# exactly its .out (reading its .in when there is one), so that the expected
# outputs stay those of an independent compiler. Signed arithmetic wraps
# (-fwrapv) as in snapc; format mismatches and overflowing constant
# expressions (32-bit in C, 64-bit in snapc) are errors.
set -u
dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc=${CC:-gcc}
flags=(-std=gnu11 -O1 -fwrapv -Wall -Wno-parentheses -Wno-unused-label
       -Werror=format -Werror=overflow -Werror=int-conversion -Werror=implicit-function-declaration
       -Werror=shift-count-overflow -Werror=shift-count-negative -Werror=sequence-point)
passed=0
failed=0
fail() {
  echo "FAIL $1: $2"
  failed=$((failed + 1))
}
for src in "$dir"/*.c; do
  name=$(basename "$src" .c)
  if [ ! -f "$dir/$name.out" ]; then
    fail "$name" "no $name.out"
    continue
  fi
  if [ "$(head -n 1 "$src")" != '#include "twin.h"' ]; then
    fail "$name" 'the first line must be #include "twin.h"'
    continue
  fi
  if ! "$cc" "${flags[@]}" -o "$work/$name" "$src" -lm 2>"$work/$name.log"; then
    fail "$name" "does not build as C"
    cat "$work/$name.log"
    continue
  fi
  input=/dev/null
  [ -f "$dir/$name.in" ] && input="$dir/$name.in"
  if ! timeout 10 "$work/$name" <"$input" >"$work/$name.actual"; then
    fail "$name" "the C build did not exit cleanly"
    continue
  fi
  if ! cmp -s "$work/$name.actual" "$dir/$name.out"; then
    fail "$name" "output differs from $name.out"
    diff "$dir/$name.out" "$work/$name.actual" | head -n 20
    continue
  fi
  passed=$((passed + 1))
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
