#!/usr/bin/env bash
# Cross-builds the Windows snapc.exe into build-win/, installing the mingw-w64
# compiler first when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh windows-build
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build-win snapc
