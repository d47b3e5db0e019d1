#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole road once: the relay
# (with the worker behind it) listening in a fresh runtime folder, zq-host's
# connection test, one document sent through GetAllDocumentText to the Word
# stand-in (registered in a scratch configuration of this run alone, never the
# user's) with its text printed, then opened for the stand-in's scripted user
# (examples/word-scenario.txt), who changes and saves it and quits Word, so
# that it comes back to this side's file before the next call is served;
# then a patient of the imaging stand-in
# (registered the same way, scripted by examples/imaging-scenario.txt) and its
# primary image twice through a scratch thumbnail cache, the second time from
# the cache without a packet; then the plain machine's answer to one call;
# each with its output and exit code, then the relay's logs. Exits with 0 when
# the document came through, came back saved by the user with the scripted
# text, the call after it was served, and the second image came from the cache.
#   scripts/run-example.sh                         calls CheckMSWordInstalled last
#   scripts/run-example.sh METHOD [name=value ...] makes that call last instead
#                                                  (zq-host call's arguments, --ns included)
#   scripts/run-example.sh --help|-h               prints this and exits
# Environment:
#   ZQ_JOBS          compile jobs (default: the number of cores), as for scripts/test.sh
# The programs it starts get a scratch XDG_RUNTIME_DIR, XDG_CONFIG_HOME,
# XDG_DATA_HOME, HOME and TMPDIR.
# Exit codes: 0 the road worked; 1 it did not, or the relay did not start, or
# building failed; install-deps.sh's code when a package is missing; 2 an
# unknown option (one starting with "-" other than a leading --ns), before
# anything is built.
set -euo pipefail
case "${1:-}" in
  -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
esac
# The last call's arguments are zq-host call's: --ns and its value first, then
# the method and its pairs; any other option is a typo, refused before
# anything is built.
for ((at = 1; at <= $#; at++)); do
  argument=${!at}
  if [ "$at" -eq 1 ] && [ "$argument" = --ns ]; then
    at=$((at + 1))
  elif [[ "$argument" == -* ]]; then
    echo "run-example: unknown option: $argument (see --help)" >&2
    exit 2
  fi
done
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "${ZQ_JOBS:-$(nproc)}" --target zq-host zqtsaddin-relay ZqTSAddinStub

host=$PWD/build/standins/host/zq-host
relay=$PWD/build/standins/relay/zqtsaddin-relay
worker=$PWD/build/nonreleased/zqtsaddin/zqtsaddinstub/ZqTSAddinStub
[ $# -gt 0 ] || set -- CheckMSWordInstalled

# One scratch folder holds everything this run makes: the session's runtime
# folder (private, as a remote-desktop session gives one), the configuration,
# data, home and temporary folders of the programs it starts. The user's own
# configuration and data are never read or written: zq-host reads its
# registry (the thumbnail cache's key) from an empty scratch configuration,
# and each relay is given one of its own.
scratch=$(mktemp -d)
chmod 0700 "$scratch"
runtime=$scratch/runtime
mkdir -m 0700 "$runtime" "$scratch/config" "$scratch/config/host" "$scratch/data" "$scratch/home" "$scratch/tmp" \
  "$scratch/work"
export XDG_RUNTIME_DIR=$runtime XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config/host HOME=$scratch/home \
  TMPDIR=$scratch/tmp
relay_pid=
stop_relay() {
  if [ -n "$relay_pid" ]; then
    kill -TERM "$relay_pid" 2>/dev/null || true
    wait "$relay_pid" 2>/dev/null || true
    relay_pid=
  fi
}
cleanup() {
  stop_relay
  case "$scratch" in
  /*/tmp.*) rm -rf -- "$scratch" ;;
  esac
}
trap cleanup EXIT

# Starts the relay (and so its worker) with the configuration folder $1 and
# waits for its socket; its log is $2.
start_relay() {
  XDG_CONFIG_HOME=$1 "$relay" --worker "$worker" --log "$2" &
  relay_pid=$!
  for _ in $(seq 100); do
    [ -S "$runtime/ZQTS" ] && return 0
    kill -0 "$relay_pid" 2>/dev/null || {
      echo "--- the relay did not start"
      exit 1
    }
    sleep 0.1
  done
  echo "--- the relay's socket did not appear"
  exit 1
}

run() {
  echo "--- zq-host $*"
  set +e
  "$host" "$@"
  local code=$?
  set -e
  echo "--- exit code: $code"
}

# As run, with the output kept in the file $1 too and the exit code in
# run_code.
run_kept() {
  local file=$1
  shift
  echo "--- zq-host $*"
  set +e
  "$host" "$@" >"$file"
  run_code=$?
  set -e
  cat "$file"
  echo "--- exit code: $run_code"
}

show_logs() {
  echo "--- relay log ($1)"
  cat "$1"
  if [ -s "${1%.log}-worker-stderr.log" ]; then
    echo "--- worker's standard error"
    cat "${1%.log}-worker-stderr.log"
  fi
}

# The hosts' channel logs land in their current folder.
cd "$scratch/work"

# 1. A machine with a word processor: the Word stand-in registered for this
# run's configuration alone, as the user's own class.
wordconfig=$scratch/config/word
mkdir -p -m 0700 "$wordconfig/zqtsaddin/registry"
cat >"$wordconfig/zqtsaddin/registry/HKEY_CURRENT_USER.reg" <<EOF
[Software\\Classes\\Word.Application\\CLSID]
@={000209FF-0000-0000-C000-000000000046}
[Software\\Classes\\Word.Application\\StandIn]
Scenario=$root/examples/word-scenario.txt
Journal=$scratch/word-journal.txt
EOF
chmod 0600 "$wordconfig/zqtsaddin/registry/HKEY_CURRENT_USER.reg"
# A small document in the stand-in's file form: records "name length", value.
text='Dear reader, this text came back from the Word stand-in.'
document=$(printf 'ZqWordStandIn 1\ntext %d\n%s\n' "${#text}" "$text" | base64 -w0)
echo "--- a document whose text is: $text"

start_relay "$wordconfig" "$runtime/relay-word.log"
run test
# zq-host prints the answer's text: the document's own.
echo "--- zq-host call GetAllDocumentText documentBytes=<the document above, base64>"
set +e
"$host" call GetAllDocumentText "documentBytes=$document"
document_code=$?
set -e
echo "--- exit code: $document_code"

# The save-back: the document opened for the user, whom the scenario has
# change its text, save it and quit Word; zq-host stays connected until the
# worker's "SaveDocument" has replaced its file, then the next call reads it.
letter=$scratch/work/letter.doc
printf 'ZqWordStandIn 1\ntext %d\n%s\n' "${#text}" "$text" >"$letter"
saved_text=$(sed -n 's/^user=[0-9]* [0-9]* save //p' "$root/examples/word-scenario.txt")
run_kept "$scratch/opened.txt" app word --wait-for-save 60 OpenDocument "filePath=$letter"
saveback_ok=
# Without the save-back Word is still open: the worker serves nothing more
# until the relay stops it, so the next call is not made.
if [ "$run_code" -eq 0 ] && grep -qx "saved back: $letter, [0-9]* bytes" "$scratch/opened.txt"; then
  run_kept "$scratch/reread.txt" app word GetAllDocumentText "documentPath=$letter"
  if [ "$run_code" -eq 0 ] && [ "$(cat "$scratch/reread.txt")" = "$(printf 'true\n%s' "$saved_text")" ]; then
    saveback_ok=yes
  fi
fi
if [ -n "$saveback_ok" ]; then
  echo "--- the document came back with the user's text, and the next call was served"
else
  echo "--- the document did not come back with the user's text ($saved_text)"
fi
stop_relay
show_logs "$runtime/relay-word.log"

# 2. A machine with the imaging application: its stand-in registered for this
# run's configuration alone, scripted by examples/imaging-scenario.txt (patient
# 42 with two thumbnails). The image operations keep their thumbnails in a
# scratch cache folder, encrypted, and read the caching switch from the
# shared-property database, made in the scratch data folder.
imagingconfig=$scratch/config/imaging
mkdir -p -m 0700 "$imagingconfig/zqtsaddin/registry"
cat >"$imagingconfig/zqtsaddin/registry/HKEY_CURRENT_USER.reg" <<EOF
[Software\\Classes\\CLSID\\{97AC77E3-7D4A-420A-8F77-07A8041329C9}\\StandIn]
Scenario=$root/examples/imaging-scenario.txt
Journal=$scratch/imaging-journal.txt
EOF
chmod 0600 "$imagingconfig/zqtsaddin/registry/HKEY_CURRENT_USER.reg"
imaging_log=$runtime/relay-imaging.log
cache=$scratch/thumbnail-cache
# The request packets the relay has passed on, by its log.
packets() {
  grep -cE ': packet [0-9a-fA-F-]+, [0-9]+ bytes' "$imaging_log" || true
}

start_relay "$imagingconfig" "$imaging_log"
run_kept "$scratch/patient.txt" app imaging GetPatient mirrorID=42
patient_code=$run_code
image=(app imaging --cache "$cache" GetPrimaryPatientImage mirrorID=42 quality=1)
before=$(packets)
run_kept "$scratch/image-1.txt" "${image[@]}"
first_code=$run_code
first_packets=$(($(packets) - before))
echo "--- the relay passed $first_packets packets for it (the patient, then its thumbnail); the cache now holds:"
for entry in "$cache"/*; do
  if [ -e "$entry" ]; then
    echo "$(basename "$entry"), $(stat -c %s "$entry") bytes"
  fi
done
before=$(packets)
run_kept "$scratch/image-2.txt" "${image[@]}"
second_code=$run_code
second_packets=$(($(packets) - before))
if [ "$second_packets" -eq 0 ]; then
  echo "--- no packet for it in the relay's log: the image came from the encrypted cache"
else
  echo "--- the relay passed $second_packets packets for it: the image did not come from the cache"
fi
stop_relay
show_logs "$imaging_log"
imaging_ok=
if [ "$patient_code" -eq 0 ] && [ "$first_code" -eq 0 ] && [ "$second_code" -eq 0 ] && [ "$first_packets" -gt 0 ] &&
  [ "$second_packets" -eq 0 ] && cmp -s "$scratch/image-1.txt" "$scratch/image-2.txt"; then
  imaging_ok=yes
fi

# 3. The plain machine: no word processor registered (an empty configuration).
start_relay "$scratch/config/plain" "$runtime/relay.log"
run call "$@"
stop_relay
show_logs "$runtime/relay.log"
# The road works when the document came through, came back saved by the
# user, and the second image came from the cache as the first had; the last
# call's own answer (a fault included) is shown above, not judged.
[ "$document_code" -eq 0 ] && [ -n "$saveback_ok" ] && [ -n "$imaging_ok" ]
