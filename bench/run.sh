#!/usr/bin/env bash
# Runs the ODBC throughput benchmark from scratch:
#   - installs missing Debian packages (odbc-postgresql among them);
#   - builds the drivers and the benchmark in release form (KV_BUILD_DIR,
#     default build/bench; KV_JOBS parallel jobs, default 4);
#   - starts a throw-away PostgreSQL server on loopback (tools/pg-test-server.sh)
#     with JIT off and max_wal_size 1GB (the benchmark tables have autovacuum
#     off);
#   - registers kvsql92w, kvsql92a and Debian's PostgreSQL ODBC driver (logging
#     off) in a temporary odbcinst.ini/odbc.ini;
#   - runs kv_odbc_throughput with the arguments given here (for a quick run:
#     --rows 200000 --insert-rows 20000 --runs 3), prints the report and keeps
#     it in KV_BUILD_DIR/bench-report.md; the latency scenarios alone (20 000
#     statements each, autocommit):
#     --scenarios latency-key-direct,latency-key-prepared,latency-one-direct,latency-one-prepared,pyodbc-latency-key,pyodbc-latency-one
#   - stops and removes the server, also when something fails.
# With "static-cursor" as the first argument it runs kv_static_cursor_bench
# instead (its arguments follow: --rows N, --dsn NAME); with "long-value"
# kv_long_value_bench (--mb N, --dsn NAME).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash tools/install-deps.sh
build=$(realpath -m "${KV_BUILD_DIR:-build/bench}")
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKV_BENCH=ON -DKV_TESTS=OFF -DKV_LOCK_RANK_CHECK=OFF >/dev/null
program=kv_odbc_throughput
if [ "${1:-}" = static-cursor ]; then
  program=kv_static_cursor_bench
  shift
elif [ "${1:-}" = long-value ]; then
  program=kv_long_value_bench
  shift
fi
cmake --build "$build" -j "${KV_JOBS:-4}" --target "$program" kvsql92w kvsql92a >/dev/null

psqlodbc=$(dpkg -L odbc-postgresql | grep '/psqlodbcw\.so$' | head -n 1)
[ -n "$psqlodbc" ] || { echo "bench: Debian's psqlodbcw.so not found" >&2; exit 1; }

work=$(mktemp -d /tmp/kvbench.XXXXXX)
cleanup() {
  bash "$root/tools/pg-test-server.sh" stop "$work/server" >/dev/null 2>&1 || true
  rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

bash tools/pg-test-server.sh start "$work/server" >/dev/null
# shellcheck disable=SC1091
. "$work/server/conninfo.env"
psql -X -q -v ON_ERROR_STOP=1 -h "$KV_PG_SOCKET_DIR" -p "$KV_PG_PORT" -U "$KV_PG_ADMIN_USER" \
  -d "$KV_PG_SCRATCH_DB" >/dev/null <<SQL
CREATE SCHEMA IF NOT EXISTS kvbench AUTHORIZATION "$KV_PG_USER";
ALTER SYSTEM SET jit = off;
ALTER SYSTEM SET max_wal_size = '1GB';
SELECT pg_reload_conf();
SQL

mkdir -p "$work/odbc"
printf '%s\n' \
  "[KV SQL92 W]" "Driver=$build/drivers/libkvsql92w.so" "" \
  "[KV SQL92 A]" "Driver=$build/drivers/libkvsql92a.so" "" \
  "[PostgreSQL Unicode]" "Driver=$psqlodbc" >"$work/odbc/odbcinst.ini"
kv_dsn() {  # name driver
  printf '%s\n' "[$1]" "Driver=$2" "HostName=$KV_PG_HOST" "Port=$KV_PG_PORT" "DatabaseName=$KV_PG_SCRATCH_DB" ""
}
{
  kv_dsn kvsql92w "KV SQL92 W"
  kv_dsn kvsql92a "KV SQL92 A"
  printf '%s\n' "[psqlodbc]" "Driver=PostgreSQL Unicode" "Servername=$KV_PG_HOST" "Port=$KV_PG_PORT" \
    "Database=$KV_PG_SCRATCH_DB" "SSLMode=disable" "Debug=0" "CommLog=0"
} >"$work/odbc/odbc.ini"
# Empty registry scopes: no setting of this machine's user steers the drivers.
touch "$work/registry-user.ini" "$work/registry-machine.ini"
export ODBCSYSINI="$work/odbc" ODBCINI="$work/odbc/odbc.ini"
export KV_REGISTRY_USER="$work/registry-user.ini" KV_REGISTRY_MACHINE="$work/registry-machine.ini"
export KV_PG_HOST KV_PG_PORT KV_PG_USER KV_PG_PASSWORD KV_PG_DB="$KV_PG_SCRATCH_DB"

"$build/bench/$program" "$@" | tee "$build/bench-report.md"
