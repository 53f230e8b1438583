#!/bin/sh
# exports_test.sh <shared library> <bcqueryid.h> <SONAME>
# The dynamic symbols the library defines are exactly the functions the
# header declares, and its SONAME is the one given.
set -eu
lib=$1 header=$2 soname=$3
fail() { echo "exports_test: $*" >&2; exit 1; }

exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
declared=$(grep -o '^[a-z][a-z0-9_ *]*\<bcqid_[a-z_]*(' "$header" | grep -o 'bcqid_[a-z_]*($' | tr -d '(' | sort)
[ -n "$declared" ] || fail "no functions found in $header"
if [ "$exported" != "$declared" ]; then
  echo "exported:" $exported >&2
  echo "declared:" $declared >&2
  fail "the library's exports differ from the header"
fi
got=$(objdump -p "$lib" | awk '$1 == "SONAME" {print $2}')
[ "$got" = "$soname" ] || fail "SONAME is '$got', not '$soname'"
# Nothing of the C++ runtime or of the linked-in libraries is exported.
if nm -D --defined-only "$lib" | grep -qv ' bcqid_'; then
  fail "exports more than the C interface"
fi
echo "exports_test: $(echo "$exported" | wc -l) symbols, SONAME $got"
