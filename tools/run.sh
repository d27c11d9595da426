#!/usr/bin/env bash
# Installs what is missing, builds snapc and starts it (the console, or the given file and options).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build -G Ninja >/dev/null
ninja -C build snapc >/dev/null
exec ./build/snapc "$@"
