#!/usr/bin/env bash
# Fails when a program loads a shared library it must not: the heavy system
# libraries stay out of processes that do not use them.
#   scripts/check-loads.sh [--build FOLDER] <program> <library name...>   e.g. ... zqtsaddin-relay pq sqlite3
# A name matches lib<name>.so, lib<name>.so.<version> and lib<name><digits>.so...
# (libpng16.so.16 for png) in what ldd lists.
#   scripts/check-loads.sh --help|-h   prints this and exits
# CTest runs it as RelayLoadsNoHeavyLibrary and CallClientLoadsNoImageCodec.
# A program that is not built yet is named, with the command that builds it
# (cmake --build FOLDER).
# Environment: none of its own (ldd follows LD_LIBRARY_PATH).
# Exit codes: 0 the program loads none of the names; 1 it loads one (listed),
# it is not built yet, or ldd cannot read it; 2 a wrong command line.
set -euo pipefail
case "${1:-}" in
  -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
esac
build=
if [ "${1:-}" = --build ]; then
  [ $# -ge 2 ] && [ -n "$2" ] || { echo "check-loads: --build needs the build folder (see --help)" >&2; exit 2; }
  build=$2
  shift 2
fi
for argument in "$@"; do
  case "$argument" in
    -*) echo "check-loads: unknown option: $argument (see --help)" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "check-loads: no program given (see --help)" >&2; exit 2; }
program=$1
shift
# A partly built tree (scripts/run-example.sh builds only its three programs)
# may lack the program: name it and what builds it, rather than failing in ldd.
if [ ! -e "$program" ]; then
  echo "check-loads: $program is not built yet" >&2
  echo "check-loads: build the whole tree first: cmake --build ${build:-<the build folder>}" >&2
  exit 1
fi
loaded=$(ldd "$program")
status=0
for name in "$@"; do
  found=$(awk -v pattern="^lib$name[0-9]*[.]so([.]|\$)" '{ base = $1; sub(/.*\//, "", base) } base ~ pattern { print $1 }' <<<"$loaded")
  if [ -n "$found" ]; then
    echo "$program loads $found" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "$(basename "$program") loads none of: $* ($(wc -l <<<"$loaded") shared objects)"
exit "$status"
