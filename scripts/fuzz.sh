#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (build-fuzz/, everything instrumented
# with AddressSanitizer and UndefinedBehaviorSanitizer) and runs each one.
# Usage: scripts/fuzz.sh [--runs N | --seconds S] [TARGET...]
#   --runs N     each target runs N inputs (scripts/test.sh uses a few thousand)
#   --seconds S  each target runs for S seconds (default 600: the long run)
# The inputs that found new paths are kept in build-fuzz/corpus/TARGET, beside the seed corpus
# in tests/fuzz/corpus/TARGET. A crash, a sanitizer report or a failed check stops the run with
# exit 1; the input is written to build-fuzz/ (crash-..., leak-..., timeout-...).
set -euo pipefail
cd "$(dirname "$0")/.."

limit=(-max_total_time=600)
targets=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) limit=(-runs="$2"); shift 2 ;;
    --seconds) limit=(-max_total_time="$2"); shift 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[[ ${#targets[@]} -eq 0 ]] && targets=(filter_interval date_time definition efd_reader true_type)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKRW_FUZZ=ON -DKRW_BUILD_TESTS=OFF \
  -DKRW_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null

for target in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$target
  mkdir -p "$corpus"
  echo "fuzz: $target" >&2
  # Crash inputs go to build-fuzz/, never into the source tree.
  (cd build-fuzz && ./fuzz_"$target" "${limit[@]}" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
     -print_final_stats=1 "corpus/$target" "../tests/fuzz/corpus/$target" 2>"fuzz_$target.log") || {
    tail -n 40 "build-fuzz/fuzz_$target.log" >&2
    echo "fuzz: $target found a fault (build-fuzz/fuzz_$target.log)" >&2
    exit 1
  }
  runs=$(grep -ao 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/fuzz_$target.log" | grep -o '[0-9]*$')
  echo "fuzz: $target: ${runs:-?} runs, no finding" >&2
done
