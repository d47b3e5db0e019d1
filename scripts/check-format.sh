#!/usr/bin/env bash
# Fails when a C++ file under version control differs from what .clang-format
# makes of it. It says how many files it checks, how far it has come every 100
# files, each file that is not formatted (with the command that formats it) and
# how it ended; it changes no file.
#   scripts/check-format.sh            checks every *.cpp, *.h and *.c git lists
#   scripts/check-format.sh --help|-h  prints this and exits
# Environment: none of its own; clang-format is looked up in PATH.
# Exit codes: 0 every file is formatted; 1 at least one is not (or clang-format
# cannot be run); 2 an unknown argument.
set -euo pipefail
case "${1:-}" in
  -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
  "") ;;
  *) echo "check-format: unknown argument: $1 (see --help)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
echo "check-format: checking ${#files[@]} files with clang-format (.clang-format)"
bad=0
checked=0
for file in "${files[@]}"; do
  if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
    echo "check-format: $file is not formatted (run clang-format -i $file)" >&2
    bad=$((bad + 1))
  fi
  checked=$((checked + 1))
  if [ $((checked % 100)) -eq 0 ] && [ "$checked" -lt "${#files[@]}" ]; then
    echo "check-format: $checked of ${#files[@]} checked"
  fi
done
if [ "$bad" -gt 0 ]; then
  echo "check-format: $bad of ${#files[@]} files are not formatted" >&2
  exit 1
fi
echo "check-format: all ${#files[@]} files are formatted"
