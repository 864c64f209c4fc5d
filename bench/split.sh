#!/usr/bin/env bash
# The office's month-end: `krw print --split empresa` over many companies, one company at a time
# (--jobs 1) beside the companies in parallel (--jobs N, default: every core), text and PDF, the
# two kinds of run in turn within each round; checks that both give the same files byte for byte.
#
# Usage: bench/split.sh [--build DIR] [--data DIR] [--runs N] [--pdf-runs N] [--jobs N]
#                       [--companies C] [--units-per-company U]   (default 200 companies × 500 units)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
data="${KRW_BENCH_DATA:-/tmp/krw-bench}"
runs=3
pdf_runs=1
jobs=""
companies=200
per_company=500
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --data) data="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --pdf-runs) pdf_runs="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --companies) companies="$2"; shift 2 ;;
    --units-per-company) per_company="$2"; shift 2 ;;
    -h|--help) sed -n '2,7p' "$0"; exit 0 ;;
    *) echo "split.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
for tool in krw krw_bench_gen; do
  [[ -x "$build/$tool" ]] || { echo "split.sh: $build/$tool is missing; build it first" >&2; exit 1; }
done
mkdir -p "$data"
units=$((companies * per_company))
db="$data/split_${companies}x${per_company}.db"
[[ -f "$db" ]] || "$build/krw_bench_gen" --units "$units" --companies "$companies" --out "$db" >&2

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
params=(--param pDataInicial=01/01/2024 --param pDataFinal=31/12/2024 --param 'pListarInfo=0;1;2')
parallel=(${jobs:+--jobs "$jobs"})

# Wall time in milliseconds of one split run into $out/$2.
split_ms() {
  local format=$1 dir=$2 start end
  shift 2
  rm -rf "${out:?}/$dir" && mkdir "$out/$dir"
  start=$(date +%s%N)
  SOURCE_DATE_EPOCH=1714642200 "$build/krw" print --db "sqlite:$db" "${params[@]}" --format "$format" \
    --split empresa --output-dir "$out/$dir" "$@" >/dev/null
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

cores=$(nproc)
echo "companies: $companies × $per_company units ($units units), $cores cores, jobs: ${jobs:-$cores}"
echo
echo "| format | runs | one at a time s | parallel s | speed-up | × cores | identical |"
echo "|---|---:|---:|---:|---:|---:|---|"
for format in text pdf; do
  n=$runs
  [[ $format == pdf ]] && n=$pdf_runs
  seq=() par=()
  for ((i = 0; i < n; i++)); do
    seq+=($(split_ms "$format" seq --jobs 1))
    par+=($(split_ms "$format" par "${parallel[@]}"))
  done
  same=yes
  diff -rq "$out/seq" "$out/par" >/dev/null || same=NO
  s=$(median "${seq[@]}") p=$(median "${par[@]}")
  awk -v f="$format" -v n="$n" -v s="$s" -v p="$p" -v c="${jobs:-$cores}" -v same="$same" \
    'BEGIN { printf "| %s | %d | %.2f | %.2f | %.1f | %.2f | %s |\n", f, n, s / 1000, p / 1000, s / p, s / p / c, same }'
done
