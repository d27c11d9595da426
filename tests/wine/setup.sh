#!/usr/bin/env bash
# Before the Windows tests: builds snapc.exe, starts the X server of the run,
# makes the Wine prefix once and keeps one Wine server up for all the runs that
# follow (each run would otherwise start and stop its own).
# Usage: setup.sh DIR (the build folder's wine/: prefix/, display, xvfb.pid, run).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
mkdir -p "$1/prefix"
dir="$(cd "$1" && pwd)"  # Wine takes only an absolute prefix
bash "$root/tools/build-windows.sh"
# Wine's desktop process takes the display it first sees for the whole run, so
# every run, the window case's too, uses this one X server. One left by a run
# that was cut short goes first.
old="$(cat "$dir/xvfb.pid" 2>/dev/null || true)"
if [ -n "$old" ] && grep -qs Xvfb "/proc/$old/cmdline"; then kill "$old"; fi
rm -f "$dir/display" "$dir/display.number"
setsid Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset 3>"$dir/display.number" \
  </dev/null >/dev/null 2>&1 &
echo $! >"$dir/xvfb.pid"
for _ in $(seq 100); do [ -s "$dir/display.number" ] && break; sleep 0.1; done
[ -s "$dir/display.number" ] || { echo "Xvfb did not report a display"; exit 1; }
echo ":$(cat "$dir/display.number")" >"$dir/display"
export WINEPREFIX="$dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="  # no runtime installers
DISPLAY="$(cat "$dir/display")"
export DISPLAY
unset WAYLAND_DISPLAY
# The server lives until teardown.sh; it must not hold this test's output open.
# One left by a run that was cut short goes first here too.
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1
# The first run starts Wine's services, which stay and keep what they inherit
# open: a file here, never a pipe that a reader waits on.
[ -f "$WINEPREFIX/system.reg" ] || wine wineboot -i </dev/null >/dev/null 2>&1
out="$dir/smoke.out"
wine "$root/build-win/snapc.exe" "-cmd:x = 6; print x * 7;" </dev/null >"$out" 2>&1
[ "$(cat "$out")" = "42" ] || { echo "snapc.exe under Wine printed: $(cat "$out")"; exit 1; }
