#!/usr/bin/env bash
# Throw-away PostgreSQL server for the SQL-92 tests.
#
#   pg-test-server.sh start DIR   create a cluster, start it, load the server
#                                 catalogue and the test fixture, and write the
#                                 connection facts to DIR/conninfo.env
#   pg-test-server.sh stop DIR    stop the server and remove everything of it
#
# The cluster itself lives in a private directory under /tmp (short enough for
# a Unix socket path, and reachable by the unprivileged server user even when
# DIR sits under a home directory that user cannot enter); DIR/runtime names
# it. When run as root (as CI does) the server runs as the user "nobody",
# since PostgreSQL refuses to run as root.
#
# The server listens on its Unix socket (trust, for the administrator role
# kvadmin) and on a free port of 127.0.0.1 only (SCRAM passwords, for the test
# role kvuser, so tests can also try wrong passwords). conninfo.env holds:
#   KV_PG_HOST KV_PG_PORT KV_PG_DB KV_PG_SCRATCH_DB KV_PG_USER KV_PG_PASSWORD
#   KV_PG_SOCKET_DIR KV_PG_ADMIN_USER KV_PG_CATALOGUE
# Several servers may run at once (one per build directory): each picks its
# own port and retries with another when the port turns out to be taken.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
catalogue="$root/libsrc/drv_dvz9/server/catalogue.sql"
fixture="$root/tests/drv_dvz9/server/fixture.sql"

db=kvdb
scratch=kvscratch
admin=kvadmin
user=kvuser

die() { echo "pg-test-server: $*" >&2; exit 1; }

pg_bindir() {
  if [ -n "${KV_PG_BINDIR:-}" ]; then echo "$KV_PG_BINDIR"; return 0; fi
  if [ -x /usr/lib/postgresql/15/bin/postgres ]; then echo /usr/lib/postgresql/15/bin; return 0; fi
  local d
  for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    [ -x "$d/postgres" ] && { echo "$d"; return 0; }
  done
  command -v pg_ctl >/dev/null 2>&1 && { dirname "$(command -v pg_ctl)"; return 0; }
  die "no PostgreSQL server binaries found (install postgresql)"
}

# Runs a command as the server's user: "nobody" when we are root, else us.
as_server() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env -- "$@"
  else
    "$@"
  fi
}

server_owner_setup() {  # dir
  if [ "$(id -u)" -eq 0 ]; then chown nobody:nogroup "$1"; fi
  chmod 700 "$1"
}

# The postmaster's pid, when a postmaster of this data directory is alive.
live_postmaster() {  # data dir
  local pidfile="$1/postmaster.pid" pid
  [ -f "$pidfile" ] || return 1
  pid=$(head -n 1 "$pidfile" 2>/dev/null) || return 1
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  [ -r "/proc/$pid/cmdline" ] || return 1
  # Only a process started on this very data directory counts.
  local cmdline
  cmdline=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || return 1
  [[ "$cmdline" == *"$1"* ]] || return 1
  echo "$pid"
}

stop_server() {  # runtime dir
  local rt="$1" data="$1/data" bin pid i
  [ -d "$data" ] || return 0
  bin=$(pg_bindir)
  if live_postmaster "$data" >/dev/null; then
    as_server "$bin/pg_ctl" stop -D "$data" -m immediate -w -t 30 >/dev/null 2>&1 || true
  fi
  if pid=$(live_postmaster "$data"); then
    kill -KILL "$pid" 2>/dev/null || true
    for i in $(seq 50); do live_postmaster "$data" >/dev/null || break; sleep 0.1; done
  fi
  if live_postmaster "$data" >/dev/null; then
    die "server in $rt would not stop"
  fi
}

cmd_stop() {  # DIR
  local dir="$1" rt=""
  if [ -f "$dir/runtime" ]; then rt=$(cat "$dir/runtime"); fi
  if [ -n "$rt" ] && [ -d "$rt" ]; then
    stop_server "$rt"
    rm -rf -- "$rt"
  fi
  rm -rf -- "$dir"
}

random_port() {
  echo $(( 20000 + (RANDOM * 32768 + RANDOM) % 40000 ))
}

port_in_use() {  # port
  # /proc/net/tcp lists listening sockets (state 0A) with hexadecimal ports.
  local hex
  hex=$(printf '%04X' "$1")
  grep -qE "^ *[0-9]+: [0-9A-F]+:$hex [0-9A-F]+:[0-9A-F]+ 0A " /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

start_on_free_port() {  # bin rt -> echoes port
  local bin="$1" rt="$2" port attempt
  for attempt in $(seq 20); do
    port=$(random_port)
    port_in_use "$port" && continue
    if as_server "$bin/pg_ctl" start -D "$rt/data" -w -t 60 -l "$rt/server.log" \
         -o "-p $port" >/dev/null 2>&1; then
      echo "$port"
      return 0
    fi
    # Another server may have taken the port between the check and the bind.
    stop_server "$rt"
  done
  return 1
}

# Exit trap of a start: when it failed, show the end of the server log and
# leave no server nor directory behind.
cleanup_failed_start() {
  local status=$?
  [ "$status" -eq 0 ] && return 0
  set +e
  [ -f "$rt/server.log" ] && tail -n 30 "$rt/server.log" >&2
  cmd_stop "$dir"
  exit "$status"
}

cmd_start() {  # DIR
  local bin port password
  dir="$1"
  bin=$(pg_bindir)
  [ -f "$catalogue" ] || die "missing $catalogue"
  [ -f "$fixture" ] || die "missing $fixture"

  cmd_stop "$dir"  # leftovers of an interrupted run
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)  # global: the exit trap needs it
  rt=$(mktemp -d /tmp/kvpg.XXXXXX)  # global: the exit trap needs it
  echo "$rt" >"$dir/runtime"
  trap cleanup_failed_start EXIT

  server_owner_setup "$rt"
  as_server "$bin/initdb" -D "$rt/data" -U "$admin" -E UTF8 --locale=C.UTF-8 \
    --auth-local=trust --auth-host=scram-sha-256 >"$rt/initdb.log" 2>&1 \
    || { cat "$rt/initdb.log" >&2; die "initdb failed"; }
  cat >>"$rt/data/postgresql.conf" <<EOF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$rt'
fsync = off
synchronous_commit = off
full_page_writes = off
shared_buffers = 32MB
max_connections = 60
# The distributed-transaction tests prepare transactions.
max_prepared_transactions = 20
EOF
  cat >"$rt/data/pg_hba.conf" <<EOF
local all all trust
host all all 127.0.0.1/32 scram-sha-256
EOF

  port=$(start_on_free_port "$bin" "$rt") || die "could not start the server on a free port"

  password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  local psql=("$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$rt" -p "$port" -U "$admin")
  "${psql[@]}" -d postgres >/dev/null <<EOF
CREATE ROLE $user LOGIN PASSWORD '$password';
CREATE DATABASE $db;
CREATE DATABASE $scratch;
EOF
  # Both databases hold the catalogue and the fixture: tests only read the
  # first, whose catalog listings must stay exactly the fixture's; tests that
  # create objects of their own use the scratch database.
  local target
  for target in "$db" "$scratch"; do
    "${psql[@]}" -d "$target" -f "$catalogue" >/dev/null
    "${psql[@]}" -d "$target" -f "$fixture" >/dev/null
  done

  cat >"$dir/conninfo.env.tmp" <<EOF
KV_PG_HOST=127.0.0.1
KV_PG_PORT=$port
KV_PG_DB=$db
KV_PG_SCRATCH_DB=$scratch
KV_PG_USER=$user
KV_PG_PASSWORD=$password
KV_PG_SOCKET_DIR=$rt
KV_PG_ADMIN_USER=$admin
KV_PG_CATALOGUE=$catalogue
EOF
  mv "$dir/conninfo.env.tmp" "$dir/conninfo.env"
  trap - EXIT
  echo "PostgreSQL test server on 127.0.0.1:$port (socket $rt), facts in $dir/conninfo.env"
}

[ $# -eq 2 ] || die "usage: $0 start|stop DIR"
case "$1" in
  start) cmd_start "$2" ;;
  stop) cmd_stop "$2" ;;
  *) die "usage: $0 start|stop DIR" ;;
esac
