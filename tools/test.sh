#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: once in a normal
# build, with the Windows build under Wine (label "wine"), once with
# AddressSanitizer and UBSan, and once with clang, where the fuzz target is
# built too and has a short run. Warnings are errors here.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
bash tools/deps.sh windows
jobs=$(nproc)
cmake -S . -B build -G Ninja -DSNAPC_WINE_TESTS=ON -DSNAPC_WERROR=ON >/dev/null
ninja -C build
ctest --test-dir build --output-on-failure -j "$jobs"
cmake -S . -B build-asan -G Ninja -DSNAPC_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DSNAPC_WERROR=ON >/dev/null
ninja -C build-asan
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan --output-on-failure -j "$jobs"
cmake -S . -B build-clang -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DSNAPC_FUZZ=ON -DSNAPC_WERROR=ON >/dev/null
ninja -C build-clang
ctest --test-dir build-clang --output-on-failure -j "$jobs"
