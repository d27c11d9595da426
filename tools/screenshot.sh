#!/usr/bin/env bash
# Runs an example with an offscreen window and writes the picture it drew:
#   bash tools/screenshot.sh [examples/mandel.c] [docs/screenshot.png]
# No display is needed: the window's pixels go to the PNG file (-shot) once the
# program has ended (aWait(-1) ends it at once when the window is offscreen).
# SNAPC names the binary to use; without it the script builds build/snapc first.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${SNAPC:-}" ]; then
  cmake -S . -B build -G Ninja >/dev/null
  ninja -C build snapc >/dev/null
  SNAPC=build/snapc
fi
example=${1:-examples/mandel.c}
out=${2:-docs/screenshot.png}
SNAPC_WINDOW=offscreen "$SNAPC" -shot "$out" "$example" >/dev/null
echo "wrote $out"
