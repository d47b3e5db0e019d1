#!/usr/bin/env bash
# Fails when a C++ file under version control differs from what .clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
bad=0
while IFS= read -r file; do
  if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
    echo "check-format: $file is not formatted (run clang-format -i $file)" >&2
    bad=1
  fi
done < <(git ls-files '*.cpp' '*.h' '*.c')
exit $bad
