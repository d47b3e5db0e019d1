#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and runs each
# for a bounded time (seconds, default 30), starting from its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
scripts/install-deps.sh
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZQ_BUILD_TESTS=OFF -DZQ_BUILD_FUZZERS=ON -DZQ_SANITIZE=address,undefined >/dev/null
cmake --build "$dir" -j "$(nproc)"
shopt -s nullglob
for target in "$dir"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=$(mktemp -d)
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  # fuzz/<target>.options may raise the input length ("max_len = N").
  options=()
  if [ -f "fuzz/$name.options" ]; then
    max_len=$(sed -n 's/^max_len *= *//p' "fuzz/$name.options")
    [ -n "$max_len" ] && options+=("-max_len=$max_len")
  fi
  echo "--- $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 "${options[@]}" "$corpus" "${seeds[@]}" 2>&1 | tail -n 5
  rm -rf "$corpus"
done
