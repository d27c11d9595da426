#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: once in a normal
# build, with the Windows build under Wine (label "wine"), and once with
# AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
bash tools/deps.sh windows
jobs=$(nproc)
cmake -S . -B build -G Ninja -DSNAPC_WINE_TESTS=ON >/dev/null
ninja -C build
ctest --test-dir build --output-on-failure -j "$jobs"
cmake -S . -B build-asan -G Ninja -DSNAPC_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
ninja -C build-asan
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan --output-on-failure -j "$jobs"
