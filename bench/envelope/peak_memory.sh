#!/bin/sh
# Peak memory of the large-document operations: signprobe runs SsfSign, SsfVerify, SsfEnvelope,
# SsfDevelope, SsfDigest and SsfEncode (PKCS7 and BASE64) on one document, and /usr/bin/time -v
# gives each run's maximum resident set size. The recipient and signer is the signing tests'
# GOST R 34.10-2012 256-bit key (the build makes it). Not run by the tests; repeat it by hand:
#
#   bench/envelope/peak_memory.sh [BUILD_DIR [MEGABYTES [SCRATCH_DIR]]]
#
# BUILD_DIR defaults to build, MEGABYTES to 200; SCRATCH_DIR (a new temporary directory by
# default) holds the document, the configuration and every output, and is removed afterwards
# unless it was given. Every figure counts signprobe's own buffers too: the file it reads, the
# encoded input it hands over and the result it receives.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-build}" && pwd)
megabytes=${2:-200}
if [ -n "${3:-}" ]; then
  scratch=$3
  mkdir -p "$scratch"
  keep=1
else
  scratch=$(mktemp -d /tmp/vorn-peak-memory-XXXXXX)
  keep=0
fi
scratch=$(cd "$scratch" && pwd)
[ "$keep" = 1 ] || trap 'rm -rf "$scratch"' EXIT

fixtures=$build/tests/sign/fixtures
probe=$build/signprobe
library=$build/libvornssf.so
for f in "$fixtures/gost256.pem" "$fixtures/gost_ca.pem" "$fixtures/gost256.key" "$fixtures/gost256.sha1" "$probe" \
  "$library" /usr/bin/time; do
  [ -e "$f" ] || { echo "missing: $f (build the tree first)" >&2; exit 1; }
done

mkdir -p "$scratch/pab"
cp "$fixtures/gost256.pem" "$fixtures/gost_ca.pem" "$scratch/pab/"
printf '[common]\nlog_dir = %s\nwrite_log = no\n' "$scratch" > "$scratch/vorn-ssf-server.cfg"
DIR_LIBRARY=$scratch
export DIR_LIBRARY
id=$(tr -d '\r\n' < "$fixtures/gost256.sha1")
profile="certfile=$fixtures/gost256.pem,keyfile=$fixtures/gost256.key"
doc=$scratch/doc.bin
head -c "${megabytes}M" /dev/urandom > "$doc"

# Runs one signprobe operation under /usr/bin/time and prints its name and peak in MiB.
measure() {
  name=$1
  shift
  if ! /usr/bin/time -v -o "$scratch/time.txt" "$probe" -library "$library" "$@" \
    > "$scratch/probe.txt" 2>&1; then
    echo "$name failed:" >&2
    cat "$scratch/probe.txt" >&2
    exit 1
  fi
  kb=$(sed -n 's/.*Maximum resident set size (kbytes): *//p' "$scratch/time.txt")
  echo "$name $((kb / 1024))" >> "$scratch/peaks.txt"
}

rm -f "$scratch/peaks.txt"
measure SsfSign -sign -id "$id" -profile "$profile" -password x -in_file "$doc" \
  -out_file "$scratch/doc.p7s"
measure SsfVerify -verify -pab "$scratch/pab" -password x -in_file "$scratch/doc.p7s" \
  -out_file "$scratch/doc.verified"
measure SsfEnvelope -encrypt -id "$id" -pab "$scratch/pab" -password x -in_file "$doc" \
  -out_file "$scratch/doc.p7e"
measure SsfDevelope -decrypt -id "$id" -profile "$profile" -password x \
  -in_file "$scratch/doc.p7e" -out_file "$scratch/doc.opened"
measure SsfDigest -digest -hash_alg GOST-R-34.11-12-256 -in_file "$doc" \
  -out_file "$scratch/doc.p7d"
measure SsfEncode/PKCS7 -encode -format PKCS7 -in_file "$doc" -out_file "$scratch/doc.p7"
measure SsfEncode/BASE64 -encode -format BASE64 -in_file "$doc" -out_file "$scratch/doc.b64"
for f in doc.verified doc.opened; do
  cmp -s "$doc" "$scratch/$f" || { echo "$f differs from the document" >&2; exit 1; }
done

echo "peak memory through signprobe, $megabytes MiB document ($build):"
awk '{ peak[$1] = $2; order[NR] = $1 }
  END {
    for (i = 1; i <= NR; ++i) {
      n = order[i]
      ref = (n == "SsfDevelope") ? "SsfVerify" : "SsfSign"
      if (n == "SsfSign" || n == "SsfVerify")
        printf "  %-18s %6d MiB\n", n, peak[n]
      else
        printf "  %-18s %6d MiB  %.2fx %s\n", n, peak[n], peak[n] / peak[ref], ref
    }
  }' "$scratch/peaks.txt"
