#!/usr/bin/env bash
# Checks the desktop integration the way a distribution and a desktop would see it:
#   - the launcher and the software-centre description pass the freedesktop validators;
#   - `cmake --install` puts every file below a prefix of our choosing, under the standard names;
#   - the description's latest release and the manual page carry the project's version;
#   - after `update-mime-database` there, archives and locked archives are recognised by their first bytes
#     (files without the .zomu suffix included), and a plain text file is not taken for either.
# Usage: validate.sh BUILD_DIR DATA_DIR GENERATED_DIR VERSION EXPECT_PROGRAM
#   GENERATED_DIR holds the files the build writes from templates in DATA_DIR; VERSION is the project's.
#   EXPECT_PROGRAM is "yes" when the build has the window program, which must then be installed too,
#   with its manual page.
set -euo pipefail

build=$1
data=$2
generated=$3
version=$4
expect_program=$5
here=$(cd "$(dirname "$0")" && pwd)

app_id=org.zomu.Zomu
archive_type=application/x-zomu
locked_type=application/x-zomu-locked

tmp=$(mktemp -d)
# `cmake --install` records what it installed in the build tree's manifest; a real installation's record
# must survive this test's throw-away one.
manifest=$build/install_manifest.txt
had_manifest=no
if [ -f "$manifest" ]; then
    cp "$manifest" "$tmp/install_manifest.txt"
    had_manifest=yes
fi
clean_up() {
    if [ "$had_manifest" = yes ]; then
        cp "$tmp/install_manifest.txt" "$manifest"
    else
        rm -f "$manifest"
    fi
    rm -rf "$tmp"
}
trap clean_up EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for tool in desktop-file-validate appstreamcli update-mime-database xdg-mime mimetype gio; do
    command -v "$tool" >/dev/null || fail "$tool is missing (run scripts/setup.sh)"
done

echo "== validators on the source files"
desktop-file-validate "$data/$app_id.desktop"
appstreamcli validate --no-net --strict "$generated/$app_id.metainfo.xml"

echo "== cmake --install into a temporary prefix"
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
share=$prefix/share
desktop_file=$share/applications/$app_id.desktop
for f in "$desktop_file" "$share/metainfo/$app_id.metainfo.xml" "$share/mime/packages/$app_id.xml" \
    "$share/icons/hicolor/scalable/apps/$app_id.svg" "$share/doc/zomu/copyright" \
    "$share/doc/zomu/changelog.gz"; do
    [ -f "$f" ] || fail "not installed: ${f#"$prefix"/}"
done
if [ "$expect_program" = yes ]; then
    [ -x "$prefix/bin/zomu" ] || fail "the program is not installed as bin/zomu"
    [ -f "$share/man/man1/zomu.1.gz" ] || fail "the manual page is not installed as share/man/man1/zomu.1.gz"
fi

echo "== the version in the description and the manual page"
# AppStream lists the newest release first.
latest=$(/usr/bin/python3 - "$share/metainfo/$app_id.metainfo.xml" <<'EOF'
import sys
import xml.etree.ElementTree as ET
releases = ET.parse(sys.argv[1]).getroot().findall("releases/release")
print(releases[0].get("version") if releases else "")
EOF
)
[ "$latest" = "$version" ] || fail "the description's latest release is '$latest', expected '$version'"
if [ "$expect_program" = yes ]; then
    title=$(zcat "$share/man/man1/zomu.1.gz" | grep '^\.TH ') || fail "the manual page has no .TH line"
    case "$title" in
        *"\"ZOMU $version\""*) echo "manual page: $title" ;;
        *) fail "the manual page's title line does not name ZOMU $version: $title" ;;
    esac
fi

echo "== validators on the installed tree"
desktop-file-validate "$desktop_file"
# Cross-checks the description against the installed launcher it names.
appstreamcli validate-tree --no-net --strict "$prefix"

# The launcher is an application in the archiving menus, starts the installed program by name without
# file arguments (it takes none), and shows the icon that was installed beside it.
entry() {
    sed -n "s/^$1=//p" "$desktop_file"
}
[ "$(entry Type)" = Application ] || fail "Type is '$(entry Type)', expected 'Application'"
[ -n "$(entry Name)" ] && [ -n "$(entry Comment)" ] || fail "the launcher needs a Name and a Comment"
[ "$(entry Categories)" = "Utility;Archiving;Compression;" ] ||
    fail "Categories is '$(entry Categories)', expected 'Utility;Archiving;Compression;'"
[ "$(entry Exec)" = zomu ] || fail "Exec is '$(entry Exec)', expected 'zomu'"
icon=$(entry Icon)
icon_file=$share/icons/hicolor/scalable/apps/$icon.svg
[ -f "$icon_file" ] || fail "Icon=$icon names no installed icon"
/usr/bin/python3 - "$icon_file" <<'EOF' || fail "the icon is not an SVG document"
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
sys.exit(0 if root.tag == "{http://www.w3.org/2000/svg}svg" else 1)
EOF

echo "== file types by content"
XDG_DATA_DIRS="$share" update-mime-database "$share/mime"
files=$tmp/files
mkdir "$files" "$tmp/data-home"
/usr/bin/python3 "$here/make_archives.py" "$files"

# Two readers of the shared MIME database, each looking only at what this test installed (XDG_DATA_HOME
# and XDG_DATA_DIRS point nowhere else): xdg-mime outside a desktop session, which asks the `mimetype`
# command, and GIO, which file managers and file choosers use. They settle names and contents in different
# orders, so a file type that only one of them gets right is a fault.
in_prefix() {
    XDG_DATA_DIRS="$share" XDG_DATA_HOME="$tmp/data-home" "$@"
}
xdg_type() {
    in_prefix env XDG_CURRENT_DESKTOP=X-Generic xdg-mime query filetype "$1"
}
gio_type() {
    in_prefix env GIO_USE_VFS=local gio info -a standard::content-type "$1" |
        sed -n 's/^ *standard::content-type: //p'
}
expect_type() {
    local xdg gio
    xdg=$(xdg_type "$files/$1") || fail "xdg-mime query filetype failed on $1"
    gio=$(gio_type "$files/$1") || fail "gio info failed on $1"
    [ "$xdg" = "$2" ] || fail "xdg-mime reports $1 as '$xdg', expected '$2'"
    [ "$gio" = "$2" ] || fail "GIO reports $1 as '$gio', expected '$2'"
    echo "$1: $2"
}
expect_type empty-archive "$archive_type"
expect_type notes-archive "$archive_type"
expect_type locked-archive "$locked_type"
# Both kinds carry the same suffix: the name must not win over the bytes.
expect_type locked.zomu "$locked_type"
for reader in xdg_type gio_type; do
    got=$($reader "$files/notes") || fail "$reader failed on notes"
    case "$got" in
        "$archive_type" | "$locked_type") fail "$reader: a plain text file is reported as '$got'" ;;
    esac
    echo "notes ($reader): $got"
done

echo "desktop integration: all checks passed"
