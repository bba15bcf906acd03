#!/usr/bin/env bash
# Installs what is missing, builds, and drives the provider through signprobe: version,
# properties, and a sample document wrapped and digested as PKCS#7.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
./scripts/deps.sh
./scripts/build.sh build
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '[common]\nlog_dir = %s\n' "$work" > "$work/vorn-ssf-server.cfg"
export DIR_LIBRARY="$work"
probe() { echo "\$ signprobe $*"; ./build/signprobe -library "$top/build/libvornssf.so" "$@"; }

probe -version
probe -property FORMATS
probe -property HASHALGS
printf 'Payment order No. 17: 1000.00 RUB\n' > "$work/document.txt"
probe -encode -in_file "$work/document.txt" -out_file "$work/document.p7"
probe -digest -hash_alg SHA1 -in_file "$work/document.txt" -out_file "$work/document.dgst"
echo "== the digestedData as openssl reads it"
openssl asn1parse -inform DER -in "$work/document.dgst" | head -n 12
echo "== trace file $work/vorn-ssf-server.log (first lines)"
head -n 8 "$work/vorn-ssf-server.log"
