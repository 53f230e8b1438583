#!/usr/bin/env bash
# Re-extracts the reference copy of the SQL digest engine from a commit:
#   fuzz/reference/refresh.sh <commit>
# Takes the engine's sources (core/digest/*.cc and *.h, the mssql, mysql and
# pgsql entry points) and the core/base headers they include, byte for byte
# from git, and records the commit in README.md. The list of files comes from
# the commit itself, so files added or removed there follow.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ $# -ne 1 ]; then
  echo "usage: fuzz/reference/refresh.sh <commit>" >&2
  exit 2
fi
commit=$(git rev-parse --verify "$1^{commit}")
out=fuzz/reference

files=$(git ls-tree -r --name-only "$commit" -- core/digest core/base |
  grep -E '^core/digest/([^/]+|(mssql|mysql|pgsql)/[^/]+)\.(cc|h)$|^core/base/[^/]+\.h$')

rm -rf "$out/core"
for f in $files; do
  mkdir -p "$out/$(dirname "$f")"
  git show "$commit:$f" >"$out/$f"
done
sed -i "s/^Copied from commit .*/Copied from commit $commit./" "$out/README.md"
echo "fuzz/reference: $(echo "$files" | wc -l) files from $commit"
