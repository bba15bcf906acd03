#!/usr/bin/env bash
# Line coverage of the project's code (core, prng, engines, toolkit, ssf) reached by the corpora
# that scripts/fuzz.sh grew: builds the harnesses with clang's source-based coverage into
# build-cov/, replays build-fuzz/corpus/<name> through each (with the fixtures it was grown with),
# and prints each harness's coverage and that of all of them together. FILES, a regular expression
# of source paths (for example '^(ssf/cades|ssf/tokens|engines/pkcs11)/'), adds the lines of each
# file it matches that all the corpora together reached.
#   [FILES=REGEX] scripts/fuzz_coverage.sh [HARNESS...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-cov
corpora=$top/build-fuzz/corpus
flags="-fprofile-instr-generate -fcoverage-mapping"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DVORN_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate" >/dev/null

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for d in "$corpora"/*/; do harnesses+=("$(basename "$d")"); done
fi
targets=()
for name in "${harnesses[@]}"; do targets+=("fuzz_$name"); done
cmake --build "$build" -j "${JOBS:-2}" --target "${targets[@]}"

profiles=$build/profiles
rm -rf "$profiles"
mkdir -p "$profiles"
llvm_cov=$(command -v llvm-cov-14 || command -v llvm-cov)
llvm_profdata=$(command -v llvm-profdata-14 || command -v llvm-profdata)
project='^(core|prng|engines|toolkit|ssf)/'
objects=()
summary() { "$llvm_cov" report "$@" 2>/dev/null | awk -v p="$project" '$1 ~ p {l += $8; m += $9}
  END {printf "%d of %d lines (%.1f%%)\n", l - m, l, l ? 100 * (l - m) / l : 0}'; }
for name in "${harnesses[@]}"; do
  fixtures=$(cat "$corpora/$name.fixtures" 2>/dev/null || true)
  LLVM_PROFILE_FILE=$profiles/$name.profraw VORN_FUZZ_FIXTURES=${fixtures:-$build/tests/fuzz/seeds/fixtures} \
    "$build/tests/fuzz/fuzz_$name" "$corpora/$name" >/dev/null 2>&1 || true
  "$llvm_profdata" merge -o "$profiles/$name.profdata" "$profiles/$name.profraw"
  echo "$name: $(summary "$build/tests/fuzz/fuzz_$name" -instr-profile="$profiles/$name.profdata")"
  objects+=(-object "$build/tests/fuzz/fuzz_$name")
done
"$llvm_profdata" merge -o "$profiles/all.profdata" "$profiles"/*.profraw
echo "all: $(summary "${objects[@]:1}" -instr-profile="$profiles/all.profdata")"
if [ -n "${FILES:-}" ]; then
  "$llvm_cov" report "${objects[@]:1}" -instr-profile="$profiles/all.profdata" 2>/dev/null |
    awk -v p="$FILES" '$1 ~ p {printf "%-36s %5d of %5d lines (%5.1f%%)\n", $1, $8 - $9, $8,
      $8 ? 100 * ($8 - $9) / $8 : 0}'
fi
