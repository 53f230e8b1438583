#!/usr/bin/env bash
# Builds every fuzz target with clang (libFuzzer, ASan, UBSan, the libraries
# instrumented too) and runs each for a bounded time over its committed
# corpus. Fails on the first finding: a crash, a sanitizer report, a failed
# property check, a hang or a leak. The committed corpora are only read; new
# inputs go to a scratch directory.
#
#   fuzz/run_all.sh [seconds per target]     (default 60; 0: build only)
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_JOBS (targets run
# at once, default 2), FUZZ_TARGETS (names without _fuzzer; default all).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${FUZZ_JOBS:-2}

if [ -z "${FUZZ_TARGETS:-}" ]; then
  FUZZ_TARGETS=$(ls fuzz/*_fuzzer.cc | sed 's|fuzz/||; s|_fuzzer\.cc$||' | tr '\n' ' ')
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBC_TESTS=OFF -DBC_BENCHMARKS=OFF \
  -DBC_SANITIZE=ON -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
targets=()
for t in $FUZZ_TARGETS; do targets+=("${t}_fuzzer"); done
cmake --build "$build" -j "${JOBS:-2}" --target "${targets[@]}"
[ "$seconds" = 0 ] && exit 0

if ! "$build/fuzz/${targets[0]}" -help=1 2>&1 | grep max_total_time >/dev/null; then
  echo "fuzz/run_all.sh: the targets were not built with libFuzzer (is libclang-rt-14-dev installed?)" >&2
  exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One target: prints its verdict and execution count, leaves the log and any
# reproducer in the scratch directory, and returns libFuzzer's status.
run_one() {
  local t=$1 work="$scratch/$1" status=0
  mkdir -p "$work/new" "$work/artifacts"
  "$build/fuzz/${t}_fuzzer" "$work/new" "fuzz/corpus/$t" \
    -max_total_time="$seconds" -max_len=4096 -timeout=30 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    >"$work/log" 2>&1 || status=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
  if [ "$status" -ne 0 ]; then
    echo "FAIL $t (status $status, ${runs:-?} runs)"
    grep -E "ERROR|SUMMARY|fault:|runtime error|Test unit written" "$work/log" | head -20
    ls "$work/artifacts"
  else
    echo "ok   $t (${runs:-?} runs in ${seconds}s)"
  fi
  return "$status"
}

failed=0
pids=()
names=()
for t in $FUZZ_TARGETS; do
  run_one "$t" &
  pids+=($!)
  names+=("$t")
  if [ "${#pids[@]}" -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done

if [ "$failed" -ne 0 ]; then
  # Keep the reproducers where the developer can find them.
  mkdir -p "$build/findings"
  for d in "$scratch"/*/; do
    t=$(basename "$d")
    if [ -n "$(ls -A "$d/artifacts")" ]; then
      mkdir -p "$build/findings/$t"
      cp "$d"/artifacts/* "$d/log" "$build/findings/$t/"
    fi
  done
  echo "fuzz/run_all.sh: findings kept in $build/findings" >&2
  exit 1
fi
