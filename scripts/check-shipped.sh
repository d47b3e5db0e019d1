#!/usr/bin/env bash
# Fails when a shipped file defines a symbol of a test-form library.
#   scripts/check-shipped.sh [--build FOLDER] <nm> <shipped files...> -- <test-form archives...>
#   scripts/check-shipped.sh --help|-h   prints this and exits
# CTest runs it as ShippedFilesCarryNoTestForm with the build's own lists.
# Files that are not built yet are listed, with the command that builds them
# (cmake --build FOLDER).
# Environment: none.
# Exit codes: 0 no shipped file carries a test form; 1 one does (its symbols
# are listed), a file is not built yet, or nm failed; 2 a wrong command line.
set -euo pipefail
case "${1:-}" in
  -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
esac
build=
if [ "${1:-}" = --build ]; then
  [ $# -ge 2 ] && [ -n "$2" ] || { echo "check-shipped: --build needs the build folder (see --help)" >&2; exit 2; }
  build=$2
  shift 2
fi
for argument in "$@"; do
  case "$argument" in
    --) ;;
    -*) echo "check-shipped: unknown option: $argument (see --help)" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "check-shipped: no nm given (see --help)" >&2; exit 2; }
nm=$1
shift
shipped=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  shipped+=("$1")
  shift
done
[ $# -gt 0 ] && shift
# A partly built tree (scripts/run-example.sh builds only its three programs)
# lacks files: name them and what builds them, rather than failing in nm.
missing=()
for file in "${shipped[@]}" "$@"; do
  [ -e "$file" ] || missing+=("$file")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "check-shipped: ${#missing[@]} of the files to check are not built yet:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  echo "check-shipped: build the whole tree first: cmake --build ${build:-<the build folder>}" >&2
  exit 1
fi
trap 'echo "check-shipped: nm could not read a file (line $LINENO)" >&2' ERR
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
