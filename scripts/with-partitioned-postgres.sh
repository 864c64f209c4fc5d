#!/usr/bin/env bash
# Runs CMD beside three private PostgreSQL servers on loopback (each started and stopped on every
# path by scripts/with-postgres.sh: a fresh cluster in a temporary folder, a free port): a main
# server and two shards. On the main server, the database krw_partitioned holds the four
# statement tables partitioned by CODIGOEMPRESA (LIST), some partitions local and some
# postgres_fdw foreign tables on the shards:
#   company 1 and any company not listed (DEFAULT)  local, on the main server
#   companies 2 and 4                               foreign, on shard 1
#   company 3                                       foreign, on shard 2
# EMPRESA, ESTABELECIMENTO and the import's own table stay plain local tables. Every table is
# empty. KRW_PARTITIONED_DATABASES (names, space-separated) asks for several such databases, each
# with its own databases on the shards; the first is the one exported. Exports for CMD:
#   KRW_TEST_PG_URL              the main server's plain database (db/schema.sql as the import
#                                makes it), for the single-server side of a comparison
#   KRW_TEST_PG_PARTITIONED_URL  the partitioned database on the main server
#   KRW_TEST_PG_SHARD1_URL, KRW_TEST_PG_SHARD2_URL  its databases on the shards (the foreign
#                                partitions' tables, under the tables' own names)
# and exits with CMD's status.
# Usage: scripts/with-partitioned-postgres.sh CMD [ARG...]
set -euo pipefail

if [[ $# -eq 0 ]]; then
  echo "usage: scripts/with-partitioned-postgres.sh CMD [ARG...]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

# Each server is one level of scripts/with-postgres.sh around the next: the shards first, then
# the main server, so that every one is stopped whatever way CMD ends.
stage=${KRW_PARTITIONED_STAGE:-0}
case "$stage" in
  0) exec env KRW_PARTITIONED_STAGE=1 "$here/with-postgres.sh" "$0" "$@" ;;
  1) exec env KRW_PARTITIONED_STAGE=2 KRW_TEST_PG_SHARD1_URL="$KRW_TEST_PG_URL" \
       "$here/with-postgres.sh" "$0" "$@" ;;
  2) exec env KRW_PARTITIONED_STAGE=3 KRW_TEST_PG_SHARD2_URL="$KRW_TEST_PG_URL" \
       "$here/with-postgres.sh" "$0" "$@" ;;
  3) ;;
  *) echo "with-partitioned-postgres: bad stage $stage" >&2; exit 2 ;;
esac
unset KRW_PARTITIONED_STAGE

psql=(env PGOPTIONS="-c client_min_messages=warning" psql -X -q -v ON_ERROR_STOP=1)
main_url="$KRW_TEST_PG_URL"
shard_urls=("$KRW_TEST_PG_SHARD1_URL" "$KRW_TEST_PG_SHARD2_URL")

# host, port and database of a postgresql://USER@HOST:PORT/DB address.
url_host() { local rest=${1#*@}; echo "${rest%%:*}"; }
url_port() { local rest=${1#*@}; rest=${rest#*:}; echo "${rest%%/*}"; }
url_user() { local rest=${1#postgresql://}; echo "${rest%%@*}"; }

# The statement tables (db/schema.sql).
statement_tables=(EFDUNIDIMOBILIARIA EFDUNIDIMOBVENDIDA EFDUNIDIMOBCUSTOINC EFDUNIDIMOBCUSTOORC)

"${psql[@]}" -d "$main_url" -f "$root/db/schema.sql" >/dev/null

# One partitioned database NAME on the main server, its foreign partitions in databases NAME on
# the shards (the schema's tables under their own names, with their indexes).
make_partitioned() {
  local name=$1 n shard table lower
  for shard in "${shard_urls[@]}"; do
    "${psql[@]}" -d "$shard" -c "CREATE DATABASE $name" >/dev/null
    "${psql[@]}" -d "${shard%/*}/$name" -f "$root/db/schema.sql" >/dev/null
  done
  "${psql[@]}" -d "$main_url" -c "CREATE DATABASE $name" >/dev/null
  {
    # The statement tables become partitioned tables: the same columns, the same index on the
    # parent, which each local partition inherits.
    awk '
      /^CREATE TABLE (EFDUNIDIMOBILIARIA|EFDUNIDIMOBVENDIDA|EFDUNIDIMOBCUSTOINC|EFDUNIDIMOBCUSTOORC) \($/ { partitioned = 1 }
      partitioned && /^\);$/ { print ") PARTITION BY LIST (CODIGOEMPRESA);"; partitioned = 0; next }
      { print }' "$root/db/schema.sql"
    echo "CREATE EXTENSION postgres_fdw;"
    n=0
    for shard in "${shard_urls[@]}"; do
      n=$((n + 1))
      echo "CREATE SERVER shard$n FOREIGN DATA WRAPPER postgres_fdw OPTIONS (host '$(url_host "$shard")', port '$(url_port "$shard")', dbname '$name');"
      echo "CREATE USER MAPPING FOR CURRENT_USER SERVER shard$n OPTIONS (user '$(url_user "$shard")');"
    done
    for table in "${statement_tables[@]}"; do
      # The foreign table names the shard's table as the server folds it (lower case).
      lower=${table,,}
      echo "CREATE TABLE ${table}_1 PARTITION OF $table FOR VALUES IN (1);"
      echo "CREATE FOREIGN TABLE ${table}_2_4 PARTITION OF $table FOR VALUES IN (2, 4) SERVER shard1 OPTIONS (table_name '$lower');"
      echo "CREATE FOREIGN TABLE ${table}_3 PARTITION OF $table FOR VALUES IN (3) SERVER shard2 OPTIONS (table_name '$lower');"
      echo "CREATE TABLE ${table}_rest PARTITION OF $table DEFAULT;"
    done
  } | "${psql[@]}" -d "${main_url%/*}/$name" -f - >/dev/null
}
for name in ${KRW_PARTITIONED_DATABASES:-krw_partitioned}; do
  [[ $name =~ ^[a-z_][a-z0-9_]*$ ]] || { echo "with-partitioned-postgres: bad database name $name" >&2; exit 2; }
  make_partitioned "$name"
done
first=${KRW_PARTITIONED_DATABASES:-krw_partitioned}
first=${first%% *}
KRW_TEST_PG_PARTITIONED_URL="${main_url%/*}/$first"
KRW_TEST_PG_SHARD1_URL="${KRW_TEST_PG_SHARD1_URL%/*}/$first"
KRW_TEST_PG_SHARD2_URL="${KRW_TEST_PG_SHARD2_URL%/*}/$first"
export KRW_TEST_PG_PARTITIONED_URL
export KRW_TEST_PG_SHARD1_URL KRW_TEST_PG_SHARD2_URL
echo "with-partitioned-postgres: $KRW_TEST_PG_PARTITIONED_URL, shards $(url_port "$KRW_TEST_PG_SHARD1_URL") and $(url_port "$KRW_TEST_PG_SHARD2_URL")" >&2

set +e
"$@"
status=$?
set -e
exit "$status"
