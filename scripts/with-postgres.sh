#!/usr/bin/env bash
# Runs CMD with a private PostgreSQL server: a fresh cluster in a temporary folder, listening on
# loopback only, on a free port, with its socket in that folder. Exports
#   KRW_TEST_PG_URL=postgresql://USER@127.0.0.1:PORT/DB
# for CMD, stops the server and removes the folder on every path, and exits with CMD's status.
# Installs the server from Debian's packages when it is missing. With KRW_TEST_PG_TLS=DIR (a
# folder holding server.crt and server.key), the server takes TLS with that certificate and
# refuses every connection on loopback that is not TLS.
# Usage: scripts/with-postgres.sh CMD [ARG...]
set -euo pipefail

if [[ $# -eq 0 ]]; then
  echo "usage: scripts/with-postgres.sh CMD [ARG...]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)

# The newest server installed (Debian keeps each major version in its own folder).
find_bindir() {
  local dir
  for dir in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    [[ -x "$dir/initdb" && -x "$dir/pg_ctl" ]] && { echo "$dir"; return 0; }
  done
  if command -v initdb >/dev/null && command -v pg_ctl >/dev/null; then
    dirname "$(command -v initdb)"
    return 0
  fi
  return 1
}

bindir=$(find_bindir) || {
  "$here/setup.sh" --test
  bindir=$(find_bindir) || { echo "with-postgres: no PostgreSQL server found" >&2; exit 1; }
}
psql=$(command -v psql || echo "$bindir/psql")

# The server refuses to run as root: it then runs as the postgres account, which owns the folder.
as_server=()
if [[ $(id -u) -eq 0 ]]; then
  id postgres >/dev/null 2>&1 || { echo "with-postgres: no 'postgres' account to run the server" >&2; exit 1; }
  as_server=(runuser -u postgres --)
fi

# The server's account must reach the folder: a TMPDIR it cannot enter falls back to /tmp.
base="${TMPDIR:-/tmp}"
if [[ ${#as_server[@]} -gt 0 ]] && ! "${as_server[@]}" test -w "$base" -a -x "$base"; then
  base=/tmp
fi
tmp=$(mktemp -d "$base/krw-pg.XXXXXX")
data="$tmp/data"
started=0
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [[ $started -eq 1 ]]; then
    "${as_server[@]}" "$bindir/pg_ctl" -D "$data" -m fast -w stop >/dev/null 2>&1 ||
      "${as_server[@]}" "$bindir/pg_ctl" -D "$data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [[ ${#as_server[@]} -gt 0 ]]; then chown postgres: "$tmp"; fi
chmod 700 "$tmp"

user=krw_test
database=krw_test
"${as_server[@]}" "$bindir/initdb" -D "$data" -U "$user" --auth=trust --encoding=UTF8 --no-locale \
  --no-sync >"$tmp/initdb.log" 2>&1 || { cat "$tmp/initdb.log" >&2; exit 1; }

# The role krw_auth (it has no password) must give one on loopback: the tests of failed
# authentication use it. Everyone else is trusted on this private server.
hba="$data/pg_hba.conf"
{ echo "host all krw_auth 127.0.0.1/32 scram-sha-256"; cat "$hba"; } >"$tmp/pg_hba.conf"
cat "$tmp/pg_hba.conf" >"$hba"
rm -f "$tmp/pg_hba.conf"

tls_options=""
if [[ -n "${KRW_TEST_PG_TLS:-}" ]]; then
  cp "$KRW_TEST_PG_TLS/server.crt" "$KRW_TEST_PG_TLS/server.key" "$data/"
  chmod 600 "$data/server.key"
  if [[ ${#as_server[@]} -gt 0 ]]; then chown postgres: "$data/server.crt" "$data/server.key"; fi
  { echo "hostnossl all all 127.0.0.1/32 reject"; cat "$hba"; } >"$tmp/pg_hba.conf"
  cat "$tmp/pg_hba.conf" >"$hba"
  rm -f "$tmp/pg_hba.conf"
  tls_options="-c ssl=on -c ssl_cert_file=server.crt -c ssl_key_file=server.key"
fi

# A port that is free now; should another process take it before the server binds, try again.
free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

for attempt in 1 2 3 4 5; do
  port=$(free_port) || { echo "with-postgres: no free port" >&2; exit 1; }
  started=1  # a server that is slow to come up is stopped all the same
  if "${as_server[@]}" "$bindir/pg_ctl" -D "$data" -l "$tmp/server.log" -w -t 60 \
       -o "-c listen_addresses=127.0.0.1 -p $port -k $tmp -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c lc_messages=C -c max_connections=200 $tls_options" \
       start >/dev/null 2>&1; then
    break
  fi
  if [[ $attempt -eq 5 ]]; then
    echo "with-postgres: the server did not start:" >&2
    tail -n 20 "$tmp/server.log" >&2 || true
    exit 1
  fi
done

"$psql" -X -q -h 127.0.0.1 -p "$port" -U "$user" -d postgres -v ON_ERROR_STOP=1 \
  -c "CREATE DATABASE $database" -c "CREATE ROLE krw_auth LOGIN" >/dev/null

export KRW_TEST_PG_URL="postgresql://$user@127.0.0.1:$port/$database"
echo "with-postgres: server on 127.0.0.1:$port ($("$bindir/postgres" --version))" >&2

set +e
"$@"
status=$?
set -e
exit "$status"
