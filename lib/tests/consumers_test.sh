#!/bin/sh
# consumers_test.sh <build dir> <source dir> <library dir under the prefix>
# Installs the build into a temporary DESTDIR, as `make install` does, then
# builds and runs the examples against that tree only: the C program with
# pkg-config, the CMake project with find_package (shared and static), and
# the Python script with ctypes. Each must print, line for line, what the
# installed tool prints for the same queries and options.
set -eu
build=$1 src=$2 libdir_rel=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "consumers_test: $*" >&2; exit 1; }

prefix=/usr/local
DESTDIR="$tmp/root" cmake --install "$build" --prefix "$prefix" >/dev/null
root=$tmp/root$prefix
libdir=$root/$libdir_rel
for f in "$root/bin/bc-query-id" "$root/include/bcqueryid.h" \
         "$libdir/libbcqueryid.so.1" "$libdir/libbcqueryid.a" \
         "$libdir/pkgconfig/bcqueryid.pc" \
         "$libdir/cmake/BcQueryId/BcQueryIdConfig.cmake" \
         "$root/share/man/man1/bc-query-id.1.gz"; do
  [ -e "$f" ] || fail "not installed: ${f#$tmp/root}"
done

# Nothing may reach back into the build or source tree.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
export LD_LIBRARY_PATH="$libdir"
export BCQUERYID_LIBRARY="$libdir/libbcqueryid.so.1"
tool=$root/bin/bc-query-id

check() {  # check <name> <input> <expected> <actual>
  if ! cmp -s "$3" "$4"; then
    diff "$3" "$4" >&2 || true
    fail "$1 differs from the tool on $2"
  fi
}

# A C program, built with nothing but pkg-config's flags.
cc -Wall -Werror -o "$tmp/c_digest" "$src/examples/c/digest.c" \
  $(pkg-config --cflags --libs bcqueryid)
# The CMake project, with find_package.
cmake -S "$src/examples/cmake" -B "$tmp/cmake" -G Ninja \
  -DCMAKE_PREFIX_PATH="$root" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$tmp/cmake" >/dev/null

run_case() {  # run_case <input file> <option>...  (options as name=value)
  input=$1; shift
  args=""
  for o in "$@"; do args="$args --$o"; done
  "$tool" --record-sep=10 --show-verb --show-digest --show-tags $args \
    < "$input" > "$tmp/want"
  [ -s "$tmp/want" ] || fail "the tool printed nothing for $input"
  "$tmp/c_digest" "$@" < "$input" > "$tmp/c"
  check "the C program" "$input" "$tmp/want" "$tmp/c"
  "$tmp/cmake/digest" "$@" < "$input" > "$tmp/cmake_shared"
  check "the CMake program" "$input" "$tmp/want" "$tmp/cmake_shared"
  "$tmp/cmake/digest_static" "$@" < "$input" > "$tmp/cmake_static"
  check "the CMake program (static)" "$input" "$tmp/want" "$tmp/cmake_static"
  python3 "$src/examples/python/digest.py" "$@" < "$input" > "$tmp/python"
  check "the Python script" "$input" "$tmp/want" "$tmp/python"
}

run_case "$src/examples/queries.txt" mode=mysql
run_case "$src/examples/queries.txt" mode=pgsql digest-tags=both \
  strip-select-columns=always max-digest-length=40
run_case "$src/examples/queries.txt"
run_case "$src/examples/redis.txt" mode=redis

# The same option error as the tool's, and a failing status.
if "$tmp/c_digest" mode=MySQL < /dev/null 2> "$tmp/c_err"; then
  fail "the C program accepted mode=MySQL"
fi
"$tool" --mode=MySQL < /dev/null 2> "$tmp/tool_err" && fail "the tool accepted --mode=MySQL"
check "the C program's error" "mode=MySQL" "$tmp/tool_err" "$tmp/c_err"
if python3 "$src/examples/python/digest.py" mode=MySQL < /dev/null 2> "$tmp/py_err"; then
  fail "the Python script accepted mode=MySQL"
fi
check "the Python script's error" "mode=MySQL" "$tmp/tool_err" "$tmp/py_err"

# The static library through pkg-config as well.
cc -o "$tmp/c_digest_static" "$src/examples/c/digest.c" \
  $(pkg-config --cflags bcqueryid) "$libdir/libbcqueryid.a" \
  $(pkg-config --static --libs-only-l bcqueryid | sed 's/-lbcqueryid//')
printf 'select 1\n' | "$tmp/c_digest_static" mode=mysql > "$tmp/static"
printf 'select 1\n' | "$tool" --record-sep=10 --mode=mysql --show-verb \
  --show-digest --show-tags > "$tmp/want"
check "the static C program" "select 1" "$tmp/want" "$tmp/static"
echo "consumers_test: C, CMake (shared and static) and Python consumers agree with the tool"
