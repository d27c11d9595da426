#!/usr/bin/env bash
# Runs an example under a private Xvfb and writes a picture of its window:
#   bash tools/screenshot.sh [examples/mandel.c] [docs/screenshot.png]
# The example's window must be titled after its file name; it is ended with Escape.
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
title=$(basename "$example" .c)
work=$(mktemp -d)
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset >/dev/null 2>&1 &
server=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$work/display")" SDL_VIDEODRIVER=x11
"$SNAPC" "$example" >/dev/null &
program=$!
window=$(timeout 10 xdotool search --sync --name "^$title\$" | head -1)
sleep 1.5
xwd -silent -id "$window" -out "$work/shot.xwd"
python3 tools/xwd_to_png.py "$work/shot.xwd" "$out"
xdotool windowfocus --sync "$window" key Escape
wait $program
echo "wrote $out"
