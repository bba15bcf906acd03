#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $1, with further CMake options after it);
# JOBS sets the number of parallel jobs (default: one per core).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
shift || true
cmake -S "$top" -B "$top/$dir" -G Ninja "$@" >/dev/null
cmake --build "$top/$dir" -j "${JOBS:-$(nproc)}"
