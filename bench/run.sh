#!/usr/bin/env bash
# Whole-program benchmark, every program in one round-robin run: within each round, for each
# size, the floor program (the raw read of the four statements on one connection), the
# parallel-read floor (the four statements on four threads, a connection each),
# `krw print --format trace`, `--format text` and (up to --pdf-max units) `--format pdf`, all to
# /dev/null; with --postgresql the trace print on the server beside COPY of the same four results;
# with --split the office's month-end (`--split empresa` over 200 companies of 500 units, text,
# one company at a time and every core at once); with --scale one company's print on a database
# of that company alone and on one ten times larger in other companies (SQLite, and with
# --postgresql the server, with --partitioned also a server partitioned by company with
# partitions on two other servers). A load that comes and goes on the machine so
# weighs on every program alike. Prints the processors the programs may use, Markdown tables of
# the medians, the ratio of each print to both floors of the same rounds, and the peak resident
# memory.
#
# Usage: bench/run.sh [--build DIR] [--before DIR] [--data DIR] [--runs N] [--pdf-max UNITS] [--xlsx]
#                     [--postgresql] [--split] [--scale UNITS] [--partitioned] [--two-cores]
#                     [SIZE...]
#   --build DIR     the build folder holding krw, krw_bench_gen, krw_bench_floor (default: build)
#   --before DIR    another build's krw, run in the same rounds (trace and text), for a table of
#                   before and after
#   --data DIR      where the generated databases live (default: $KRW_BENCH_DATA or
#                   /tmp/krw-bench); a database missing there is generated once and kept
#   --runs N        runs per program and size (default: 5); the median counts
#   --pdf-max UNITS the PDF print runs for the sizes up to UNITS (default: 10000; 0: never), with
#                   --before's beside it, and its CPU-seconds per page
#   --xlsx          the XLSX print (to a file) for every size, with --before's: its peak memory
#   --postgresql    the trace print on PostgreSQL beside COPY, for every size: the server is
#                   KRW_TEST_PG_URL, or a private one (scripts/with-postgres.sh)
#   --split         the month-end rows: 200 companies × 500 units, --jobs 1 and every core
#   --scale UNITS   the trace print of company 1 (UNITS units) on a database of it alone and on
#                   one of 10 companies of UNITS units each (SQLite; PostgreSQL with --postgresql)
#   --two-cores     the floor, the trace and the text print (and --before's) also under
#                   taskset -c 0,1 in the same rounds, as on a machine of two processors
#   --partitioned   with --scale (default 10000): the same on three private servers
#                   (scripts/with-partitioned-postgres.sh), company 1 on a local partition and
#                   company 2 on a shard; implies --postgresql
#   SIZE            units per database (default: 1000 10000 100000)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
args=("$@")
build="$root/build"
data="${KRW_BENCH_DATA:-/tmp/krw-bench}"
runs=5
before=""
pdf_max=10000
xlsx=0
postgresql=0
split=0
scale=0
partitioned=0
two_cores=0
sizes=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --before) before=$(cd "$2" && pwd); shift 2 ;;
    --data) data="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --pdf-max) pdf_max="$2"; shift 2 ;;
    --xlsx) xlsx=1; shift ;;
    --postgresql) postgresql=1; shift ;;
    --split) split=1; shift ;;
    --scale) scale="$2"; shift 2 ;;
    --partitioned) partitioned=1; postgresql=1; shift ;;
    --two-cores) two_cores=1; shift ;;
    -h|--help) sed -n '2,36p' "$0"; exit 0 ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *) sizes+=("$1"); shift ;;
  esac
done
[[ $partitioned -eq 1 && $scale -eq 0 ]] && scale=10000
if [[ $partitioned -eq 1 && -z "${KRW_TEST_PG_PARTITIONED_URL:-}" ]]; then
  exec env KRW_PARTITIONED_DATABASES="krw_bench_part_1 krw_bench_part_10" \
    "$root/scripts/with-partitioned-postgres.sh" "$0" "${args[@]}"
fi
if [[ $postgresql -eq 1 && -z "${KRW_TEST_PG_URL:-}" ]]; then
  exec "$root/scripts/with-postgres.sh" "$0" "${args[@]}"
fi
[[ ${#sizes[@]} -eq 0 ]] && sizes=(1000 10000 100000)
for tool in krw krw_bench_gen krw_bench_floor; do
  [[ -x "$build/$tool" ]] || { echo "run.sh: $build/$tool is missing; build it first" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "run.sh: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }
if [[ $pdf_max -gt 0 ]]; then
  command -v pdfinfo >/dev/null || { echo "run.sh: pdfinfo is missing (poppler-utils)" >&2; exit 1; }
fi
mkdir -p "$data"
work=$(mktemp -d "${TMPDIR:-/tmp}/krw-bench-run.XXXXXX")
trap 'rm -rf "$work"' EXIT

year=2024
params=(--param "pDataInicial=01/01/$year" --param "pDataFinal=31/12/$year"
        --param "pListarInfo=0;1;2")
cores=$(nproc)

# Runs a command once; prints "MILLISECONDS PEAK_KB CPU_MILLISECONDS" (user and system), or
# "fail fail fail" when it exits non-zero.
measure() {
  local rss_file start end
  rss_file=$(mktemp)
  start=$(date +%s%N)
  if /usr/bin/time -f '%M %U %S' -o "$rss_file" "$@" >/dev/null 2>"$work/err"; then
    end=$(date +%s%N)
    echo "$(( (end - start) / 1000000 )) $(tail -n 1 "$rss_file" | awk '{ printf "%d %d", $1, ($2 + $3) * 1000 }')"
  else
    echo "run.sh: failed: $* ($(head -c 300 "$work/err"))" >&2
    echo "fail fail fail"
  fi
  rm -f "$rss_file"
}

median() {
  if printf '%s\n' "$@" | grep -q fail; then echo fail; return; fi
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

seconds() { [[ "$1" == fail || -z "$1" ]] && echo "n/a" || awk -v ms="$1" 'BEGIN { printf "%.2f", ms / 1000 }'; }
ratio() { [[ "$1" == fail || "$2" == fail || -z "$1" || -z "$2" ]] && echo "n/a" || awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
megabytes() { [[ "$1" == fail || -z "$1" ]] && echo "n/a" || awk -v kb="$1" 'BEGIN { printf "%.0f", kb / 1024 }'; }

# The times (milliseconds), peaks (KB) and CPU times (milliseconds) of every program, by
# "SIZE:PROGRAM", a list each.
declare -A times peaks cpus
record() {  # record KEY COMMAND...
  local key=$1 t m c
  shift
  read -r t m c < <(measure "$@")
  times[$key]+="$t "
  peaks[$key]+="$m "
  cpus[$key]+="$c "
}
med_t() { median ${times[$1]:-fail}; }
med_m() { median ${peaks[$1]:-fail}; }
med_c() { median ${cpus[$1]:-fail}; }

# The databases: generated once, kept in $data.
for units in "${sizes[@]}"; do
  db="$data/units_$units.db"
  [[ -f "$db" ]] || "$build/krw_bench_gen" --units "$units" --out "$db" --year "$year" >&2
done
split_db="$data/split_200x500.db"
if [[ $split -eq 1 && ! -f "$split_db" ]]; then
  "$build/krw_bench_gen" --units 100000 --companies 200 --out "$split_db" --year "$year" >&2
fi
# The scale rows: company 1 of $scale units alone (x1), and the same company among 10 of as many
# units each (x10: the generator splits the units evenly over the companies).
scale_db() { echo "$data/scale_${scale}x$1.db"; }
if [[ $scale -gt 0 ]]; then
  [[ -f "$(scale_db 1)" ]] || "$build/krw_bench_gen" --units "$scale" --companies 1 --out "$(scale_db 1)" --year "$year" >&2
  [[ -f "$(scale_db 10)" ]] || "$build/krw_bench_gen" --units $((scale * 10)) --companies 10 --out "$(scale_db 10)" --year "$year" >&2
fi

# PostgreSQL: each size's rows copied from its SQLite database into a database of its own.
psql_base=(env PGOPTIONS="-c client_min_messages=warning" psql -X -q -v ON_ERROR_STOP=1)
pg_url() { echo "${KRW_TEST_PG_URL%/*}/krw_bench_run_$1"; }
source "$root/bench/statements.sh"
for statement in "${statements[@]}"; do echo "\\copy ($statement) TO '/dev/null'"; done >"$work/copy.sql"
# Copies a SQLite database's rows (those of WHERE, when given) into a PostgreSQL database's tables.
copy_rows() {  # copy_rows DB_FILE URL TABLE [WHERE]
  sqlite3 -csv "$1" "SELECT * FROM $3 ${4:+WHERE $4}" |
    "${psql_base[@]}" -d "$2" -c "\\copy $3 FROM STDIN WITH (FORMAT csv)"
}
load_pg() {  # load_pg DB_FILE DATABASE
  local start database=$2 table
  start=$(date +%s)
  "${psql_base[@]}" -d "$KRW_TEST_PG_URL" -c "DROP DATABASE IF EXISTS $database WITH (FORCE)" \
    -c "CREATE DATABASE $database" >/dev/null
  "${psql_base[@]}" -d "${KRW_TEST_PG_URL%/*}/$database" -f "$root/db/schema.sql" >/dev/null
  for table in "${tables[@]}"; do copy_rows "$1" "${KRW_TEST_PG_URL%/*}/$database" "$table"; done
  "${psql_base[@]}" -d "${KRW_TEST_PG_URL%/*}/$database" -c "VACUUM ANALYZE" >/dev/null
  echo "run.sh: $1 loaded into PostgreSQL in $(( $(date +%s) - start )) s" >&2
}
if [[ $postgresql -eq 1 ]]; then
  for units in "${sizes[@]}"; do load_pg "$data/units_$units.db" "krw_bench_run_$units"; done
  if [[ $scale -gt 0 ]]; then
    load_pg "$(scale_db 1)" krw_bench_run_scale_1
    load_pg "$(scale_db 10)" krw_bench_run_scale_10
  fi
fi
# The partitioned server (scripts/with-partitioned-postgres.sh: company 1 and those not listed
# local, 2 and 4 on shard 1, 3 on shard 2): each shard's rows go straight into its own tables.
# x1 holds company 1 and, on shard 1, the same rows as company 2; x10 the ten companies.
part_url() { echo "${KRW_TEST_PG_URL%/*}/krw_bench_part_$1"; }
if [[ $partitioned -eq 1 ]]; then
  for n in 1 10; do
    start=$(date +%s)
    shard1="${KRW_TEST_PG_SHARD1_URL%/*}/krw_bench_part_$n"
    shard2="${KRW_TEST_PG_SHARD2_URL%/*}/krw_bench_part_$n"
    for table in "${tables[@]}"; do
      case "$table" in
        EMPRESA|ESTABELECIMENTO) copy_rows "$(scale_db "$n")" "$(part_url "$n")" "$table" ;;
        *)
          copy_rows "$(scale_db "$n")" "$(part_url "$n")" "$table" "CODIGOEMPRESA NOT IN (2, 3, 4)"
          copy_rows "$(scale_db "$n")" "$shard1" "$table" "CODIGOEMPRESA IN (2, 4)"
          copy_rows "$(scale_db "$n")" "$shard2" "$table" "CODIGOEMPRESA = 3" ;;
      esac
      if [[ $n -eq 1 ]]; then
        sqlite3 -csv "$(scale_db 1)" "SELECT * FROM $table" | sed 's/^1,/2,/' |
          "${psql_base[@]}" -d "$([[ $table == EMPRESA || $table == ESTABELECIMENTO ]] && part_url 1 || echo "$shard1")" \
            -c "\\copy $table FROM STDIN WITH (FORMAT csv)"
      fi
    done
    for url in "$(part_url "$n")" "$shard1" "$shard2"; do
      "${psql_base[@]}" -d "$url" -c "VACUUM ANALYZE" >/dev/null
    done
    echo "run.sh: $(scale_db "$n") loaded into the partitioned server in $(( $(date +%s) - start )) s" >&2
  done
fi

# One month-end into $work/DIR: the command (the folder is emptied first, by split_dir).
split_dir() { rm -rf "${work:?}/$1" && mkdir "$work/$1"; }
split_print=(env SOURCE_DATE_EPOCH=1714642200 "$build/krw" print --db "sqlite:$split_db" "${params[@]}"
             --format text --split empresa)

# One warm-up pass so that every program finds its database in the page cache.
for units in "${sizes[@]}"; do
  "$build/krw_bench_floor" "$data/units_$units.db" --year "$year" >/dev/null
done
[[ $split -eq 1 ]] && cat "$split_db" >/dev/null
if [[ $scale -gt 0 ]]; then cat "$(scale_db 1)" "$(scale_db 10)" >/dev/null; fi
company_trace=(--format trace --output /dev/null "${params[@]}" --param pCodigoEmpresa=1)

alone_cpu=(); every_cpu=()
for ((r = 0; r < runs; ++r)); do
  for units in "${sizes[@]}"; do
    db="$data/units_$units.db"
    record "$units:floor" "$build/krw_bench_floor" "$db" --year "$year"
    record "$units:pfloor" "$build/krw_bench_floor" "$db" --year "$year" --parallel
    record "$units:trace" "$build/krw" print --db "sqlite:$db" --format trace --output /dev/null "${params[@]}"
    record "$units:text" "$build/krw" print --db "sqlite:$db" --format text --output /dev/null "${params[@]}"
    if [[ $units -le $pdf_max ]]; then
      record "$units:pdf" "$build/krw" print --db "sqlite:$db" --format pdf --output /dev/null "${params[@]}"
      if [[ -n "$before" ]]; then
        record "$units:bpdf" "$before/krw" print --db "sqlite:$db" --format pdf --output /dev/null "${params[@]}"
      fi
    fi
    if [[ $xlsx -eq 1 ]]; then
      record "$units:xlsx" "$build/krw" print --db "sqlite:$db" --format xlsx --output "$work/book.xlsx" "${params[@]}"
      rm -f "$work/book.xlsx"
      if [[ -n "$before" ]]; then
        record "$units:bxlsx" "$before/krw" print --db "sqlite:$db" --format xlsx --output "$work/book.xlsx" "${params[@]}"
        rm -f "$work/book.xlsx"
      fi
    fi
    if [[ -n "$before" ]]; then
      record "$units:btrace" "$before/krw" print --db "sqlite:$db" --format trace --output /dev/null "${params[@]}"
      record "$units:btext" "$before/krw" print --db "sqlite:$db" --format text --output /dev/null "${params[@]}"
    fi
    if [[ $two_cores -eq 1 ]]; then
      record "$units:2floor" taskset -c 0,1 "$build/krw_bench_floor" "$db" --year "$year"
      record "$units:2trace" taskset -c 0,1 "$build/krw" print --db "sqlite:$db" --format trace --output /dev/null "${params[@]}"
      record "$units:2text" taskset -c 0,1 "$build/krw" print --db "sqlite:$db" --format text --output /dev/null "${params[@]}"
      if [[ -n "$before" ]]; then
        record "$units:2btrace" taskset -c 0,1 "$before/krw" print --db "sqlite:$db" --format trace --output /dev/null "${params[@]}"
        record "$units:2btext" taskset -c 0,1 "$before/krw" print --db "sqlite:$db" --format text --output /dev/null "${params[@]}"
      fi
    fi
    if [[ $postgresql -eq 1 ]]; then
      record "$units:copy" "${psql_base[@]}" -d "$(pg_url "$units")" -f "$work/copy.sql"
      record "$units:pg" "$build/krw" print --db "$(pg_url "$units")" --format trace --output /dev/null "${params[@]}"
    fi
  done
  if [[ $scale -gt 0 ]]; then
    for n in 1 10; do
      record "scale:sqlite:$n" "$build/krw" print --db "sqlite:$(scale_db "$n")" "${company_trace[@]}"
      if [[ $postgresql -eq 1 ]]; then
        record "scale:pg:$n" "$build/krw" print --db "$(pg_url "scale_$n")" "${company_trace[@]}"
        # The planner's cost of a random page as for SSDs or a database in memory (the default, 4,
        # is a spinning disk's): the key index's scan then wins over a bitmap scan and a sort.
        record "scale:pgssd:$n" env PGOPTIONS="-c random_page_cost=1.1" "$build/krw" print \
          --db "$(pg_url "scale_$n")" "${company_trace[@]}"
      fi
      if [[ $partitioned -eq 1 ]]; then
        record "scale:part:$n" "$build/krw" print --db "$(part_url "$n")" "${company_trace[@]}"
        record "scale:shard:$n" "$build/krw" print --db "$(part_url "$n")" "${company_trace[@]}" \
          --param pCodigoEmpresa=2
      fi
    done
  fi
  if [[ $split -eq 1 ]]; then
    split_dir one
    record "split:one" "${split_print[@]}" --output-dir "$work/one" --jobs 1
    split_dir all
    record "split:all" "${split_print[@]}" --output-dir "$work/all"
    if command -v taskset >/dev/null; then
      split_dir core
      record "split:core" taskset -c 0 "${split_print[@]}" --output-dir "$work/core" --jobs 1
      # The machine's own scaling: one print pinned to a processor alone, then one on every
      # processor at once (mean CPU seconds of each).
      for ((p = 0; p < cores; ++p)); do
        /usr/bin/time -f %U -o "$work/pinned.$p" taskset -c "$p" "$build/krw" print \
          --db "sqlite:$split_db" "${params[@]}" --param pCodigoEmpresa=1-20 --format text \
          --output /dev/null 2>/dev/null &
      done
      wait
      alone_cpu+=("$(/usr/bin/time -f %U taskset -c 0 "$build/krw" print --db "sqlite:$split_db" "${params[@]}" \
        --param pCodigoEmpresa=1-20 --format text --output /dev/null 2>&1 >/dev/null | tail -n 1)")
      every_cpu+=("$(cat "$work"/pinned.* | awk '{ s += $1 } END { printf "%.3f", s / NR }')")
      rm -f "$work"/pinned.*
    fi
  fi
done

cpu=$(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2 | sed 's/^ *//' || true)
echo "Machine: ${cpu:-unknown CPU}, $cores cores, $(awk '/MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo) RAM, $(uname -sr)"
echo "SQLite $(sqlite3 --version 2>/dev/null | cut -d' ' -f1), $(${CXX:-c++} --version | head -n 1), build type $(grep -m1 CMAKE_BUILD_TYPE: "$build/CMakeCache.txt" | cut -d= -f2)"
echo "Processors usable here: $cores (of $(nproc --all)); the print reads in parallel from 2 on."
echo "Each cell: median of $runs runs; every program runs in turn within each run; databases cached by the OS."
echo
echo "| units | detail rows | floor s | parallel floor s | trace s | trace/floor | trace/parallel floor | text s | text/floor | text/parallel floor | text/trace | trace MB | text MB |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for units in "${sizes[@]}"; do
  ft=$(med_t "$units:floor"); pt=$(med_t "$units:pfloor")
  tt=$(med_t "$units:trace"); xt=$(med_t "$units:text")
  echo "| $units | $((units * 48)) | $(seconds "$ft") | $(seconds "$pt") | $(seconds "$tt") | $(ratio "$tt" "$ft") | $(ratio "$tt" "$pt") | $(seconds "$xt") | $(ratio "$xt" "$ft") | $(ratio "$xt" "$pt") | $(ratio "$xt" "$tt") | $(megabytes "$(med_m "$units:trace")") | $(megabytes "$(med_m "$units:text")") |"
done

if [[ $pdf_max -gt 0 ]]; then
  echo
  echo "| units | PDF s | pages | pages/s | PDF/floor | PDF/text | PDF MB |"
  echo "|---:|---:|---:|---:|---:|---:|---:|"
  for units in "${sizes[@]}"; do
    [[ $units -le $pdf_max ]] || continue
    "$build/krw" print --db "sqlite:$data/units_$units.db" --format pdf --output "$work/pages.pdf" "${params[@]}" 2>/dev/null
    pages=$(pdfinfo "$work/pages.pdf" | awk '/^Pages:/ { print $2 }')
    rm -f "$work/pages.pdf"
    dt=$(med_t "$units:pdf")
    echo "| $units | $(seconds "$dt") | $pages | $([[ "$dt" == fail ]] && echo n/a || awk -v p="$pages" -v ms="$dt" 'BEGIN { printf "%.0f", p * 1000 / ms }') | $(ratio "$dt" "$(med_t "$units:floor")") | $(ratio "$dt" "$(med_t "$units:text")") | $(megabytes "$(med_m "$units:pdf")") |"
  done
  echo
  echo "The PDF print's CPU time (user and system, every thread), in all and per page$([[ -n "$before" ]] && echo "; before: $before")."
  echo
  echo "| units | PDF CPU s | CPU ms per page | before PDF s | before CPU ms per page | CPU after/before | text CPU s |"
  echo "|---:|---:|---:|---:|---:|---:|---:|"
  for units in "${sizes[@]}"; do
    [[ $units -le $pdf_max ]] || continue
    "$build/krw" print --db "sqlite:$data/units_$units.db" --format pdf --output "$work/pages.pdf" "${params[@]}" 2>/dev/null
    pages=$(pdfinfo "$work/pages.pdf" | awk '/^Pages:/ { print $2 }')
    rm -f "$work/pages.pdf"
    pc=$(med_c "$units:pdf"); bc=$(med_c "$units:bpdf")
    per_page() { [[ "$1" == fail || -z "$1" ]] && echo n/a || awk -v c="$1" -v p="$pages" 'BEGIN { printf "%.3f", c / p }'; }
    echo "| $units | $(seconds "$pc") | $(per_page "$pc") | $(seconds "$(med_t "$units:bpdf")") | $(per_page "$bc") | $(ratio "$pc" "$bc") | $(seconds "$(med_c "$units:text")") |"
  done
fi

if [[ $xlsx -eq 1 ]]; then
  echo
  echo "The workbook (--format xlsx, written to a file)$([[ -n "$before" ]] && echo "; before: $before")."
  echo
  echo "| units | XLSX s | XLSX/text | XLSX MB | text MB | before XLSX MB |"
  echo "|---:|---:|---:|---:|---:|---:|"
  for units in "${sizes[@]}"; do
    xt=$(med_t "$units:xlsx")
    echo "| $units | $(seconds "$xt") | $(ratio "$xt" "$(med_t "$units:text")") | $(megabytes "$(med_m "$units:xlsx")") | $(megabytes "$(med_m "$units:text")") | $(megabytes "$(med_m "$units:bxlsx")") |"
  done
fi

if [[ $postgresql -eq 1 ]]; then
  echo
  echo "$(psql -X -At -d "$KRW_TEST_PG_URL" -c 'SHOW server_version' | sed 's/^/PostgreSQL /') on loopback: COPY of the four results to /dev/null (psql, one session) beside the trace print."
  echo
  echo "| units | COPY s | trace on PostgreSQL s | trace/COPY | trace on SQLite s | PostgreSQL MB |"
  echo "|---:|---:|---:|---:|---:|---:|"
  for units in "${sizes[@]}"; do
    ct=$(med_t "$units:copy"); gt=$(med_t "$units:pg")
    echo "| $units | $(seconds "$ct") | $(seconds "$gt") | $(ratio "$gt" "$ct") | $(seconds "$(med_t "$units:trace")") | $(megabytes "$(med_m "$units:pg")") |"
  done
fi

if [[ $two_cores -eq 1 ]]; then
  echo
  echo "On two processors (taskset -c 0,1; the floor is the single-thread floor under the same pin)$([[ -n "$before" ]] && echo "; before: $before")."
  echo
  echo "| units | floor s | trace s | trace/floor | text s | text/floor | before: trace/floor | before: text/floor |"
  echo "|---:|---:|---:|---:|---:|---:|---:|---:|"
  for units in "${sizes[@]}"; do
    ft=$(med_t "$units:2floor"); tt=$(med_t "$units:2trace"); xt=$(med_t "$units:2text")
    bt=n/a; bx=n/a
    if [[ -n "$before" ]]; then bt=$(ratio "$(med_t "$units:2btrace")" "$ft"); bx=$(ratio "$(med_t "$units:2btext")" "$ft"); fi
    echo "| $units | $(seconds "$ft") | $(seconds "$tt") | $(ratio "$tt" "$ft") | $(seconds "$xt") | $(ratio "$xt" "$ft") | $bt | $bx |"
  done
fi

if [[ $scale -gt 0 ]]; then
  echo
  echo "One company's trace print (company 1, $scale units, the year) on a database of that company"
  echo "alone and on one ten times larger in nine other companies of as many units. Partitioned:"
  echo "the server partitioned by company, company 1 on a local partition, company 2 (the same rows"
  echo "in x1) on shard 1 beside company 4; a database with foreign tables is read on one session."
  echo
  echo "| database | alone s | 10× larger s | larger/alone | trace MB (larger) |"
  echo "|---|---:|---:|---:|---:|"
  scale_row() {
    echo "| $1 | $(seconds "$(med_t "scale:$2:1")") | $(seconds "$(med_t "scale:$2:10")") | $(ratio "$(med_t "scale:$2:10")" "$(med_t "scale:$2:1")") | $(megabytes "$(med_m "scale:$2:10")") |"
  }
  scale_row SQLite sqlite
  if [[ $postgresql -eq 1 ]]; then
    scale_row PostgreSQL pg
    scale_row "PostgreSQL, random_page_cost 1.1" pgssd
  fi
  if [[ $partitioned -eq 1 ]]; then
    scale_row "partitioned, company 1 (local partition)" part
    scale_row "partitioned, company 2 (foreign, shard 1)" shard
  fi
fi

if [[ $split -eq 1 ]]; then
  same=yes
  diff -rq "$work/one" "$work/all" >/dev/null || same=NO
  ot=$(med_t "split:one"); at=$(med_t "split:all"); pt=$(med_t "split:core")
  per_core() { [[ "$1" == fail || -z "$1" || "$2" == fail ]] && echo "n/a" || awk -v a="$1" -v b="$2" -v c="$cores" 'BEGIN { printf "%.2f", a / b / c }'; }
  echo
  echo "The month-end: --split empresa, text, 200 companies × 500 units (100,000 units). One at a"
  echo "time: --jobs 1 (each print with the threads it takes alone); on one processor: the same"
  echo "under taskset -c 0; every core: the default --jobs. Per core: the speed-up divided by $cores."
  echo
  echo "| one at a time s | one at a time on one processor s | every core s | speed-up over one at a time | per core | speed-up over one processor | per core | files identical |"
  echo "|---:|---:|---:|---:|---:|---:|---:|---|"
  echo "| $(seconds "$ot") | $(seconds "$pt") | $(seconds "$at") | $(ratio "$ot" "$at") | $(per_core "$ot" "$at") | $(ratio "$pt" "$at") | $(per_core "$pt" "$at") | $same |"
  if [[ ${#alone_cpu[@]} -gt 0 ]]; then
    ac=$(median "${alone_cpu[@]}"); ec=$(median "${every_cpu[@]}")
    echo
    echo "The machine's own scaling: one print of 20 companies pinned to a processor alone took $ac CPU s;"
    echo "the same print on each of the $cores processors at once, $ec CPU s each ($(ratio "$ac" "$ec") of the speed alone)."
  fi
fi

if [[ -n "$before" ]]; then
  echo
  echo "Before ($before) and after ($build), in the same rounds:"
  echo
  echo "| units | before: trace s | trace/floor | text s | trace MB | after: trace s | trace/floor | text s | trace MB |"
  echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  for units in "${sizes[@]}"; do
    ft=$(med_t "$units:floor"); bt=$(med_t "$units:btrace"); tt=$(med_t "$units:trace")
    echo "| $units | $(seconds "$bt") | $(ratio "$bt" "$ft") | $(seconds "$(med_t "$units:btext")") | $(megabytes "$(med_m "$units:btrace")") | $(seconds "$tt") | $(ratio "$tt" "$ft") | $(seconds "$(med_t "$units:text")") | $(megabytes "$(med_m "$units:trace")") |"
  done
fi
