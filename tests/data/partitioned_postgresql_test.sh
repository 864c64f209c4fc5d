#!/usr/bin/env bash
# The statement on a PostgreSQL partitioned by company, with partitions on two other servers
# (scripts/with-partitioned-postgres.sh makes it): the same returns imported into the single
# server and copied into the partitioned one give the same trace for every company and for all
# companies, and the same month-end (--split empresa); and under a writer that keeps changing a
# company's rows on its shard, each print still reads one state of them.
# Usage (under scripts/with-partitioned-postgres.sh): partitioned_postgresql_test.sh KRW EFD_GEN
set -euo pipefail
krw=$1
efd_gen=$2
tmp=$(mktemp -d)
writer=""
cleanup() {
  if [[ -n "$writer" ]]; then kill "$writer" 2>/dev/null || true; wait "$writer" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "partitioned_postgresql_test: $*" >&2; exit 1; }
: "${KRW_TEST_PG_PARTITIONED_URL:?run under scripts/with-partitioned-postgres.sh}"
single=$KRW_TEST_PG_URL
partitioned=$KRW_TEST_PG_PARTITIONED_URL
psql=(env PGOPTIONS="-c client_min_messages=warning" psql -X -q -v ON_ERROR_STOP=1)

# Five companies: 1 and 5 on the main server's local partitions, 2 and 4 on shard 1, 3 on shard 2.
companies=5
"$efd_gen" --dir "$tmp/efd" --companies "$companies" --establishments 2 --developments 2 \
  --units 6 --year 2024 --months 12 >/dev/null
"$krw" import --db "$single" "$tmp/efd"/*.txt >/dev/null
for table in EMPRESA ESTABELECIMENTO EFDIMPORTUNIDADE EFDUNIDIMOBILIARIA EFDUNIDIMOBVENDIDA \
             EFDUNIDIMOBCUSTOINC EFDUNIDIMOBCUSTOORC; do
  "${psql[@]}" -d "$single" -c "\\copy $table TO STDOUT" |
    "${psql[@]}" -d "$partitioned" -c "\\copy $table FROM STDIN"
done
"${psql[@]}" -d "$partitioned" -c "ANALYZE" >/dev/null

# Every company has rows in each of the four tables, and the foreign ones are on their shards.
count() { psql -X -At -d "$1" -c "$2"; }
for table in EFDUNIDIMOBILIARIA EFDUNIDIMOBVENDIDA EFDUNIDIMOBCUSTOINC EFDUNIDIMOBCUSTOORC; do
  [[ $(count "$single" "SELECT count(DISTINCT CODIGOEMPRESA) FROM $table") -eq $companies ]] ||
    fail "$table does not hold the $companies companies"
  [[ $(count "$KRW_TEST_PG_SHARD1_URL" "SELECT string_agg(DISTINCT CODIGOEMPRESA::text, ',') FROM $table") == "2,4" ]] ||
    fail "$table: shard 1 does not hold companies 2 and 4"
  [[ $(count "$KRW_TEST_PG_SHARD2_URL" "SELECT string_agg(DISTINCT CODIGOEMPRESA::text, ',') FROM $table") == "3" ]] ||
    fail "$table: shard 2 does not hold company 3"
done

params=(--param pDataInicial=01/01/2024 --param pDataFinal=31/12/2024)
trace() {  # trace URL OUT [PARAM...]
  local url=$1 out=$2
  shift 2
  "$krw" print --db "$url" --format trace "${params[@]}" "$@" --output "$out"
}

# Every company alone, two of them across the servers, and all companies.
filters=("" 1 2 3 4 5 "2;3" "1-5")
for filter in "${filters[@]}"; do
  trace "$single" "$tmp/single.trace" --param "pCodigoEmpresa=$filter"
  trace "$partitioned" "$tmp/partitioned.trace" --param "pCodigoEmpresa=$filter"
  [[ $(wc -l <"$tmp/single.trace") -gt 20 ]] || fail "company '$filter': the trace is nearly empty"
  cmp -s "$tmp/single.trace" "$tmp/partitioned.trace" ||
    fail "company '$filter': the partitioned server's trace differs from the single server's"
done
# Each block alone, with another filter, reads the partitions as the whole does.
for listed in 0 1 2; do
  trace "$single" "$tmp/single.trace" --param "pListarInfo=$listed" --param pCodigoEstab=2
  trace "$partitioned" "$tmp/partitioned.trace" --param "pListarInfo=$listed" --param pCodigoEstab=2
  cmp -s "$tmp/single.trace" "$tmp/partitioned.trace" || fail "block $listed: the traces differ"
done

# The month-end over the partitioned server: one file per company, the single server's files.
export SOURCE_DATE_EPOCH=1714642200
for side in single partitioned; do
  url=$single
  [[ $side == partitioned ]] && url=$partitioned
  mkdir "$tmp/split_$side"
  "$krw" print --db "$url" "${params[@]}" --format text --split empresa \
    --output-dir "$tmp/split_$side" >/dev/null
done
[[ $(find "$tmp/split_partitioned" -type f | wc -l) -eq $companies ]] ||
  fail "--split empresa did not write a file per company"
diff -r "$tmp/split_single" "$tmp/split_partitioned" >&2 ||
  fail "--split empresa over the partitioned server differs from the single server's"

# A writer on a shard: each transaction moves every amount of a company's three detail tables
# and the dates of its units one step up, the next one step back. A print reading that shard
# must see one of the two states whole (its remote transaction holds one snapshot of the shard),
# whether it prints the company alone or every company (the other shard is not written).
toggle() {  # toggle COMPANY STEP
  echo "BEGIN;"
  echo "UPDATE EFDUNIDIMOBILIARIA SET DTOPER = DTOPER + $2 WHERE CODIGOEMPRESA = $1;"
  echo "UPDATE EFDUNIDIMOBVENDIDA SET VLTOTREC = VLTOTREC + 1000 * $2 WHERE CODIGOEMPRESA = $1;"
  echo "UPDATE EFDUNIDIMOBCUSTOINC SET VLBCCUSINC = VLBCCUSINC + 1000 * $2 WHERE CODIGOEMPRESA = $1;"
  echo "UPDATE EFDUNIDIMOBCUSTOORC SET VLCUSORCAJU = VLCUSORCAJU + 1000 * $2 WHERE CODIGOEMPRESA = $1;"
  echo "COMMIT;"
}
under_writer() {  # under_writer SHARD_URL COMPANY FILTER
  local shard=$1 company=$2 filter=$3 seen_b=0 i
  trace "$partitioned" "$tmp/a.trace" --param "pCodigoEmpresa=$filter"
  toggle "$company" 1 | "${psql[@]}" -d "$shard" >/dev/null
  trace "$partitioned" "$tmp/b.trace" --param "pCodigoEmpresa=$filter"
  toggle "$company" -1 | "${psql[@]}" -d "$shard" >/dev/null
  ! cmp -s "$tmp/a.trace" "$tmp/b.trace" || fail "the writer's change does not show in the trace"
  for ((i = 0; i < 20000; ++i)); do toggle "$company" 1; toggle "$company" -1; done >"$tmp/writer.sql"
  "${psql[@]}" -d "$shard" -f "$tmp/writer.sql" >/dev/null &
  writer=$!
  for ((i = 0; i < 25; ++i)); do
    trace "$partitioned" "$tmp/during.trace" --param "pCodigoEmpresa=$filter"
    if cmp -s "$tmp/during.trace" "$tmp/b.trace"; then
      seen_b=$((seen_b + 1))
    elif ! cmp -s "$tmp/during.trace" "$tmp/a.trace"; then
      fail "company '$filter' under a writer on its shard: the print mixes two states"
    fi
  done
  kill "$writer" 2>/dev/null || true
  wait "$writer" 2>/dev/null || true
  writer=""
  echo "partitioned_postgresql_test: company '$filter' under a writer: 25 prints, $seen_b of them after a step" >&2
  # The writer stopped part way: put the company back where it was.
  trace "$partitioned" "$tmp/after.trace" --param "pCodigoEmpresa=$filter"
  if cmp -s "$tmp/after.trace" "$tmp/b.trace"; then
    toggle "$company" -1 | "${psql[@]}" -d "$shard" >/dev/null
  fi
}
under_writer "$KRW_TEST_PG_SHARD1_URL" 2 2
under_writer "$KRW_TEST_PG_SHARD2_URL" 3 ""
echo "partitioned_postgresql_test: traces and month-end equal the single server's, one state under a writer"
