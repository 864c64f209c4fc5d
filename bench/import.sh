#!/usr/bin/env bash
# Import benchmark: for each size, twelve monthly EFD-Contribuições returns written by
# krw_efd_gen (one company, 2 establishments, 5 developments each, SIZE/10 units per development),
# imported by `krw import` into a new SQLite file, side by side with krw_bench_import_floor, which
# inserts the same rows without reading a file. Prints a Markdown table of medians, the ratio of
# the import to the floor of the same runs, and the peak resident memory; then checks that the
# import and the floor wrote the same rows.
#
# Usage: bench/import.sh [--build DIR] [--data DIR] [--runs N] [SIZE...]
#   --build DIR  the build folder holding krw, krw_efd_gen, krw_bench_import_floor (default: build)
#   --data DIR   where the generated returns live (default: $KRW_BENCH_DATA or /tmp/krw-bench);
#                a folder missing there is generated once and kept
#   --runs N     runs per program and size (default: 5); the median counts
#   SIZE         units per return, a multiple of 10 (default: 10000)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
data="${KRW_BENCH_DATA:-/tmp/krw-bench}"
runs=5
sizes=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --data) data="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    -*) echo "import.sh: unknown option $1" >&2; exit 2 ;;
    *) sizes+=("$1"); shift ;;
  esac
done
[[ ${#sizes[@]} -eq 0 ]] && sizes=(10000)
for tool in krw krw_efd_gen krw_bench_import_floor; do
  [[ -x "$build/$tool" ]] || { echo "import.sh: $build/$tool is missing; build it first" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "import.sh: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }
mkdir -p "$data"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

year=2024

# Runs a command once; prints "MILLISECONDS PEAK_KB", or "fail fail" when it exits non-zero. The
# command's stdout is kept in $work/out.
measure() {
  local start end
  start=$(date +%s%N)
  if /usr/bin/time -v -o "$work/time" "$@" >"$work/out" 2>"$work/err"; then
    end=$(date +%s%N)
    echo "$(( (end - start) / 1000000 )) $(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time")"
  else
    echo "fail fail"
  fi
}

median() {
  if printf '%s\n' "$@" | grep -q fail; then echo fail; return; fi
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

seconds() { [[ "$1" == fail ]] && echo "n/a" || awk -v ms="$1" 'BEGIN { printf "%.2f", ms / 1000 }'; }
ratio() { [[ "$1" == fail || "$2" == fail ]] && echo "n/a" || awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
megabytes() { [[ "$1" == fail ]] && echo "n/a" || awk -v kb="$1" 'BEGIN { printf "%.0f", kb / 1024 }'; }

# The tables the import writes, every row in a fixed order, values quoted with their types.
dump() {
  local table
  for table in EMPRESA ESTABELECIMENTO EFDUNIDIMOBILIARIA EFDIMPORTUNIDADE EFDUNIDIMOBVENDIDA \
               EFDUNIDIMOBCUSTOINC EFDUNIDIMOBCUSTOORC; do
    echo "$table"
    sqlite3 -cmd ".mode quote" "$1" "SELECT * FROM $table" | LC_ALL=C sort
  done
}

cpu=$(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2 | sed 's/^ *//' || true)
echo "Machine: ${cpu:-unknown CPU}, $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo) RAM, $(uname -sr)"
echo "SQLite $(sqlite3 --version 2>/dev/null | cut -d' ' -f1), $(${CXX:-c++} --version | head -n 1), build type $(grep -m1 CMAKE_BUILD_TYPE: "$build/CMakeCache.txt" | cut -d= -f2)"
echo "Each cell: median of $runs runs; the two programs run in turn within each run; files cached by the OS."
echo
echo "| units | files | F records | MB of files | floor s | import s | import/floor | floor MB | import MB |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|"

checks=()
for units in "${sizes[@]}"; do
  (( units % 10 == 0 )) || { echo "import.sh: $units is not a multiple of 10" >&2; exit 2; }
  gen=(--companies 1 --establishments 2 --developments 5 --units $((units / 10)) --year "$year"
       --months 12 --seed 1)
  dir="$data/efd_$units"
  if [[ ! -f "$dir/files.txt" ]]; then
    rm -rf "$dir"
    "$build/krw_efd_gen" --dir "$dir" "${gen[@]}" >"$work/generated"
    mv "$work/generated" "$dir/files.txt"
  fi
  # The files in the order they were written (company, then month), as the floor takes them.
  mapfile -t files < <(cut -d' ' -f1 "$dir/files.txt")
  records=$(awk '{ for (i = 4; i <= 6; ++i) { split($i, kv, "="); n += kv[2] } } END { print n }' "$dir/files.txt")
  bytes=$(cat "${files[@]}" | wc -c)
  cat "${files[@]}" >/dev/null  # into the page cache
  floor_t=(); floor_m=(); import_t=(); import_m=()
  for ((r = 0; r < runs; ++r)); do
    rm -f "$work/floor.db"
    read -r t m < <(measure "$build/krw_bench_import_floor" --out "$work/floor.db" "${gen[@]}")
    # The floor's own time: its database work, without the generator's.
    [[ "$t" != fail ]] && t=$(sed -n 's/.*insert_ms=\([0-9]*\).*/\1/p' "$work/out")
    floor_t+=("$t"); floor_m+=("$m")
    rm -f "$work/import.db"
    read -r t m < <(measure "$build/krw" import --db "sqlite:$work/import.db" "${files[@]}")
    import_t+=("$t"); import_m+=("$m")
  done
  ft=$(median "${floor_t[@]}"); fm=$(median "${floor_m[@]}")
  it=$(median "${import_t[@]}"); im=$(median "${import_m[@]}")
  echo "| $units | ${#files[@]} | $records | $(megabytes $((bytes / 1024))) | $(seconds "$ft") | $(seconds "$it") | $(ratio "$it" "$ft") | $(megabytes "$fm") | $(megabytes "$im") |"
  if [[ -f "$work/import.db" && -f "$work/floor.db" ]] && cmp -s <(dump "$work/import.db") <(dump "$work/floor.db"); then
    checks+=("$units units: the import and the floor wrote the same rows")
  else
    checks+=("$units units: THE IMPORT AND THE FLOOR WROTE DIFFERENT ROWS")
  fi
done
echo
printf '%s\n' "${checks[@]}"
