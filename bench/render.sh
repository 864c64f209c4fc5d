#!/usr/bin/env bash
# Rendering benchmark: the same print as trace, text, HTML, PDF, XLSX and CSV on one generated
# database, with pages (or, for the tables, detail rows) per second and the cost of each format
# next to the trace (the data walk alone) and to the text print.
#
# Usage: bench/render.sh [--build DIR] [--data DIR] [--runs N] [UNITS]   (default UNITS: 10000)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
data="${KRW_BENCH_DATA:-/tmp/krw-bench}"
runs=3
units=10000
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --data) data="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    -h|--help) sed -n '2,5p' "$0"; exit 0 ;;
    -*) echo "render.sh: unknown option $1" >&2; exit 2 ;;
    *) units="$1"; shift ;;
  esac
done
for tool in krw krw_bench_gen; do
  [[ -x "$build/$tool" ]] || { echo "render.sh: $build/$tool is missing; build it first" >&2; exit 1; }
done
command -v pdfinfo >/dev/null || { echo "render.sh: pdfinfo is missing (poppler-utils)" >&2; exit 1; }
mkdir -p "$data"
db="$data/units_$units.db"
[[ -f "$db" ]] || "$build/krw_bench_gen" --units "$units" --out "$db" >&2

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
params=(--param pDataInicial=01/01/2024 --param pDataFinal=31/12/2024 --param 'pListarInfo=0;1;2')

# The runs go round-robin: each round prints every format once, so that a load that comes and
# goes on the machine weighs on every format alike. Each format's time is its median over the
# rounds, in milliseconds.
formats=(trace text html pdf csv xlsx)
declare -A times
for ((i = 0; i < runs; i++)); do
  for format in "${formats[@]}"; do
    start=$(date +%s%N)
    "$build/krw" print --db "sqlite:$db" "${params[@]}" --format "$format" --output "$out/print.$format"
    end=$(date +%s%N)
    times[$format]+="$(( (end - start) / 1000000 )) "
  done
done
median() {
  printf '%s\n' ${times[$1]} | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

trace_ms=$(median trace)
text_ms=$(median text)
echo "units: $units, runs: $runs round-robin (median), $(nproc) cores"
echo
echo "| format | seconds | pages | pages/s | rows/s | × trace | × text |"
echo "|---|---:|---:|---:|---:|---:|---:|"
printf '| trace | %.2f | | | | 1.0 | |\n' "$(awk -v ms="$trace_ms" 'BEGIN { print ms / 1000 }')"
for format in text html pdf csv xlsx; do
  ms=$(median "$format")
  pages="" rows=""
  case "$format" in
    pdf) pages=$(pdfinfo "$out/print.pdf" | awk '/^Pages:/ { print $2 }') ;;
    text) pages=$(( $(tr -cd '\f' < "$out/print.text" | wc -c) + 1 )) ;;
    html) pages=$(grep -o '<div class="page"' "$out/print.html" | wc -l || true) ;;
    # The detail rows, the same in both tables: the lines of the CSV but its header.
    csv|xlsx) rows=$(( $(wc -l < "$out/print.csv") - 1 )) ;;
  esac
  awk -v f="$format" -v ms="$ms" -v p="$pages" -v r="$rows" -v t="$trace_ms" -v x="$text_ms" \
    'BEGIN { printf "| %s | %.2f | %s | %s | %s | %.1f | %.1f |\n", f, ms / 1000, p,
             (p > 0 ? sprintf("%.0f", p * 1000 / ms) : ""), (r > 0 ? sprintf("%.0f", r * 1000 / ms) : ""),
             ms / t, ms / x }'
done
