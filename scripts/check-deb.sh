#!/usr/bin/env bash
# The Debian package as a user meets it: built with cpack from build/,
# installed with apt-get, started from a fresh account's menu (current
# directory its home) under a virtual display with no box in the way, the
# demo archive copied into that user's data folder, a fixture package
# imported there and checked, then reinstalled and removed without the
# user's archive changing. Needs root (it installs a package and makes an
# account, and removes both); ../shared gives the fixture package.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "check-deb: skipped (installing a package needs root)"
  exit 0
fi
package_fixture=../shared/fixtures/packages/update.opk
[ -f "$package_fixture" ] || { echo "check-deb: skipped (no ../shared fixtures)"; exit 0; }
scripts/install-deps.sh xdotool x11-utils desktop-file-utils appstream
(cd build && cpack -G DEB > /dev/null 2>&1) || { echo "check-deb: cpack failed"; exit 1; }
deb=$(ls build/ostrel_*_*.deb | head -1)
user=ostrel-check
work=$(mktemp -d)
chmod 755 "$work"
was_installed=$(dpkg-query -W -f='${Status}' ostrel 2>/dev/null | grep -c "install ok installed" || true)
cleanup() {
  pkill -u "$user" 2>/dev/null || true
  userdel -r "$user" > /dev/null 2>&1 || true
  [ "$was_installed" = 0 ] && apt-get remove -y -qq ostrel > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-deb: FAIL: $*"; exit 1; }

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb" > /dev/null || fail "apt-get install $deb"
userdel -r "$user" > /dev/null 2>&1 || true
useradd -m -d "$work/home" -s /bin/bash "$user"
as_user() { runuser -u "$user" -- env -i HOME="$work/home" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"; }

[ "$(as_user jet tables /usr/share/ostrel/ostrel.mdb | wc -l)" -eq 5 ] || fail "the installed jet cannot read the demo"
desktop-file-validate /usr/share/applications/ostrel.desktop || fail "the desktop entry"
appstreamcli validate --no-net /usr/share/metainfo/io.github.ostrel.Reader.metainfo.xml > /dev/null ||
  fail "the AppStream record"
for page in ostrel jet ostrel-import $(jet --help | sed -n 's/^  \([a-z][a-z-]*\) .*/jet-\1/p'); do
  [ -f /usr/share/man/man1/$page.1.gz ] || fail "no manual page for $page"
done

# Started as from the menu: from the home folder, on a virtual display.
as_user bash -c 'cd ~ && exec xvfb-run -a -s "-screen 0 1280x900x24" bash -c "
  ostrel > ~/reader.log 2>&1 & sleep 12
  xdotool search --onlyvisible --name . getwindowname %@ > ~/windows.txt 2>/dev/null || true
  kill %1; wait"' || true
archive=$work/home/.local/share/ostrel/ostrel.mdb
[ -f "$archive" ] || fail "no archive in the user's data folder (reader log: $(cat "$work/home/reader.log"))"
cmp -s "$archive" /usr/share/ostrel/ostrel.mdb || fail "the user's archive is not the demo"
windows=$(grep -c . "$work/home/windows.txt" || true)
[ "$windows" -eq 1 ] || fail "expected the main window alone, saw: $(tr '\n' '|' < "$work/home/windows.txt")"

cp "$package_fixture" "$work/home/update.opk" && chown "$user" "$work/home/update.opk"
as_user ostrel-import "$work/home/update.opk" "$archive" > /dev/null || fail "the import as the user"
as_user jet check "$archive" > /dev/null || fail "the imported archive is not clean"
before=$(sha256sum < "$archive")

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall "./$deb" > /dev/null || fail "reinstall"
[ "$(sha256sum < "$archive")" = "$before" ] || fail "the reinstall changed the user's archive"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq ostrel > /dev/null || fail "removal"
[ "$(sha256sum < "$archive")" = "$before" ] || fail "the removal changed the user's archive"
[ "$was_installed" = 0 ] || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb" > /dev/null
echo "check-deb: $deb installs, starts for a fresh user without a box, imports into their folder, and keeps their archive through reinstall and removal"
