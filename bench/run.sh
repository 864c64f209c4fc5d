#!/usr/bin/env bash
# Whole-program benchmark: for each size, the floor program (the raw read of the four statements
# on one connection), the parallel-read floor (the four statements on four threads, a connection
# each), `krw print --format trace` and `krw print --format text` (both to /dev/null), in turn
# within each round. Prints the processors the programs may use, a Markdown table of medians, the
# ratio of each print to both floors of the same rounds, and the peak resident memory.
#
# Usage: bench/run.sh [--build DIR] [--before DIR] [--data DIR] [--runs N] [SIZE...]
#   --build DIR  the build folder holding krw, krw_bench_gen, krw_bench_floor (default: build)
#   --before DIR another build's krw, run in the same rounds (trace and text), for a table of
#                before and after
#   --data DIR   where the generated databases live (default: $KRW_BENCH_DATA or /tmp/krw-bench);
#                a database missing there is generated once and kept
#   --runs N     runs per program and size (default: 5); the median counts
#   SIZE         units per database (default: 1000 10000 100000)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
data="${KRW_BENCH_DATA:-/tmp/krw-bench}"
runs=5
before=""
sizes=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --before) before=$(cd "$2" && pwd); shift 2 ;;
    --data) data="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *) sizes+=("$1"); shift ;;
  esac
done
[[ ${#sizes[@]} -eq 0 ]] && sizes=(1000 10000 100000)
for tool in krw krw_bench_gen krw_bench_floor; do
  [[ -x "$build/$tool" ]] || { echo "run.sh: $build/$tool is missing; build it first" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "run.sh: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }
mkdir -p "$data"
before_rows=()

year=2024
params=(--param "pDataInicial=01/01/$year" --param "pDataFinal=31/12/$year"
        --param "pListarInfo=0;1;2")

# Runs a command once; prints "SECONDS PEAK_KB", or "fail fail" when it exits non-zero.
measure() {
  local rss_file start end
  rss_file=$(mktemp)
  start=$(date +%s%N)
  if /usr/bin/time -f %M -o "$rss_file" "$@" >/dev/null 2>&1; then
    end=$(date +%s%N)
    echo "$(( (end - start) / 1000000 )) $(tail -n 1 "$rss_file")"
  else
    echo "fail fail"
  fi
  rm -f "$rss_file"
}

median() {
  if printf '%s\n' "$@" | grep -q fail; then echo fail; return; fi
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

seconds() { [[ "$1" == fail ]] && echo "n/a" || awk -v ms="$1" 'BEGIN { printf "%.2f", ms / 1000 }'; }
ratio() { [[ "$1" == fail || "$2" == fail ]] && echo "n/a" || awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
megabytes() { [[ "$1" == fail ]] && echo "n/a" || awk -v kb="$1" 'BEGIN { printf "%.0f", kb / 1024 }'; }

cpu=$(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2 | sed 's/^ *//' || true)
echo "Machine: ${cpu:-unknown CPU}, $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo) RAM, $(uname -sr)"
echo "SQLite $(sqlite3 --version 2>/dev/null | cut -d' ' -f1), $(${CXX:-c++} --version | head -n 1), build type $(grep -m1 CMAKE_BUILD_TYPE: "$build/CMakeCache.txt" | cut -d= -f2)"
echo "Processors usable here: $(nproc) (of $(nproc --all)); the print reads in parallel from 3 on."
echo "Each cell: median of $runs runs; the four programs run in turn within each run; databases cached by the OS."
echo
echo "| units | detail rows | floor s | parallel floor s | trace s | trace/floor | trace/parallel floor | text s | text/floor | text/parallel floor | trace MB | text MB |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"

for units in "${sizes[@]}"; do
  db="$data/units_$units.db"
  if [[ ! -f "$db" ]]; then
    "$build/krw_bench_gen" --units "$units" --out "$db" --year "$year" >&2
  fi
  rows=$((units * 48))
  floor_t=(); pfloor_t=(); trace_t=(); trace_m=(); text_t=(); text_m=()
  btrace_t=(); btrace_m=(); btext_t=()
  # One warm-up pass so that every program finds the database in the page cache.
  "$build/krw_bench_floor" "$db" --year "$year" >/dev/null
  for ((r = 0; r < runs; ++r)); do
    read -r t m < <(measure "$build/krw_bench_floor" "$db" --year "$year")
    floor_t+=("$t")
    read -r t m < <(measure "$build/krw_bench_floor" "$db" --year "$year" --parallel)
    pfloor_t+=("$t")
    read -r t m < <(measure "$build/krw" print --db "sqlite:$db" --format trace --output /dev/null "${params[@]}")
    trace_t+=("$t"); trace_m+=("$m")
    read -r t m < <(measure "$build/krw" print --db "sqlite:$db" --format text --output /dev/null "${params[@]}")
    text_t+=("$t"); text_m+=("$m")
    if [[ -n "$before" ]]; then
      read -r t m < <(measure "$before/krw" print --db "sqlite:$db" --format trace --output /dev/null "${params[@]}")
      btrace_t+=("$t"); btrace_m+=("$m")
      read -r t m < <(measure "$before/krw" print --db "sqlite:$db" --format text --output /dev/null "${params[@]}")
      btext_t+=("$t")
    fi
  done
  ft=$(median "${floor_t[@]}"); pt=$(median "${pfloor_t[@]}")
  tt=$(median "${trace_t[@]}"); tm=$(median "${trace_m[@]}")
  xt=$(median "${text_t[@]}"); xm=$(median "${text_m[@]}")
  if [[ -n "$before" ]]; then
    bt=$(median "${btrace_t[@]}"); bm=$(median "${btrace_m[@]}"); bx=$(median "${btext_t[@]}")
    before_rows+=("| $units | $(seconds "$bt") | $(ratio "$bt" "$ft") | $(seconds "$bx") | $(megabytes "$bm") | $(seconds "$tt") | $(ratio "$tt" "$ft") | $(seconds "$xt") | $(megabytes "$tm") |")
  fi
  echo "| $units | $rows | $(seconds "$ft") | $(seconds "$pt") | $(seconds "$tt") | $(ratio "$tt" "$ft") | $(ratio "$tt" "$pt") | $(seconds "$xt") | $(ratio "$xt" "$ft") | $(ratio "$xt" "$pt") | $(megabytes "$tm") | $(megabytes "$xm") |"
done
if [[ -n "$before" ]]; then
  echo
  echo "Before ($before) and after ($build), in the same rounds:"
  echo
  echo "| units | before: trace s | trace/floor | text s | trace MB | after: trace s | trace/floor | text s | trace MB |"
  echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  printf '%s\n' "${before_rows[@]}"
fi
