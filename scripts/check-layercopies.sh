#!/usr/bin/env bash
# Fails when a shipped program or library carries its own copy of a platform
# layer's code: each layer's state must exist once per process, in the layer's
# shared library, which the program and every library it loads share.
#   scripts/check-layercopies.sh [--build FOLDER] <nm> <shipped files...> -- <layer shared libraries...>
#   scripts/check-layercopies.sh --help|-h   prints this and exits
# CTest runs it as ShippedFilesCarryNoLayerCopy with the build's own lists.
# Files that are not built yet are listed, with the command that builds them
# (cmake --build FOLDER).
# Environment: none.
# Exit codes: 0 no shipped file carries a copy; 1 one does (its symbols are
# listed), a file is not built yet, or nm failed; 2 a wrong command line (no
# layer library given, an unknown option).
set -euo pipefail
case "${1:-}" in
  -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
esac
build=
if [ "${1:-}" = --build ]; then
  [ $# -ge 2 ] && [ -n "$2" ] || { echo "check-layercopies: --build needs the build folder (see --help)" >&2; exit 2; }
  build=$2
  shift 2
fi
for argument in "$@"; do
  case "$argument" in
    --) ;;
    -*) echo "check-layercopies: unknown option: $argument (see --help)" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "check-layercopies: no nm given (see --help)" >&2; exit 2; }
nm=$1
shift
shipped=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  shipped+=("$1")
  shift
done
[ $# -gt 0 ] && shift
[ $# -gt 0 ] || { echo "check-layercopies: no layer libraries given (see --help)" >&2; exit 2; }
# A partly built tree (scripts/run-example.sh builds only its three programs)
# lacks files: name them and what builds them, rather than failing in nm.
missing=()
for file in "${shipped[@]}" "$@"; do
  [ -e "$file" ] || missing+=("$file")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "check-layercopies: ${#missing[@]} of the files to check are not built yet:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  echo "check-layercopies: build the whole tree first: cmake --build ${build:-<the build folder>}" >&2
  exit 1
fi
trap 'echo "check-layercopies: nm could not read a file (line $LINENO)" >&2' ERR
# What the layers define for their users: strong dynamic definitions (inline
# functions and templates are weak and may be copied anywhere; the linker's
# __start_/__stop_ section bounds, e.g. the fuzzer's counters, are in every file).
exported=$(mktemp)
trap 'rm -f "$exported"' EXIT
for layer in "$@"; do
  "$nm" -D --defined-only --format=posix "$layer" | awk '$2 ~ /^[TDBR]$/ { print $1 }'
done | sort -u >"$exported"
status=0
for file in "${shipped[@]}"; do
  # Every definition in the file, hidden and local ones included.
  found=$( ("$nm" --defined-only --format=posix "$file" 2>/dev/null; "$nm" -D --defined-only --format=posix "$file") |
    awk '$2 ~ /^[TtDdBbRr]$/ && $1 !~ /^__(start|stop)_/ { print $1 }' | sort -u | comm -12 - "$exported")
  if [ -n "$found" ]; then
    echo "$file carries a copy of platform layer code:" >&2
    echo "$found" | head -n 20 >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "no shipped file carries a copy of a layer (${#shipped[@]} files, $# layers, $(wc -l <"$exported") layer symbols)"
exit "$status"
