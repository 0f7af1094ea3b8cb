#!/usr/bin/env bash
# Checks what `cmake --install` puts in place from the Release build in build/ (scripts/test.sh
# makes it), and the Debian package made from it: every file where it belongs, the icon in each
# size, the desktop entry valid, the mailbox file type known by name and by content, the manual
# pages clean, the package's dependencies found from the libraries the programs link, the same
# files in the package as in the install, and the packaged mendora-cli scanning the demo mailbox
# on its own. Everything is written into a scratch folder, removed at the end; the package
# itself is left in build/.
set -euo pipefail
cd "$(dirname "$0")/.."

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
ok() { echo "ok: $*"; }

# What cmake --install gives.
root=$scratch/install/usr
cmake --install build --prefix "$root" > "$scratch/install.log"
for f in bin/mendora bin/mendora-cli share/applications/mendora.desktop \
  share/mime/packages/mendora.xml share/man/man1/mendora.1 share/man/man1/mendora-cli.1 \
  share/doc/mendora/README.md; do
  [ -f "$root/$f" ] || fail "cmake --install left out $f"
done
ok "cmake --install: both programs, the desktop entry, the file type, the manual pages, the README"

for side in 16 22 24 32 48 64 128 256; do
  for png in apps/mendora.png mimetypes/application-x-outlook-express-mailbox.png; do
    path=$root/share/icons/hicolor/${side}x${side}/$png
    [ -f "$path" ] || fail "no icon $path"
    file -b "$path" | grep -q "^PNG image data, $side x $side," || fail "$path is not a $side x $side PNG"
  done
done
ok "the icon in the hicolor sizes 16 to 256, for the program and the file type"

desktop-file-validate "$root/share/applications/mendora.desktop" || fail "the desktop entry is not valid"
grep -qx 'MimeType=application/x-outlook-express-mailbox;' "$root/share/applications/mendora.desktop" ||
  fail "the desktop entry does not name the mailbox type"
ok "the desktop entry is valid and names the mailbox type"

for page in mendora mendora-cli; do
  warnings=$(groff -man -Tutf8 -ww -z "$root/share/man/man1/$page.1" 2>&1)
  [ -z "$warnings" ] || fail "the manual page of $page: $warnings"
done
ok "the manual pages format without a warning"

# The file type, as a desktop sees it: the system's types and ours in a database of their own.
mime=$scratch/mime
mkdir -p "$mime/mime/packages"
cp /usr/share/mime/packages/freedesktop.org.xml "$root/share/mime/packages/mendora.xml" "$mime/mime/packages/"
XDG_DATA_DIRS=$mime update-mime-database "$mime/mime"
type_of() {
  XDG_DATA_HOME=$mime XDG_DATA_DIRS=$mime gio info -a standard::content-type "$1" |
    sed -n 's/^ *standard::content-type: //p'
}
files=$scratch/files
mkdir -p "$files"
real=../shared/real-mailboxes
cp samples/demo.dbx "$files/demo.dbx"
cp "$real/Inbox.dbx" "$files/inbox-without-extension"     # a message database, by content
cp "$real/Folders.dbx" "$files/folders-without-extension" # a store's folder list, by content
cp "$real/Offline.dbx" "$files/Offline.dbx"               # another signature, by name
printf 'not a mailbox\n' > "$files/note.txt"
for f in demo.dbx inbox-without-extension folders-without-extension Offline.dbx; do
  [ "$(type_of "$files/$f")" = application/x-outlook-express-mailbox ] ||
    fail "$f is taken for $(type_of "$files/$f")"
done
[ "$(type_of "$files/note.txt")" != application/x-outlook-express-mailbox ] ||
  fail "a text file is taken for a mailbox"
ok "the mailbox type is told by the .dbx name and by the first 16 bytes"

# The Debian package.
(cd build && cpack -G DEB) > "$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log"
  fail "cpack -G DEB"
}
deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' "$scratch/cpack.log")
[ -f "$deb" ] || fail "cpack named no package"
echo "Package $deb:"
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\|Installed-Size\):/  \1:/p'
dpkg-deb --contents "$deb" | awk '{print "  " $NF}'
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libc6 libstdc++6 libgmime-3.0-0 libqt6widgets6 libqt6webenginewidgets6; do
  grep -q "\b$lib\b" <<< "$depends" || fail "the package does not depend on $lib: $depends"
done
ok "the package depends on what the programs link"

dpkg-deb -x "$deb" "$scratch/deb"
(cd "$scratch/deb/usr" && find . ! -type d | sort) > "$scratch/deb.list"
(cd "$root" && find . ! -type d | sort) > "$scratch/install.list"
diff -u "$scratch/install.list" "$scratch/deb.list" || fail "the package holds other files than cmake --install puts in place"
ok "the package holds what cmake --install puts in place"

"$scratch/deb/usr/bin/mendora-cli" scan samples/demo.dbx > "$scratch/packaged.txt" ||
  fail "the packaged mendora-cli could not scan the demo mailbox"
build/src/cli/mendora-cli scan samples/demo.dbx > "$scratch/built.txt"
cmp -s "$scratch/built.txt" "$scratch/packaged.txt" || fail "the packaged mendora-cli prints another scan"
grep -q '^Emails *: *[1-9]' "$scratch/packaged.txt" || fail "the packaged mendora-cli found no mail"
ok "the packaged mendora-cli scans the demo mailbox as the built one does"
