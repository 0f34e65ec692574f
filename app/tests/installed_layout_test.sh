#!/usr/bin/env bash
# The installed layout end to end: `cmake --install` puts the program with
# its "installed" mark, the demo archive and the command-line programs in
# place; a user's first start (the archive probe, standing where the reader
# is installed) makes that user's archive from the demo in their own data
# folder; installing again (a reinstall or an upgrade) leaves it as it was.
set -u
cmake=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
prefix=$work/usr

"$cmake" --install "$build" --prefix "$prefix" > /dev/null || fail "first install"
for f in lib/ostrel/ostrel lib/ostrel/installed share/ostrel/ostrel.mdb bin/ostrel bin/jet bin/ostrel-import; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
[ -e "$prefix/lib/ostrel/ostrel.mdb" ] && fail "an archive was installed beside the program"
cmp -s "$prefix/share/ostrel/ostrel.mdb" "$build/generated/ostrel.mdb" || fail "the installed demo is not the demo"

cp "$build/bin/archive_probe" "$prefix/lib/ostrel/probe"
mkdir "$work/elsewhere"
start() { (cd "$work/elsewhere" && XDG_DATA_HOME="$work/data" "$prefix/lib/ostrel/probe"); }
out=$(start) || fail "first start: $out"
archive=$work/data/ostrel/ostrel.mdb
[ "$(echo "$out" | head -1)" = "$archive" ] || fail "the archive is not in the user's data folder: $out"
cmp -s "$archive" "$build/generated/ostrel.mdb" || fail "the user's archive is not the demo"
"$prefix/bin/jet" sql "$archive" "delete from FORUM_REPLY where 1=1" > /dev/null || fail "the user cannot change their archive"
before=$(sha256sum < "$archive")

"$cmake" --install "$build" --prefix "$prefix" > /dev/null || fail "second install"
start > /dev/null || fail "start after the second install"
[ "$(sha256sum < "$archive")" = "$before" ] || fail "the user's archive changed after a reinstall"
echo "installed layout: all checks passed"
