#!/usr/bin/env bash
# Fails when a shipped file defines a symbol of a test-form library.
#   scripts/check-shipped.sh <nm> <shipped files...> -- <test-form archives...>
#   scripts/check-shipped.sh --help|-h   prints this and exits
# CTest runs it as ShippedFilesCarryNoTestForm with the build's own lists.
# Environment: none.
# Exit codes: 0 no shipped file carries a test form; 1 one does (its symbols
# are listed), or nm failed.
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
# Strong definitions only: inline functions and templates (weak) may appear on both sides.
strong() { "$nm" "$@" --defined-only --format=posix 2>/dev/null | awk '$2 ~ /^[TDBR]$/ { print $1 }' | sort -u; }
testing=$(mktemp)
trap 'rm -f "$testing"' EXIT
for archive in "$@"; do
  strong "$archive"
done | sort -u >"$testing"
status=0
for file in "${shipped[@]}"; do
  found=$( (strong "$file"; strong -D "$file") | sort -u | comm -12 - "$testing")
  if [ -n "$found" ]; then
    echo "$file carries test forms:" >&2
    echo "$found" | head -n 20 >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "no shipped file carries a test form (${#shipped[@]} files, $(wc -l <"$testing") test-form symbols)"
exit "$status"
