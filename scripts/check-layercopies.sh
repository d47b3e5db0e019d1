#!/usr/bin/env bash
# Fails when a shipped program or library carries its own copy of a platform
# layer's code: each layer's state must exist once per process, in the layer's
# shared library, which the program and every library it loads share.
#   scripts/check-layercopies.sh <nm> <shipped files...> -- <layer shared libraries...>
#   scripts/check-layercopies.sh --help|-h   prints this and exits
# CTest runs it as ShippedFilesCarryNoLayerCopy with the build's own lists.
# Environment: none.
# Exit codes: 0 no shipped file carries a copy; 1 one does (its symbols are
# listed), or nm failed; 2 no layer library is given.
set -euo pipefail
case "${1:-}" in
  -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
esac
nm=$1
shift
shipped=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  shipped+=("$1")
  shift
done
[ $# -gt 0 ] && shift
[ $# -gt 0 ] || { echo "no layer libraries given" >&2; exit 2; }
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
