#!/usr/bin/env bash
# Checks that every C and C++ source of the tree is laid out as .clang-format says: prints where a
# file differs and exits 1. With --fix it formats the files in place instead.
# Usage: check_format.sh [--fix] [SOURCE_DIR]
set -euo pipefail
fix=0
if [[ ${1:-} == --fix ]]; then
  fix=1
  shift
fi
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$top"
mapfile -t files < <(find base core prng engines toolkit ssf tool tests bench -type f \
  \( -name '*.cc' -o -name '*.h' -o -name '*.c' \) | sort)
if ((fix)); then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run --Werror "${files[@]}"
fi
