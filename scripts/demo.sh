#!/usr/bin/env bash
# Builds the provider and shows, through a small host that loads it by path, its version text
# and the properties it answers, then the start of the trace file it wrote.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
./scripts/deps.sh
./scripts/build.sh build
conf=$(mktemp -d)
trap 'rm -rf "$conf"' EXIT
printf '[common]\nlog_dir = %s\n' "$conf" > "$conf/vorn-ssf-server.cfg"
echo "== provider: build/libvornssf.so (DIR_LIBRARY=$conf)"
DIR_LIBRARY="$conf" ./build/ssf_host "$top/build/libvornssf.so"
echo "== trace file $conf/vorn-ssf-server.log (first lines)"
head -n 12 "$conf/vorn-ssf-server.log"
