#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   scripts/test.sh                    plain build in build/ (the default compiler, g++)
#   ZQ_SANITIZE=address,undefined scripts/test.sh   sanitizer build in build-asan/
# The sanitizer build uses clang when it is installed, so it doubles as the
# clang build, and it also builds the fuzz targets (scripts/fuzz.sh can run
# them from there with ZQ_FUZZ_BUILD_DIR=build-asan).
# The tests run against private PostgreSQL clusters (scripts/pgcluster.sh);
# under CI one that cannot start fails the run, elsewhere its tests skip.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=${ZQ_JOBS:-$(nproc)}
if [ -n "${ZQ_SANITIZE:-}" ]; then
  dir=build-asan
  # Debug keeps assertions; -O1 keeps the sanitized tests and the fuzz targets quick.
  settings=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 -DZQ_SANITIZE="$ZQ_SANITIZE")
  if command -v clang++ >/dev/null; then
    compiler=$(command -v clang++)
    settings+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZQ_BUILD_FUZZERS=ON)
    # A tree configured with another compiler starts afresh.
    if [ -f "$dir/CMakeCache.txt" ] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=$compiler\$" "$dir/CMakeCache.txt" &&
      ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=clang++\$" "$dir/CMakeCache.txt"; then
      rm -f "$dir/CMakeCache.txt"
      rm -rf "$dir/CMakeFiles"
    fi
  fi
  cmake -S . -B "$dir" -G Ninja "${settings[@]}" >/dev/null
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  dir=build
  cmake -S . -B "$dir" -G Ninja -DZQ_BUILD_BENCHMARKS=ON >/dev/null
fi
cmake --build "$dir" -j "$jobs"
# A test that hangs fails after ten minutes instead of holding CI up. The
# PostgreSQL tests get private clusters that live as long as the run.
scripts/pgcluster.sh run ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
