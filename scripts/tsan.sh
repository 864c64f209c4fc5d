#!/usr/bin/env bash
# Builds the suites whose code starts threads (the worker pool itself, page workers, parallel
# reads, the split's prints, prints at once, the PDF's and the workbook's compressors) with
# ThreadSanitizer, in build-tsan/, and runs them, on SQLite and on a private PostgreSQL server
# when scripts/with-postgres.sh can start one. A data race, a lock-order inversion or a failed test
# fails the run. KRW_JOBS sets the parallel jobs (default: the cores).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${KRW_JOBS:-$(nproc)}
suites=(threads_test page_workers_test parallel_reads_test split_test concurrent_prints_test pdf_test
        xlsx_test)
cmake -S . -B build-tsan -DKRW_WERROR=ON -DKRW_TSAN=ON -DKRW_BUILD_BENCH=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-tsan -j"$jobs" --target krw "${suites[@]}" >/dev/null

run_suites() {
  local status=0
  for suite in "${suites[@]}"; do
    echo "tsan: $suite" >&2
    # The programs the suites start (krw) are built with ThreadSanitizer too and inherit this.
    TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
      "build-tsan/$suite" --gtest_brief=1 || status=1
  done
  return "$status"
}

if [[ -x scripts/with-postgres.sh ]]; then
  export -f run_suites
  export suites_list="${suites[*]}"
  scripts/with-postgres.sh bash -c 'suites=($suites_list); run_suites'
else
  run_suites
fi
