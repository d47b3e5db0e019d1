#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them side by side, each from its seed
# corpus, within one total time budget:
#   scripts/fuzz.sh [seconds]   each target for this long (default: from the budget)
#   ZQ_FUZZ_BUDGET_SECONDS      the whole stage's fuzzing time (default 240): N
#                               targets run in ceil(N/J) waves of J, each wave
#                               budget/waves seconds
#   ZQ_FUZZ_JOBS                targets run at once (default: the number of cores)
#   ZQ_FUZZ_BUILD_DIR           build folder (default build-fuzz; CI passes the
#                               clang sanitizer tree, which builds the targets too)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
budget=${ZQ_FUZZ_BUDGET_SECONDS:-240}
jobs=${ZQ_FUZZ_JOBS:-$(nproc)}
dir=${ZQ_FUZZ_BUILD_DIR:-build-fuzz}
if [ "$dir" = build-fuzz ]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZQ_BUILD_TESTS=OFF -DZQ_BUILD_FUZZERS=ON -DZQ_SANITIZE=address,undefined >/dev/null
fi
cmake --build "$dir" -j "$jobs"

shopt -s nullglob
targets=()
for target in "$dir"/fuzz/fuzz_*; do
  [ -x "$target" ] && targets+=("$target")
done
[ ${#targets[@]} -eq 0 ] && { echo "fuzz: no targets in $dir/fuzz"; exit 0; }
# Targets run in waves of $jobs; the waves share the budget.
waves=$(((${#targets[@]} + jobs - 1) / jobs))
seconds=${1:-$((budget / waves))}
[ "$seconds" -ge 1 ] || seconds=1
echo "--- ${#targets[@]} targets, $jobs at a time, ${seconds}s each (budget ${budget}s)"

# AddressSanitizer keeps freed memory in a quarantine (256 MB by default) to
# catch late uses; every run of a target frees its input's worth, so the
# default costs page faults and leak-scan time on every run. The smaller
# quarantine common for fuzzing keeps the targets fast; options the caller
# sets in ASAN_OPTIONS still win (later options override earlier ones).
export ASAN_OPTIONS="quarantine_size_mb=64${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Runs one target into its own log; a crash or leak fails it.
run_one() {
  local target=$1 seconds=$2 work=$3
  local name corpus seeds=()
  name=$(basename "$target")
  corpus="$work/$name.corpus"
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  # fuzz/<target>.options may raise the input length ("max_len = N") and turn
  # libFuzzer's length control off ("len_control = 0"), so that part of the
  # run goes to inputs near that length instead of growing them slowly.
  local options=() max_len len_control
  if [ -f "fuzz/$name.options" ]; then
    max_len=$(sed -n 's/^max_len *= *//p' "fuzz/$name.options")
    [ -n "$max_len" ] && options+=("-max_len=$max_len")
    len_control=$(sed -n 's/^len_control *= *//p' "fuzz/$name.options")
    [ -n "$len_control" ] && options+=("-len_control=$len_control")
  fi
  if "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 "${options[@]}" \
    -artifact_prefix="$work/$name." "$corpus" "${seeds[@]}" >"$work/$name.log" 2>&1; then
    echo ok >"$work/$name.status"
  else
    echo failed >"$work/$name.status"
  fi
}
export -f run_one
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$work"

status=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  echo "--- $name: $(cat "$work/$name.status" 2>/dev/null || echo 'did not run')"
  if [ "$(cat "$work/$name.status" 2>/dev/null)" = ok ]; then
    grep -E "^stat::(number_of_executed_units|peak_rss_mb)|^Done" "$work/$name.log" | tail -n 3 || true
  else
    tail -n 40 "$work/$name.log" || true
    status=1
  fi
done
exit "$status"
