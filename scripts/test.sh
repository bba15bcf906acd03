#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once as built, once under AddressSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
./scripts/deps.sh
./scripts/build.sh build
(cd build && ctest --output-on-failure -j "$(nproc)" --timeout 600)
./scripts/build.sh build-asan -DVORN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DVORN_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 ctest --output-on-failure -j "$(nproc)" --timeout 600)
