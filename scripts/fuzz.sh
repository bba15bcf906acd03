#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz with clang (ASan and UBSan, into build-fuzz/) and
# runs every harness, or the ones named, for SECONDS each (default 600), PARALLEL at a time
# (default 3). Each harness grows its corpus in build-fuzz/corpus/<name>, emptied at each run (the
# seeds' keys change whenever the seed script runs), starting from the seeds and the kept
# reproducers; what crashes, leaks or times out goes to build-fuzz/findings/<name>/.
# Keep a reproducer by copying it into tests/fuzz/regressions/<name>/ once it is fixed.
#   scripts/fuzz.sh [SECONDS] [HARNESS...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true
parallel=${PARALLEL:-3}
build=$top/build-fuzz

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DVORN_FUZZ=ON -DVORN_SANITIZE=ON \
  -DVORN_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${JOBS:-$parallel}" --target fuzzers

# The run works on its own copy of the seeds and fixtures, so that a rebuild meanwhile (which
# makes new keys) does not change them under the running harnesses.
run_dir=$build/run/$$
mkdir -p "$build/run"
cp -r "$build/tests/fuzz/seeds" "$run_dir"
export VORN_FUZZ_FIXTURES=$run_dir/fixtures

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for f in "$top"/tests/fuzz/*_fuzz.cc; do
    n=$(basename "$f" _fuzz.cc)
    harnesses+=("$n")
  done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run() {
  local name=$1
  local corpus=$build/corpus/$name findings=$build/findings/$name
  rm -rf "$corpus"
  mkdir -p "$corpus" "$findings"
  # The fixtures the corpus was grown with (scripts/fuzz_coverage.sh replays it with them).
  echo "$VORN_FUZZ_FIXTURES" > "$corpus.fixtures"
  # Further libFuzzer flags of the harness (tests/fuzz/<name>.flags, one line), such as
  # -close_fd_mask=3 for one whose target writes to standard output and error.
  local flags=()
  [ -f "$top/tests/fuzz/$name.flags" ] && read -ra flags < "$top/tests/fuzz/$name.flags"
  local seeds=("$run_dir/$name")
  [ -d "$top/tests/fuzz/regressions/$name" ] && seeds+=("$top/tests/fuzz/regressions/$name")
  # A few runs per harness after a finding, so one crash does not end the whole time.
  local deadline=$((SECONDS + seconds))
  while [ $SECONDS -lt $deadline ]; do
    "$build/tests/fuzz/fuzz_$name" "$corpus" "${seeds[@]}" -max_total_time=$((deadline - SECONDS)) \
      -timeout=60 -rss_limit_mb=4096 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="$findings/" "${flags[@]}" >>"$build/findings/$name.log" 2>&1 || true
  done
  echo "$name: $(grep -c . <(ls "$findings")) findings; $(grep -E 'stat::number_of_executed_units' \
    "$build/findings/$name.log" | awk '{s += $2} END {print s + 0}') executions; last: \
$(grep -E '^#[0-9]+.*cov:' "$build/findings/$name.log" | tail -1)"
}

running=0
for name in "${harnesses[@]}"; do
  run "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true
