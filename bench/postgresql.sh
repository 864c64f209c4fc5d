#!/usr/bin/env bash
# Whole-program benchmark on the server database: `krw print --format trace` of a generated
# database on PostgreSQL beside the same print of the same rows on SQLite, with the server's own
# time for the four statements of the print (EXPLAIN ANALYZE: planning plus execution) as the
# floor, and COPY of the four results to /dev/null (server plus transfer, no client work) beside it.
# The two traces must be identical; the script says so.
#
# Usage: bench/postgresql.sh [--build DIR] [--before DIR] [--runs N] [UNITS]
#   --build DIR  the build folder holding krw (and krw_bench_gen, when built) (default: build)
#   --before DIR another build's krw: its trace print runs in the same rounds, and at the end
#                bench/compare_outputs.sh compares its traces and texts with this build's
#   --runs N     runs per program (default: 5); the median counts
#   UNITS        units in the generated database (default: 10000)
# The server is KRW_TEST_PG_URL; without it the script runs itself under scripts/with-postgres.sh.
# The rows come from krw_bench_gen (SQLite, copied into PostgreSQL) when it is built, otherwise
# from the SQL generator below (PostgreSQL, copied into SQLite).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z "${KRW_TEST_PG_URL:-}" ]]; then
  exec "$root/scripts/with-postgres.sh" "$0" "$@"
fi

build="$root/build"
runs=5
units=10000
before=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --before) before=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    -*) echo "postgresql.sh: unknown option $1" >&2; exit 2 ;;
    *) units="$1"; shift ;;
  esac
done
[[ "$units" =~ ^[1-9][0-9]*$ ]] || { echo "postgresql.sh: UNITS must be a positive number" >&2; exit 2; }
[[ -x "$build/krw" ]] || { echo "postgresql.sh: $build/krw is missing; build it first" >&2; exit 1; }

year=2024
source "$root/bench/statements.sh"
params=(--param "pDataInicial=01/01/$year" --param "pDataFinal=31/12/$year"
        --param "pListarInfo=0;1;2")

work=$(mktemp -d "${TMPDIR:-/tmp}/krw-bench-pg.XXXXXX")
trap 'rm -rf "$work"' EXIT

server="${KRW_TEST_PG_URL%/*}"
database="krw_bench_$units"
url="$server/$database"
sqlite_db="$work/units_$units.db"
psql_base=(env PGOPTIONS="-c client_min_messages=warning" psql -X -q -v ON_ERROR_STOP=1)

"${psql_base[@]}" -d "$KRW_TEST_PG_URL" -c "DROP DATABASE IF EXISTS $database WITH (FORCE)" \
  -c "CREATE DATABASE $database" >/dev/null
"${psql_base[@]}" -d "$url" -f "$root/db/schema.sql" >/dev/null

# The same shape as krw_bench_gen: 3 companies of 4 establishments, developments of 40 units, and
# for every unit and month of the year one sold row, one incurred-cost row and two budgeted-cost
# rows, inserted month by month so that the physical order is not the statement's.
generate_sql() {
  cat <<SQL
INSERT INTO EMPRESA SELECT c, 'Construtora Exemplo ' || c || ' Ltda.', lpad((c * 7654321)::text, 14, '0')
  FROM generate_series(1, 3) c;
INSERT INTO ESTABELECIMENTO SELECT c, e, 'Filial ' || e, lpad((c * 7654321 + e)::text, 14, '0')
  FROM generate_series(1, 3) c, generate_series(1, 4) e;
INSERT INTO EFDUNIDIMOBILIARIA
  SELECT (u - 1) * 12 / $units / 4 + 1, (u - 1) * 12 / $units % 4 + 1, u,
         'Residencial ' || lpad(((u - 1) / 40 + 1)::text, 5, '0'),
         lpad((u::bigint * 104729 % 99999999999)::text, 11, '0'),
         date '$((year - 1))-01-01' + (u * 37 % 365),
         lpad(((u - 1) / 40 % 5 + 1)::text, 2, '0'), lpad(((u - 1) / 40 % 4 + 1)::text, 2, '0')
  FROM generate_series(1, $units) u;
CREATE TEMP TABLE BASE AS
  SELECT u, m, (u - 1) * 12 / $units / 4 + 1 AS c, (u - 1) * 12 / $units % 4 + 1 AS e,
         make_date($year, m, 1) AS d,
         round((1000 + (u::bigint * 7919 + m * 104729) % 900000) + ((u * 13 + m) % 100) / 100.0, 2) AS v
  FROM generate_series(1, 12) m, generate_series(1, $units) u;
INSERT INTO EFDUNIDIMOBVENDIDA
  SELECT c, e, u, d, v, v, 1, round(v * 0.0065, 2), 1, round(v * 0.03, 2) FROM BASE ORDER BY m, u;
INSERT INTO EFDUNIDIMOBCUSTOINC
  SELECT c, e, u, d, round(v * 0.4, 2), 1, round(v * 0.4 * 0.0065, 2), 1, round(v * 0.4 * 0.03, 2)
  FROM BASE ORDER BY m, u;
INSERT INTO EFDUNIDIMOBCUSTOORC
  SELECT c, e, u, d, s, round(v * 0.3 * s, 2), round(v * 0.3 * s, 2), 1,
         round(v * 0.3 * s * 0.0065, 2), 1, round(v * 0.3 * s * 0.03, 2)
  FROM BASE, generate_series(1, 2) s ORDER BY m, u, s DESC;
SQL
}

start=$(date +%s)
if [[ -x "$build/krw_bench_gen" ]]; then
  source_note="krw_bench_gen, copied into PostgreSQL"
  "$build/krw_bench_gen" --units "$units" --out "$sqlite_db" --year "$year" >&2
  for table in "${tables[@]}"; do
    sqlite3 -csv "$sqlite_db" "SELECT * FROM $table" |
      "${psql_base[@]}" -d "$url" -c "\\copy $table FROM STDIN WITH (FORMAT csv)"
  done
else
  source_note="the SQL generator of this script, copied into SQLite"
  generate_sql | "${psql_base[@]}" -d "$url" >/dev/null
  sqlite3 "$sqlite_db" <"$root/db/schema.sql"
  for table in "${tables[@]}"; do
    "${psql_base[@]}" -d "$url" -c "\\copy $table TO '$work/$table.csv' WITH (FORMAT csv)"
    sqlite3 "$sqlite_db" ".import --csv $work/$table.csv $table"
    rm -f "$work/$table.csv"
  done
fi
"${psql_base[@]}" -d "$url" -c "VACUUM ANALYZE" >/dev/null
echo "postgresql.sh: $units units loaded in $(( $(date +%s) - start )) s ($source_note)" >&2
rows=$("${psql_base[@]}" -At -d "$url" -c "SELECT (SELECT count(*) FROM EFDUNIDIMOBVENDIDA) +
  (SELECT count(*) FROM EFDUNIDIMOBCUSTOINC) + (SELECT count(*) FROM EFDUNIDIMOBCUSTOORC)")


now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# The server's time for the four statements, in milliseconds.
server_ms() {
  local total=0 statement plan
  for statement in "${statements[@]}"; do
    plan=$("${psql_base[@]}" -At -d "$url" -c "EXPLAIN (ANALYZE, TIMING OFF, FORMAT JSON) $statement")
    total=$(awk -v t="$total" -v p="$(grep -o '"Planning Time": [0-9.]*' <<<"$plan" | cut -d' ' -f3)" \
      -v e="$(grep -o '"Execution Time": [0-9.]*' <<<"$plan" | cut -d' ' -f3)" \
      'BEGIN { printf "%.3f", t + p + e }')
  done
  echo "$total"
}

# The four results copied to /dev/null by the server's COPY, in one session, in milliseconds.
copy_ms() {
  local script="" statement begin end
  for statement in "${statements[@]}"; do script+="\\copy ($statement) TO '/dev/null'"$'\n'; done
  begin=$(now_ms)
  "${psql_base[@]}" -d "$url" <<<"$script" >/dev/null
  end=$(now_ms)
  echo $(( end - begin ))
}

# One print, in milliseconds; "fail" when it fails.
print_ms() {
  local begin end krw="${2:-$build}/krw"
  begin=$(now_ms)
  if "$krw" print --db "$1" --format trace --output /dev/null "${params[@]}" 2>"$work/err"; then
    end=$(now_ms)
    echo $(( end - begin ))
  else
    echo "postgresql.sh: krw failed: $(cat "$work/err")" >&2
    echo fail
  fi
}

median() {
  if printf '%s\n' "$@" | grep -q fail; then echo fail; return; fi
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
seconds() { [[ "$1" == fail ]] && echo "n/a" || awk -v ms="$1" 'BEGIN { printf "%.3f", ms / 1000 }'; }
ratio() { [[ "$1" == fail || "$2" == fail ]] && echo "n/a" || awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# The traces first: the comparison is worth nothing if the two prints differ.
"$build/krw" print --db "$url" --format trace --output "$work/pg.trace" "${params[@]}"
"$build/krw" print --db "sqlite:$sqlite_db" --format trace --output "$work/sqlite.trace" "${params[@]}"
if cmp -s "$work/pg.trace" "$work/sqlite.trace"; then
  same="identical ($(wc -l <"$work/pg.trace") lines)"
else
  same="DIFFERENT"
fi

server_t=(); copy_t=(); pg_t=(); sqlite_t=(); before_t=()
for ((r = 0; r < runs; ++r)); do
  server_t+=("$(server_ms)")
  copy_t+=("$(copy_ms)")
  pg_t+=("$(print_ms "$url")")
  sqlite_t+=("$(print_ms "sqlite:$sqlite_db")")
  [[ -n "$before" ]] && before_t+=("$(print_ms "$url" "$before")")
done
st=$(median "${server_t[@]}"); ct=$(median "${copy_t[@]}")
pt=$(median "${pg_t[@]}"); qt=$(median "${sqlite_t[@]}")

cpu=$(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2 | sed 's/^ *//' || true)
echo "Machine: ${cpu:-unknown CPU}, $(nproc) cores, $(uname -sr)"
echo "$(psql -X -At -d "$url" -c 'SHOW server_version' | sed 's/^/PostgreSQL /') on loopback; SQLite $(sqlite3 --version | cut -d' ' -f1)"
echo "Rows: $source_note. Each cell: median of $runs runs. Traces: $same."
echo
echo "Processors usable here: $(nproc); the print reads in parallel from 3 on."
echo
echo "| units | detail rows | server floor s | COPY s | krw trace PostgreSQL s | PostgreSQL/floor | PostgreSQL/COPY | krw trace SQLite s | PostgreSQL/SQLite |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
echo "| $units | $rows | $(seconds "$st") | $(seconds "$ct") | $(seconds "$pt") | $(ratio "$pt" "$st") | $(ratio "$pt" "$ct") | $(seconds "$qt") | $(ratio "$pt" "$qt") |"
if [[ -n "$before" ]]; then
  bt=$(median "${before_t[@]}")
  echo
  echo "Before ($before): trace on PostgreSQL $(seconds "$bt") s, $(ratio "$bt" "$ct") × COPY, in the same rounds."
  compared=0
  "$root/bench/compare_outputs.sh" --formats "trace text" "$before" "$build" "$url" \
    >"$work/compare" || compared=$?
  echo "Traces and texts of both builds on PostgreSQL: $(grep -c '^same' "$work/compare") prints the same, $(grep -c '^DIFFERS' "$work/compare") different."
  [[ $compared -eq 0 ]] || { grep -A6 '^DIFFERS' "$work/compare" >&2; exit 1; }
fi
[[ "$same" != DIFFERENT ]]
