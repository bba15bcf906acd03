#!/usr/bin/env bash
# Builds the provider and shows, through a small host that loads it by path, its version text
# and the properties it answers.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
./scripts/deps.sh
./scripts/build.sh build
echo "== provider: build/libvornssf.so"
./build/ssf_host "$top/build/libvornssf.so"
