#!/usr/bin/env bash
# Fails when a program loads a shared library it must not: the heavy system
# libraries stay out of processes that do not use them.
#   scripts/check-loads.sh <program> <library name...>     e.g. ... zqtsaddin-relay pq sqlite3
# A name matches lib<name>.so, lib<name>.so.<version> and lib<name><digits>.so...
# (libpng16.so.16 for png) in what ldd lists.
#   scripts/check-loads.sh --help|-h   prints this and exits
# CTest runs it as RelayLoadsNoHeavyLibrary and CallClientLoadsNoImageCodec.
# Environment: none of its own (ldd follows LD_LIBRARY_PATH).
# Exit codes: 0 the program loads none of the names; 1 it loads one (listed),
# or ldd cannot read the program.
set -euo pipefail
case "${1:-}" in
  -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
esac
program=$1
shift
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
