#!/usr/bin/env bash
# After the Windows tests: ends the Wine server with its processes, and the X
# server that setup.sh started. Usage: teardown.sh DIR
WINEPREFIX="$(cd "$1" && pwd)/prefix" wineserver -k 2>/dev/null
[ -s "$1/xvfb.pid" ] && kill "$(cat "$1/xvfb.pid")" 2>/dev/null
rm -f "$1/xvfb.pid"
exit 0
