#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them side by side, each from its seed
# corpus, within one total time budget:
#   scripts/fuzz.sh [seconds]   each target for this long (default: from the budget)
#   scripts/fuzz.sh --help|-h   prints this and exits
# Environment:
#   ZQ_FUZZ_BUDGET_SECONDS      the whole stage's fuzzing time (default 240): N
#                               targets run in ceil(N/J) waves of J, each wave
#                               budget/waves seconds
#   ZQ_FUZZ_JOBS                targets run at once (default: the number of cores)
#   ZQ_FUZZ_BUILD_DIR           build folder (default build-fuzz; CI passes the
#                               clang sanitizer tree, which builds the targets too)
#   ZQ_FUZZ_LARGE_PERCENT       share of a document target's seconds spent on
#                               large inputs (default 20, see below)
#   ASAN_OPTIONS                added after its own quarantine_size_mb=64
# Exit codes: 0 every target ran clean (or there is none); 1 a target crashed,
# leaked, ran out of memory or did not run, or building failed; install-deps.sh's
# code when a package is missing; 2 an unknown option, more than one argument,
# or seconds that are not a whole number from 1 to 999999 (before anything starts).
#
# Document targets. A target whose fuzz/<target>.options raises max_len above
# the small length below (4096, libFuzzer's own default) takes documents: its
# run is split in two phases on one corpus folder, so most executions are fast
# and part of the time still goes to large inputs:
#   1. large inputs: ZQ_FUZZ_LARGE_PERCENT of its seconds (at least 1) with
#      the options file's max_len and len_control (1 MB and 0 for the document
#      targets), from the seeds alone, so their large seeds and what grows from
#      them are most of what it runs;
#   2. small inputs: the rest of its seconds with -max_len=4096 and
#      libFuzzer's length control, from the seeds and what the first phase
#      found (inputs longer than that are cut to it).
# Large inputs run at tens to hundreds per second under the sanitizers, small
# ones at thousands, so the split keeps the target's average rate high; which
# targets take it follows from their options files alone. The summary gives
# each phase's executions and the target's executions per second in all.
set -euo pipefail
case "${1:-}" in
  -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
  -*) echo "fuzz: unknown option: $1 (see --help)" >&2; exit 2 ;;
esac
if [ $# -gt 1 ]; then
  echo "fuzz: one argument at most, the seconds per target (see --help)" >&2
  exit 2
fi
if [ $# -eq 1 ] && ! [[ "$1" =~ ^[1-9][0-9]{0,5}$ ]]; then
  echo "fuzz: the seconds per target must be a whole number from 1 to 999999, not \"$1\" (see --help)" >&2
  exit 2
fi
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
# Runs one target into its own log; a crash or leak fails it. Each phase
# appends its executions to $work/$name.execs.
run_one() {
  local target=$1 seconds=$2 work=$3
  local name corpus seeds=()
  name=$(basename "$target")
  corpus="$work/$name.corpus"
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  # fuzz/<target>.options may raise the input length ("max_len = N") and turn
  # libFuzzer's length control off ("len_control = 0") for the large phase.
  local large_options=() max_len="" len_control=""
  if [ -f "fuzz/$name.options" ]; then
    max_len=$(sed -n 's/^max_len *= *//p' "fuzz/$name.options")
    len_control=$(sed -n 's/^len_control *= *//p' "fuzz/$name.options")
  fi
  local small_len=4096 phases=()
  if [ -n "$max_len" ] && [ "$max_len" -gt "$small_len" ]; then
    local large=$((seconds * ${ZQ_FUZZ_LARGE_PERCENT:-20} / 100))
    [ "$large" -ge 1 ] || large=1
    local small=$((seconds - large))
    [ "$small" -ge 1 ] || small=1
    large_options=("-max_len=$max_len")
    [ -n "$len_control" ] && large_options+=("-len_control=$len_control")
    phases=("large:$large:${large_options[*]}" "small:$small:-max_len=$small_len")
  else
    local options=()
    [ -n "$max_len" ] && options+=("-max_len=$max_len")
    [ -n "$len_control" ] && options+=("-len_control=$len_control")
    phases=("all:$seconds:${options[*]}")
  fi
  local phase label phase_seconds phase_options
  for phase in "${phases[@]}"; do
    IFS=: read -r label phase_seconds phase_options <<<"$phase"
    # shellcheck disable=SC2086 # the phase's options are words of their own
    if ! "$target" -max_total_time="$phase_seconds" -rss_limit_mb=2048 -print_final_stats=1 $phase_options \
      -artifact_prefix="$work/$name." "$corpus" "${seeds[@]}" >"$work/$name.log" 2>&1; then
      echo failed >"$work/$name.status"
      return
    fi
    echo "$label $phase_seconds $(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log")" \
      >>"$work/$name.execs"
    cat "$work/$name.log" >>"$work/$name.logs"
  done
  echo ok >"$work/$name.status"
}
export -f run_one
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$work"

status=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  echo "--- $name: $(cat "$work/$name.status" 2>/dev/null || echo 'did not run')"
  if [ "$(cat "$work/$name.status" 2>/dev/null)" = ok ]; then
    # One line per phase ("small 64s: 90000 executions"), then the whole.
    awk '{ runs += $3; secs += $2; printf "%s %ss: %s executions\n", $1, $2, $3 }
         END { if (secs > 0) printf "%d executions per second in all\n", runs / secs }' "$work/$name.execs"
    awk '/^stat::peak_rss_mb/ { if ($2 > peak) peak = $2 } END { print "peak RSS " peak " MB" }' "$work/$name.logs"
  else
    tail -n 40 "$work/$name.log" || true
    status=1
  fi
done
exit "$status"
