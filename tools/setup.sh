#!/usr/bin/env bash
# First run on a new machine: installs what the build needs, builds the
# libraries in release form, then shows the SQL-92 drivers at work:
#   - a throw-away PostgreSQL server (build/demo-server; kept between runs),
#     or the server named by KV_PG_HOST, KV_PG_PORT, KV_PG_DB, KV_PG_USER
#     and KV_PG_PASSWORD, on which the catalogue script is loaded;
#   - kvsql92w and kvsql92a registered with unixODBC in a user-level
#     odbcinst.ini and odbc.ini under ~/.config/kestrova/odbc (data sources
#     KV_SQL92_A, KV_SQL92_W), with env.sh beside them to point unixODBC
#     there (unixODBC reads drivers only from ODBCSYSINI or /etc);
#   - a table created, filled and read through isql and iusql.
# Running it again reuses the build, the server and the registrations.
# KV_BUILD_DIR (default build/release) and KV_JOBS (default: every core)
# steer the build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
build=${KV_BUILD_DIR:-build/release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF >/dev/null
cmake --build "$build" -j "${KV_JOBS:-$(nproc)}"

echo
echo "Built:"
find "$build" -name '*.a' -o -name '*.so' | grep -v CMakeFiles | sort | while read -r f; do
  printf '  %-50s %8d bytes\n' "$f" "$(stat -c %s "$f")"
done

# ---- the server --------------------------------------------------------------
demo=$build/demo-server
if [ -n "${KV_PG_HOST:-}" ]; then
  : "${KV_PG_PORT:=5432}" "${KV_PG_DB:?KV_PG_DB names the database}" "${KV_PG_USER:?KV_PG_USER names the user}"
  : "${KV_PG_PASSWORD:=}"
  echo
  echo "Loading the catalogue into $KV_PG_DB on $KV_PG_HOST:$KV_PG_PORT"
  PGPASSWORD="$KV_PG_PASSWORD" psql -q -v ON_ERROR_STOP=1 -h "$KV_PG_HOST" -p "$KV_PG_PORT" -U "$KV_PG_USER" \
    -d "$KV_PG_DB" -f libsrc/drv_dvz9/server/catalogue.sql >/dev/null ||
    echo "  (could not load it: an administrator loads it once, see docs/sql92-server.md)"
  demo_schema=public
else
  running() { [ -f "$demo/conninfo.env" ] && (. "$demo/conninfo.env" && pg_isready -q -h "$KV_PG_SOCKET_DIR" -p "$KV_PG_PORT"); }
  if ! running; then
    [ -d "$demo" ] && bash tools/pg-test-server.sh stop "$demo" >/dev/null 2>&1 || true
    bash tools/pg-test-server.sh start "$demo"
  fi
  # shellcheck disable=SC1091
  . "$demo/conninfo.env"
  KV_PG_DB=$KV_PG_SCRATCH_DB
  demo_schema=kv_demo
  psql -q -h "$KV_PG_SOCKET_DIR" -p "$KV_PG_PORT" -U "$KV_PG_ADMIN_USER" -d "$KV_PG_DB" \
    -c "CREATE SCHEMA IF NOT EXISTS $demo_schema AUTHORIZATION \"$KV_PG_USER\"" >/dev/null
fi

# ---- registration with unixODBC (user level) -------------------------------------
# Replaces our own sections and keeps every other one.
set_section() {  # file section key=value...
  local file=$1 section=$2; shift 2
  touch "$file"
  awk -v s="[$section]" 'BEGIN{skip=0} /^\[/{skip=($0==s)} !skip' "$file" >"$file.tmp"
  { printf '[%s]\n' "$section"; printf '%s\n' "$@"; echo; } >>"$file.tmp"
  mv "$file.tmp" "$file"
}
config="$HOME/.config/kestrova/odbc"
mkdir -p "$config"
odbcinst_ini="$config/odbcinst.ini"
odbc_ini="$config/odbc.ini"
printf 'export ODBCSYSINI=%q ODBCINI=%q\n' "$config" "$odbc_ini" >"$config/env.sh"
# shellcheck disable=SC1091
. "$config/env.sh"
for kind in a w; do
  set_section "$odbcinst_ini" "KV SQL92 ${kind^^}" \
    "Description=Kestrova SQL-92 driver (${kind/a/ANSI}${kind/w/wide} entry points)" \
    "Driver=$(realpath "$build")/drivers/libkvsql92$kind.so"
  set_section "$odbc_ini" "KV_SQL92_${kind^^}" "Driver=KV SQL92 ${kind^^}" "HostName=$KV_PG_HOST" \
    "Port=$KV_PG_PORT" "DatabaseName=$KV_PG_DB"
done
echo
echo "Registered drivers \"KV SQL92 A\" and \"KV SQL92 W\" in $odbcinst_ini"
echo "and data sources KV_SQL92_A and KV_SQL92_W in $odbc_ini;"
echo "to use them:  . $config/env.sh"

# ---- a few statements ----------------------------------------------------------------
run_sql() {  # program dsn statements...
  local program=$1 dsn=$2; shift 2
  echo
  echo "== $program $dsn"
  printf '%s\n' "$@" | "$program" -b -v "$dsn" "$KV_PG_USER" "$KV_PG_PASSWORD"
}
table=$demo_schema.kv_demo_rows
run_sql isql KV_SQL92_A \
  "DROP TABLE IF EXISTS $table" \
  "CREATE TABLE $table (id integer PRIMARY KEY, name varchar(40), born date)" \
  "INSERT INTO $table VALUES (1, 'Ada', {d '1815-12-10'}), (2, 'Blaise', {d '1623-06-19'})" \
  "SELECT id, {fn ucase(name)} AS name, born FROM $table ORDER BY id"
run_sql iusql KV_SQL92_W \
  "INSERT INTO $table VALUES (3, 'Émilie 🙂', {d '1706-12-17'})" \
  "SELECT id, name, born FROM $table ORDER BY id"
