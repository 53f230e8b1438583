#!/usr/bin/env bash
# The long comparison of the SQL digest engine with its reference copy:
# builds digest_diff_fuzzer with libFuzzer but without ASan and UBSan (for
# speed; the sanitized build runs under fuzz/run_all.sh) and runs it for a
# number of executions over a scratch copy of its corpus. Fails on any
# difference, keeping the reproducer and the log in the build directory.
#
#   fuzz/run_diff.sh [executions]     (default 10000000)
#
# Environment: FUZZ_DIFF_BUILD_DIR (default build-fuzz-diff), JOBS (build),
# FUZZ_DIFF_SECONDS (stop earlier after that long; default no limit).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-10000000}
build=${FUZZ_DIFF_BUILD_DIR:-build-fuzz-diff}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBC_TESTS=OFF -DBC_BENCHMARKS=OFF \
  -DBC_SANITIZE=OFF -DBC_FUZZ_SANITIZERS=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" -j "${JOBS:-2}" --target digest_diff_fuzzer
fuzzer="$build/fuzz/digest_diff_fuzzer"
if ! "$fuzzer" -help=1 2>&1 | grep max_total_time >/dev/null; then
  echo "fuzz/run_diff.sh: not built with libFuzzer (is libclang-rt-14-dev installed?)" >&2
  exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/corpus" "$scratch/artifacts"
cp fuzz/corpus/digest_diff/* "$scratch/corpus/"

# Without the entropic schedule: with this target's many features its
# bookkeeping took over half of the time, and the executions doubled
# without it.
status=0
"$fuzzer" "$scratch/corpus" -runs="$runs" -max_len=4096 -timeout=30 \
  -max_total_time="${FUZZ_DIFF_SECONDS:-0}" -entropic=0 \
  -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$scratch/artifacts/" >"$scratch/log" 2>&1 || status=$?

executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/log")
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$scratch/log")
if [ "$status" -ne 0 ]; then
  grep -A12 -E "^digest_diff:|ERROR|SUMMARY|Test unit written" "$scratch/log" | head -40
  mkdir -p "$build/findings"
  cp "$scratch"/artifacts/* "$scratch/log" "$build/findings/" 2>/dev/null || true
  echo "fuzz/run_diff.sh: FAIL (status $status) after ${executed:-?} executions; findings kept in $build/findings" >&2
  exit 1
fi
echo "fuzz/run_diff.sh: no difference in ${executed:-?} executions (${rate:-?} exec/s)"
