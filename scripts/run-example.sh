#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole road once: the relay
# (with the worker behind it) listening in a fresh runtime folder, zq-host's
# connection test and one call through the call client library, each with its
# output and exit code, then the relay's log.
#   scripts/run-example.sh                         calls CheckMSWordInstalled
#   scripts/run-example.sh METHOD [name=value ...] makes that call instead
#                                                  (zq-host call's arguments, --ns included)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target zq-host zqtsaddin-relay ZqTSAddinStub

host=$PWD/build/standins/host/zq-host
relay=$PWD/build/standins/relay/zqtsaddin-relay
worker=$PWD/build/nonreleased/zqtsaddin/zqtsaddinstub/ZqTSAddinStub
[ $# -gt 0 ] || set -- CheckMSWordInstalled

# A fresh private runtime folder, as a remote-desktop session gives one.
XDG_RUNTIME_DIR=$(mktemp -d)
chmod 0700 "$XDG_RUNTIME_DIR"
export XDG_RUNTIME_DIR
log=$XDG_RUNTIME_DIR/zqtsaddin-relay.log
relay_pid=
cleanup() {
  if [ -n "$relay_pid" ]; then
    kill -TERM "$relay_pid" 2>/dev/null || true
    wait "$relay_pid" 2>/dev/null || true
  fi
  rm -rf "$XDG_RUNTIME_DIR"
}
trap cleanup EXIT

# The hosts' channel logs land in their current folder.
cd "$XDG_RUNTIME_DIR"
"$relay" --worker "$worker" --log "$log" &
relay_pid=$!
# The socket appears once the relay listens.
for _ in $(seq 100); do
  [ -S "$XDG_RUNTIME_DIR/ZQTS" ] && break
  kill -0 "$relay_pid" 2>/dev/null || { echo "--- the relay did not start"; exit 1; }
  sleep 0.1
done

run() {
  echo "--- zq-host $*"
  set +e
  "$host" "$@"
  local code=$?
  set -e
  echo "--- exit code: $code"
}
run test
run call "$@"

kill -TERM "$relay_pid"
wait "$relay_pid" || true
relay_pid=
echo "--- relay log ($log)"
cat "$log"
if [ -s "${log%.log}-worker-stderr.log" ]; then
  echo "--- worker's standard error"
  cat "${log%.log}-worker-stderr.log"
fi
