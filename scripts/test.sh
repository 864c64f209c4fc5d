#!/usr/bin/env bash
# Builds everything with warnings as errors, once plainly and once with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test suite on both builds, against SQLite files and a
# private PostgreSQL server on loopback; then runs the fuzz targets briefly (clang), and the
# Windows build under Wine. KRW_JOBS sets the parallel jobs (default: the cores).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --test

# KRW_JOBS, else one job per core this process may run on (nproc follows taskset).
jobs=${KRW_JOBS:-$(nproc)}
cmake -S . -B build -DKRW_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
cmake -S . -B build-sanitize -DKRW_WERROR=ON -DKRW_SANITIZE=ON -DKRW_BUILD_BENCH=OFF \
      -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-sanitize -j"$jobs"

# Both builds' suites run; a failure in either fails the whole.
run_tests() {
  local status=0
  ctest --test-dir build --output-on-failure -j"$jobs" || status=1
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
    ctest --test-dir build-sanitize --output-on-failure -j"$jobs" || status=1
  return "$status"
}

if [[ -x scripts/with-postgres.sh ]]; then
  export -f run_tests
  export jobs
  scripts/with-postgres.sh bash -c run_tests
else
  run_tests
fi

# The fuzz targets, a few thousand inputs each over the seed corpus (scripts/fuzz.sh runs them long).
scripts/fuzz.sh --runs 4000

# The suites that start threads, built with ThreadSanitizer.
scripts/tsan.sh

# The Windows x86-64 build under Wine: krw.exe's prints byte for byte against this build's, and
# the suites built for Windows.
scripts/test-windows.sh
