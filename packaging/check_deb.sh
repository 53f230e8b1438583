#!/bin/sh
# check_deb.sh <package.deb>
# What `make deb` checks of the package it built: the files it holds, its
# declared dependencies, that the tool and a C program linked through the
# packaged pkg-config file run from the unpacked tree, and lintian (when
# installed) without errors.
set -eu
deb=$(realpath "$1")
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "check_deb: $*" >&2; exit 1; }

arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' > "$tmp/contents"
for f in /usr/bin/bc-query-id \
         /usr/share/man/man1/bc-query-id.1.gz \
         /usr/lib/$arch/libbcqueryid.so.1 \
         /usr/lib/$arch/libbcqueryid.so.1.8.433 \
         /usr/lib/$arch/libbcqueryid.so \
         /usr/lib/$arch/libbcqueryid.a \
         /usr/include/bcqueryid.h \
         /usr/lib/$arch/pkgconfig/bcqueryid.pc \
         /usr/lib/$arch/cmake/BcQueryId/BcQueryIdConfig.cmake \
         /usr/lib/$arch/cmake/BcQueryId/BcQueryIdConfigVersion.cmake \
         /usr/lib/$arch/cmake/BcQueryId/BcQueryIdTargets.cmake \
         /usr/share/doc/bc-query-id/copyright \
         /usr/share/doc/bc-query-id/changelog.Debian.gz; do
  grep -qx "$f" "$tmp/contents" || fail "the package lacks $f"
done
if grep -q '^/usr/local' "$tmp/contents"; then fail "files under /usr/local"; fi

depends=$(dpkg-deb -f "$deb" Depends)
for p in libc6 libstdc++6 libre2-9 libutf8proc2 libcurl4 libssl3; do
  echo "$depends" | grep -q "\\<$p\\>" || fail "Depends lacks $p: $depends"
done
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -q '^\./shlibs$' \
  || fail "no shlibs control file"

# The tool and a linked program, from the unpacked tree only.
dpkg-deb -x "$deb" "$tmp/root"
libdir=$tmp/root/usr/lib/$arch
want=$(printf 'SELECT * FROM users WHERE id = 42\n' |
  "$tmp/root/usr/bin/bc-query-id" --config-file= --record-sep=10 --show-verb \
  --show-digest --show-tags)
[ "$want" = "$(printf '2372fb123b18a108\tselect\tselect * from users where id=?\t')" ] \
  || fail "the packaged tool printed: $want"
"$tmp/root/usr/bin/bc-query-id" --version | grep -q '^bc-query-id version ' \
  || fail "the packaged tool has no version"
cc -Wall -Werror -o "$tmp/digest" "$src/examples/c/digest.c" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs bcqueryid)
got=$(printf 'SELECT * FROM users WHERE id = 42\n' |
  LD_LIBRARY_PATH="$libdir" "$tmp/digest")
[ "$got" = "$want" ] || fail "the linked program printed: $got"
LD_LIBRARY_PATH="$libdir" ldd "$tmp/digest" | grep -q "$libdir/libbcqueryid.so.1" \
  || fail "the program did not load the packaged library"

if command -v lintian >/dev/null 2>&1; then
  # Errors fail the check; warnings are shown.
  lintian --fail-on error "$deb" || fail "lintian reports errors"
else
  echo "check_deb: lintian is not installed; skipped" >&2
fi
echo "check_deb: $(basename "$deb") holds $(wc -l < "$tmp/contents") entries, passes"
