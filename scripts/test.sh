#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   scripts/test.sh                    plain build in build/ (the default compiler, g++)
#   ZQ_SANITIZE=address,undefined scripts/test.sh   sanitizer build in build-asan/
#   ZQ_SANITIZE=thread scripts/test.sh              ThreadSanitizer build in build-tsan/
# The sanitizer build uses clang when it is installed, so it doubles as the
# clang build, and it also builds the fuzz targets (scripts/fuzz.sh can run
# them from there with ZQ_FUZZ_BUILD_DIR=build-asan). ThreadSanitizer cannot be
# combined with the others, so it gets a tree of its own and no fuzz targets.
# The tests run against private PostgreSQL clusters (scripts/pgcluster.sh);
# under CI one that cannot start fails the run, elsewhere its tests skip.
#   scripts/test.sh --help|-h          prints this and exits (it takes no other argument)
# One test program or a subset: see docs/testing.md.
# Environment:
#   ZQ_SANITIZE      empty: the plain build; address,undefined or thread: that sanitizer build
#   ZQ_JOBS          compile jobs and tests run at once (default: the number of cores)
#   TSAN_OPTIONS     kept when set (default halt_on_error=1:second_deadlock_stack=1);
#                    ASAN_OPTIONS and UBSAN_OPTIONS are set by the sanitizer build
#   CI, ZQ_REQUIRE_PG  a PostgreSQL cluster that cannot start fails the run
#                    (scripts/pgcluster.sh run)
# Exit codes: 0 every test passed; 8 a test failed (ctest's code); 1
# configuring or building failed, or a cluster could not start under CI;
# install-deps.sh's code when a package is missing; 2 an unknown argument.
set -euo pipefail
case "${1:-}" in
  -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
  "") ;;
  *) echo "test.sh: unknown argument: $1 (see --help)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=${ZQ_JOBS:-$(nproc)}
if [ -n "${ZQ_SANITIZE:-}" ]; then
  dir=build-asan
  fuzzers=-DZQ_BUILD_FUZZERS=ON
  if [[ ",$ZQ_SANITIZE," == *,thread,* ]]; then
    dir=build-tsan
    fuzzers=-DZQ_BUILD_FUZZERS=OFF
  fi
  # Debug keeps assertions; -O1 keeps the sanitized tests and the fuzz targets quick.
  settings=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 -DZQ_SANITIZE="$ZQ_SANITIZE")
  if command -v clang++ >/dev/null; then
    compiler=$(command -v clang++)
    settings+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "$fuzzers")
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
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
else
  dir=build
  cmake -S . -B "$dir" -G Ninja -DZQ_BUILD_BENCHMARKS=ON >/dev/null
fi
cmake --build "$dir" -j "$jobs"
# A test that hangs fails after ten minutes instead of holding CI up. The
# PostgreSQL tests get private clusters that live as long as the run.
scripts/pgcluster.sh run ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
