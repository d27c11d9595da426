#!/usr/bin/env bash
# Makes a program of a snapc listing: assembles it with nasm (elf32 for a
# "BITS 32" listing, else elf64) and links it with the built-ins of
# runtime.c (gcc -m32 for 32-bit code). With --window-builtins it prints the
# routines that runtime.c does not provide (the window's), one a line.
#   link_listing.sh LISTING.asm PROGRAM [OPTMODE]
#   link_listing.sh --window-builtins
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = --window-builtins ]; then
  printf 'sub_%s\n' aGetPix aInkey aSetPix0 aFilRct0 aFilOvl0 aDrwStr0 gprDec OpnWin aWait bitblt
  exit 0
fi
listing=$1
program=$2
optmode=${3:-0}
if head -n 1 "$listing" | grep -q '^BITS 32'; then
  format=elf32
  bits=-m32
else
  format=elf64
  bits=-m64
fi
nasm -f "$format" -o "$program.o" "$listing"
# -no-pie: the code loads string and table addresses as absolute constants.
gcc "$bits" -no-pie -z noexecstack -std=gnu11 -O1 -DOPTMODE="$optmode" -o "$program" "$here/runtime.c" "$program.o" -lm
rm -f "$program.o"
