#!/usr/bin/env bash
# Installing twice (a reinstall or an upgrade) never replaces the archive
# that the first install put there and a user has changed since.
set -u
cmake=$1
build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" > /dev/null || fail "first install"
archive=$prefix/lib/ostrel/ostrel.mdb
[ -f "$archive" ] || fail "no demo archive after the first install"
cmp -s "$archive" "$build/generated/ostrel.mdb" || fail "the first install's archive is not the demo"
printf 'the user changed this' >> "$archive"
before=$(sha256sum < "$archive")
"$cmake" --install "$build" --prefix "$prefix" > "$prefix/second.log" || fail "second install"
[ "$(sha256sum < "$archive")" = "$before" ] || fail "the second install replaced the archive"
grep -q "Kept: $archive" "$prefix/second.log" || fail "the second install did not say it kept the archive"
echo "install keeps the archive: all checks passed"
