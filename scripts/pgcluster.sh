#!/usr/bin/env bash
# A private PostgreSQL cluster for the tests: Unix socket only, a password made for the run.
#   scripts/pgcluster.sh start            makes and starts a cluster in a new temporary
#                                         folder; prints its connection string (the folder
#                                         is its Data Source)
#   scripts/pgcluster.sh stop FOLDER      stops that cluster and removes its folder
#   scripts/pgcluster.sh restart FOLDER   stops the server and starts it again (the
#                                         connections it had are lost)
#   scripts/pgcluster.sh run CMD [ARG...] starts two clusters, runs CMD with
#                                         ZQ_TEST_PG_CONNECTION (the shared one) and
#                                         ZQ_TEST_PG_RESTART_CONNECTION (one that a single
#                                         test may restart) in its environment, and stops
#                                         both when CMD ends, also on failure or a signal.
#                                         A cluster that cannot start fails the run under CI
#                                         (CI set and not "false", or ZQ_REQUIRE_PG=1 as
#                                         .ci/run sets it); elsewhere CMD runs
#                                         without the variables and the tests that need
#                                         them skip.
#   scripts/pgcluster.sh --help|-h        prints this and exits
# The server runs as the invoking user, or as "postgres" when that is root (the
# server refuses root). It listens on no TCP port; the socket lives in the
# cluster's folder. The password is written only to a file of the server's
# user for initdb (removed at once) and to the connection string on standard
# output; nothing of ours logs it.
# Environment: CI and ZQ_REQUIRE_PG (above); TMPDIR, where a user other than
# root makes the cluster's folder (root makes it under /tmp, which the
# server's user can reach).
# Exit codes: 0 done; 1 the cluster could not be made, started or stopped (or,
# for run under CI, could not start); 2 a wrong command line; for run, CMD's
# own code (130 or 143 when interrupted or terminated).
set -euo pipefail
case "${1:-}" in
  -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
esac

pg_bindir() {
  local dir
  for dir in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    if [ -x "$dir/initdb" ] && [ -x "$dir/pg_ctl" ]; then
      echo "$dir"
      return 0
    fi
  done
  echo "pgcluster: no PostgreSQL server found under /usr/lib/postgresql (install postgresql)" >&2
  return 1
}

# Runs a command as the server's user.
as_server_user() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

start_cluster() {
  local bindir folder base password port=5432
  bindir=$(pg_bindir) || return 1
  # The server's user must reach the folder: a private TMPDIR of root's would hide it.
  if [ "$(id -u)" -eq 0 ]; then
    base=/tmp
  else
    base=${TMPDIR:-/tmp}
  fi
  folder=$(mktemp -d "$base/zq-pgcluster.XXXXXXXX") || return 1
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres:postgres "$folder"
  fi
  chmod 0700 "$folder"
  password=$(od -An -N24 -tx1 /dev/urandom | tr -d ' \n')
  (
    umask 077
    printf '%s\n' "$password" | as_server_user tee "$folder/pwfile" >/dev/null
  )
  if ! as_server_user "$bindir/initdb" -D "$folder/data" -U zqtest --pwfile="$folder/pwfile" \
    -E UTF8 --locale=C --auth-local=scram-sha-256 --auth-host=reject >"$folder/initdb.log" 2>&1; then
    rm -f "$folder/pwfile"
    echo "pgcluster: initdb failed:" >&2
    tail -n 20 "$folder/initdb.log" >&2
    rm -rf "$folder"
    return 1
  fi
  rm -f "$folder/pwfile"
  cat >>"$folder/data/postgresql.conf" <<EOF
listen_addresses = ''
unix_socket_directories = '$folder'
port = $port
password_encryption = 'scram-sha-256'
max_connections = 100
fsync = off
synchronous_commit = off
full_page_writes = off
EOF
  # Only the socket, only with the password.
  printf 'local all all scram-sha-256\n' >"$folder/hba"
  as_server_user cp "$folder/hba" "$folder/data/pg_hba.conf"
  rm -f "$folder/hba"
  if ! as_server_user "$bindir/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 60 start >/dev/null; then
    echo "pgcluster: the server did not start:" >&2
    tail -n 20 "$folder/server.log" >&2 || true
    as_server_user "$bindir/pg_ctl" -D "$folder/data" -m immediate stop >/dev/null 2>&1 || true
    rm -rf "$folder"
    return 1
  fi
  printf 'Provider=PostgreSQL;Data Source=%s;Port=%s;Initial Catalog=postgres;User ID=zqtest;Password=%s\n' \
    "$folder" "$port" "$password"
}

# Refuses a folder that this script did not make.
check_folder() {
  local folder=${1:-}
  case "$folder" in
    */zq-pgcluster.*) ;;
    *)
      echo "pgcluster: not a cluster folder: '$folder'" >&2
      return 1
      ;;
  esac
  [ -d "$folder/data" ] || {
    echo "pgcluster: no cluster in '$folder'" >&2
    return 1
  }
}

stop_cluster() {
  local folder=$1 bindir
  [ -d "$folder" ] || return 0
  bindir=$(pg_bindir) || return 1
  if [ -d "$folder/data" ]; then
    as_server_user "$bindir/pg_ctl" -D "$folder/data" -m fast -w -t 60 stop >/dev/null 2>&1 ||
      as_server_user "$bindir/pg_ctl" -D "$folder/data" -m immediate stop >/dev/null 2>&1 || true
  fi
  rm -rf "$folder"
}

restart_cluster() {
  local folder=$1 bindir
  bindir=$(pg_bindir) || return 1
  as_server_user "$bindir/pg_ctl" -D "$folder/data" -m fast -w -t 60 stop >/dev/null
  as_server_user "$bindir/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 60 start >/dev/null
}

is_ci() {
  [ "${ZQ_REQUIRE_PG:-}" = 1 ] && return 0
  [ -n "${CI:-}" ] && [ "${CI:-}" != "false" ] && [ "${CI:-}" != "0" ]
}

# Data Source of a connection string made by start_cluster.
folder_of() {
  local rest=${1#*Data Source=}
  echo "${rest%%;*}"
}

# The clusters of "run"; global, since the EXIT trap runs after the function has returned.
run_shared=""
run_restart=""
stop_run_clusters() {
  [ -n "$run_shared" ] && stop_cluster "$(folder_of "$run_shared")"
  [ -n "$run_restart" ] && stop_cluster "$(folder_of "$run_restart")"
  run_shared=""
  run_restart=""
}

run_with_clusters() {
  local status=0
  trap stop_run_clusters EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  if run_shared=$(start_cluster) && run_restart=$(start_cluster); then
    echo "pgcluster: two clusters up under $(dirname "$(folder_of "$run_shared")")" >&2
    export ZQ_TEST_PG_CONNECTION="$run_shared" ZQ_TEST_PG_RESTART_CONNECTION="$run_restart"
  else
    stop_run_clusters
    if is_ci; then
      echo "pgcluster: no PostgreSQL cluster could be started; failing the CI run" >&2
      exit 1
    fi
    echo "pgcluster: no PostgreSQL cluster; the tests that need one will skip" >&2
  fi
  "$@" || status=$?
  stop_run_clusters
  exit $status
}

command=${1:-}
# start takes no argument, stop and restart only the folder.
case "$command" in
  start) max_arguments=1 ;;
  stop | restart) max_arguments=2 ;;
  *) max_arguments=$# ;;
esac
if [ $# -gt "$max_arguments" ]; then
  echo "pgcluster: unknown argument: ${*:max_arguments+1:1} ($command takes $([ "$max_arguments" -eq 1 ] && echo none || echo the folder alone); see --help)" >&2
  exit 2
fi
case "$command" in
  start) start_cluster ;;
  stop)
    check_folder "${2:-}"
    stop_cluster "$2"
    ;;
  restart)
    check_folder "${2:-}"
    restart_cluster "$2"
    ;;
  run)
    shift
    [ $# -gt 0 ] || {
      echo "usage: $0 run COMMAND [ARGUMENT...]" >&2
      exit 2
    }
    run_with_clusters "$@"
    ;;
  -*)
    echo "pgcluster: unknown option: $command (see --help)" >&2
    exit 2
    ;;
  *)
    echo "usage: $0 start | stop FOLDER | restart FOLDER | run COMMAND [ARGUMENT...]" >&2
    exit 2
    ;;
esac
