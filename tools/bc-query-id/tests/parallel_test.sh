#!/usr/bin/env bash
# Scaling out with GNU parallel must not change a byte of the output: blocks
# are cut at record separators, one tool runs per block, and --keep-order
# puts the blocks' lines back in input order. Checked on over 200,000
# records in a SQL mode (NUL-separated, records holding newlines, read from a
# pipe and from a file) and in redis mode (newline-separated), with small
# blocks so that each run is split many times over several jobs.
#
#   parallel_test.sh <bc-query-id binary> <source directory>
set -euo pipefail

tool=$1
src=$2

if ! command -v parallel >/dev/null 2>&1; then
  echo "GNU parallel is not installed (make deps installs it)" >&2
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# parallel keeps its state in PARALLEL_HOME; keep it out of the user's home.
export PARALLEL_HOME=$work/parallel-home
mkdir -p "$PARALLEL_HOME"

gen() {
  python3 "$src/bench/gen_corpus.py" --kind "$1" --size "$2" --seed 3 \
    --output "$work/$1"
}
gen oltp 20
gen redis 9
tr '\0' '\n' <"$work/redis" >"$work/redis.txt"

count() {
  local records
  records=$(tr -cd "$2" <"$1" | wc -c)
  if [ "$records" -lt 200000 ]; then
    echo "corpus $1 has only $records records" >&2
    exit 1
  fi
}
count "$work/oltp" '\0'
count "$work/redis.txt" '\n'

failures=0
same() {
  local name=$1 expected=$2 actual=$3
  if cmp -s "$expected" "$actual"; then
    echo "ok: $name ($(wc -l <"$actual") lines)"
  else
    echo "FAILED: $name differs from the single process:" >&2
    cmp "$expected" "$actual" >&2 || true
    failures=$((failures + 1))
  fi
}

sql_opts=(--mode=mysql --show-verb --show-digest --show-tags)
"$tool" "${sql_opts[@]}" <"$work/oltp" >"$work/oltp.single"

parallel --will-cite --pipe --recend '\0' --block 256k -j 4 --keep-order \
  "$tool" "${sql_opts[@]}" <"$work/oltp" >"$work/oltp.pipe"
same "NUL-separated SQL from a pipe" "$work/oltp.single" "$work/oltp.pipe"

parallel --will-cite --pipepart -a "$work/oltp" --recend '\0' --block 256k \
  -j 4 --keep-order "$tool" "${sql_opts[@]}" >"$work/oltp.part"
same "NUL-separated SQL from a file" "$work/oltp.single" "$work/oltp.part"

redis_opts=(--mode=redis --record-sep=10 --show-verb --show-digest)
"$tool" "${redis_opts[@]}" <"$work/redis.txt" >"$work/redis.single"

parallel --will-cite --pipe --block 128k -j 3 --keep-order \
  "$tool" "${redis_opts[@]}" <"$work/redis.txt" >"$work/redis.pipe"
same "newline-separated redis from a pipe" "$work/redis.single" "$work/redis.pipe"

parallel --will-cite --pipepart -a "$work/redis.txt" --block 128k -j 3 \
  --keep-order "$tool" "${redis_opts[@]}" >"$work/redis.part"
same "newline-separated redis from a file" "$work/redis.single" "$work/redis.part"

[ "$failures" -eq 0 ]
