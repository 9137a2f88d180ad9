#!/usr/bin/env bash
# Builds the Debian package with scripts/package.sh and checks it with Debian's own tools, without
# installing it or changing the machine's installed software:
#   - lintian reports no error and no warning, and nothing is overridden;
#   - the control fields: name, version and architecture (also in the file's name), section, a Maintainer
#     naming the project, no Homepage, the description taken from the software-centre description, a
#     dependency on the package of every library the program links to, none on a fonts package, xdg-utils
#     recommended, and no maintainer scripts;
#   - apt-get, simulating the installation, resolves every dependency;
#   - extracted with dpkg-deb, the package holds exactly what `cmake --install` installs: the program,
#     stripped and hardened; a launcher that desktop-file-validate accepts; the file types, which recognise
#     an archive by its bytes; the icon; the manual page, which man renders without a warning; the
#     machine-readable copyright file with the licences of what is compiled in; the changelog;
#   - the extracted program opens its window in Xvfb (package_window.py).
# Usage: check_package.sh WORK_DIR VERSION
#   WORK_DIR keeps the package's build tree between runs; VERSION is the project's.
set -euo pipefail

work=$1
version=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
app_id=org.zomu.Zomu

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for tool in lintian dpkg-deb dpkg-architecture dpkg-parsechangelog apt-get desktop-file-validate \
    appstreamcli update-mime-database xdg-mime man lexgrog readelf nm file Xvfb; do
    command -v "$tool" >/dev/null || fail "$tool is missing (run scripts/setup.sh)"
done
/usr/bin/python3 -c 'import debian.copyright' 2>/dev/null ||
    fail "python3-debian is missing (run scripts/setup.sh)"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "== scripts/package.sh"
out=$work/out
rm -rf "$out"
made=$(bash "$root/scripts/package.sh" --no-setup --build-dir "$work/tree" "$out" | tail -n 1) ||
    fail "scripts/package.sh failed"
arch=$(dpkg --print-architecture)
deb=$out/zomu_${version}_${arch}.deb
[ "$made" = "$deb" ] || fail "scripts/package.sh made '$made', expected '$deb'"
[ -f "$deb" ] || fail "no package at $deb"

echo "== lintian"
# --show-overrides would print an overridden tag with "O:"; the package must need none.
status=0
report=$(lintian --fail-on error,warning --show-overrides "$deb" 2>&1) || status=$?
echo "${report:-(nothing)}"
[ "$status" -eq 0 ] || fail "lintian failed with status $status"
if grep -qE '^[EWO]: ' <<<"$report"; then
    fail "lintian reports an error, a warning or an override"
fi
if dpkg-deb -c "$deb" | grep -q 'usr/share/lintian/overrides'; then
    fail "the package ships lintian overrides"
fi

echo "== control fields"
field() {
    dpkg-deb -f "$deb" "$1"
}
expect_field() {
    [ "$(field "$1")" = "$2" ] || fail "$1 is '$(field "$1")', expected '$2'"
}
expect_field Package zomu
expect_field Version "$version"
expect_field Architecture "$arch"
expect_field Section utils
expect_field Recommends xdg-utils
[ -z "$(field Homepage)" ] || fail "the package has a Homepage: $(field Homepage)"
maintainer=$(field Maintainer)
[[ "$maintainer" =~ ^ZOMU\ [^\<]*\<[^@\>]+@[^\>]+\>$ ]] ||
    fail "Maintainer '$maintainer' does not name the project"
echo "Maintainer: $maintainer"
control_files=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')
[ "$control_files" = "control md5sums " ] || fail "the control archive holds '$control_files'"

depends=$(field Depends)
echo "Depends: $depends"
# One package name per entry, without versions or alternatives.
depends_names=$(tr ',' '\n' <<<"$depends" | sed 's/|.*//; s/(.*//; s/ //g' | grep -v '^$')
if grep -q '^fonts-' <<<"$depends_names"; then
    fail "the package depends on a fonts package; the fonts are compiled in"
fi
# Every library the program links to must be provided by a package it depends on, with the least version
# that dpkg-shlibdeps found (a version on the C library's entry shows they were computed).
grep -qE '(^|, )libc6 \(>= [^)]+\)' <<<"$depends" || fail "Depends has no versioned libc6: not computed?"
extracted=$tmp/root
dpkg-deb -x "$deb" "$extracted"
program=$extracted/usr/bin/zomu
[ -x "$program" ] || fail "the package holds no usr/bin/zomu"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
while read -r soname; do
    owner=$(dpkg -S "*/$multiarch/$soname" 2>/dev/null | sed 's/:.*//' | sort -u) || true
    [ "$(wc -l <<<"$owner")" -eq 1 ] && [ -n "$owner" ] ||
        fail "cannot tell which package provides $soname: '$owner'"
    grep -qx "$owner" <<<"$depends_names" || fail "$soname comes from $owner, which Depends does not name"
    echo "$soname: $owner"
done < <(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

echo "== the description is the software-centre description"
/usr/bin/python3 - "$extracted/usr/share/metainfo/$app_id.metainfo.xml" 3<<<"$(field Description)" <<'EOF' ||
import os
import sys
import xml.etree.ElementTree as ET

component = ET.parse(sys.argv[1]).getroot()
summary = " ".join(component.findtext("summary").split())
blocks = [" ".join("".join(e.itertext()).split()) for e in component.find("description").iter()
          if e.tag in ("p", "li")]
with os.fdopen(3) as f:
    lines = f.read().rstrip("\n").split("\n")
print("synopsis:", lines[0])
assert lines[0] == summary, (lines[0], summary)
for line in lines[1:]:
    assert line.startswith(" ") and len(line) <= 80, repr(line)
# The extended description: paragraphs apart by " .", list items as "  * " lines continued below.
paragraphs, current = [], []
for line in lines[1:]:
    if line == " .":
        paragraphs.append(current)
        current = []
    elif line.startswith("  * "):
        paragraphs.append(current)
        current = [line[4:]]
    else:
        current.append(line.strip())
paragraphs.append(current)
got = [" ".join(p) for p in paragraphs if p]
assert got == blocks, (got, blocks)
print(f"extended description: {len(got)} paragraphs and items, as in the software-centre description")
EOF
    fail "the package's description is not the software-centre description"

echo "== apt-get install --simulate"
status=0
simulation=$(apt-get install --simulate "$deb" 2>&1) || status=$?
[ "$status" -eq 0 ] || { echo "$simulation"; fail "apt-get cannot resolve the package's dependencies"; }
grep -E '^Inst zomu |zomu is already the newest version' <<<"$simulation" ||
    { echo "$simulation"; fail "apt-get's simulation does not install zomu"; }

echo "== the files"
# The same tree's `cmake --install`: the package must hold exactly that, under /usr. The install records
# what it did in the tree's manifest, which this throw-away copy leaves alone.
manifest=$work/tree/install_manifest.txt
rm -f "$manifest"
cmake --install "$work/tree" --prefix "$tmp/prefix" >/dev/null
rm -f "$manifest"
(cd "$tmp/prefix" && find . -not -type d | sort) >"$tmp/installed"
(cd "$extracted/usr" && find . -not -type d | sort) >"$tmp/packaged"
diff -u "$tmp/installed" "$tmp/packaged" || fail "the package does not hold what cmake --install installs"
[ -z "$(find "$extracted" -mindepth 1 -maxdepth 1 -not -name usr)" ] ||
    fail "the package installs outside /usr"
sed 's|^\./|/usr/|' "$tmp/packaged"

echo "== the program: stripped and hardened"
description=$(file -b "$program")
echo "$description"
[[ "$description" == *"pie executable"* ]] || fail "the program is not a position-independent executable"
[[ "$description" == *", stripped"* ]] || fail "the program is not stripped"
sections=$(readelf -SW "$program")
if grep -qE ' \.(symtab|debug_[a-z]+|comment) ' <<<"$sections"; then
    fail "the program keeps a symbol table, debugging information or a .comment section"
fi
readelf -lW "$program" | grep -q GNU_RELRO || fail "the program has no read-only relocations (relro)"
readelf -dW "$program" | grep -qE 'FLAGS.*\bNOW\b' || fail "the program is not linked with -z now"
symbols=$(nm -D "$program")
grep -q '__stack_chk_fail' <<<"$symbols" || fail "the program is built without the stack protector"
grep -qE '__[a-z0-9_]+_chk@' <<<"$symbols" || fail "the program calls no fortified function (_FORTIFY_SOURCE)"

echo "== the launcher, the description and the icon"
desktop-file-validate "$extracted/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net --strict "$extracted/usr/share/metainfo/$app_id.metainfo.xml"
[ "$(sed -n 's/^Exec=//p' "$extracted/usr/share/applications/$app_id.desktop")" = zomu ] ||
    fail "the launcher does not start zomu"
/usr/bin/python3 - "$extracted/usr/share/icons/hicolor/scalable/apps/$app_id.svg" <<'EOF' ||
import sys
import xml.etree.ElementTree as ET
sys.exit(0 if ET.parse(sys.argv[1]).getroot().tag == "{http://www.w3.org/2000/svg}svg" else 1)
EOF
    fail "the icon is not an SVG document"

echo "== the file types"
share=$tmp/share
mkdir -p "$share/mime/packages" "$tmp/files" "$tmp/data-home"
cp "$extracted/usr/share/mime/packages/$app_id.xml" "$share/mime/packages/"
XDG_DATA_DIRS="$share" update-mime-database "$share/mime"
/usr/bin/python3 "$here/make_archives.py" "$tmp/files"
for case in notes-archive:application/x-zomu locked-archive:application/x-zomu-locked; do
    name=${case%%:*}
    expected=${case#*:}
    got=$(XDG_DATA_DIRS="$share" XDG_DATA_HOME="$tmp/data-home" XDG_CURRENT_DESKTOP=X-Generic \
        xdg-mime query filetype "$tmp/files/$name")
    [ "$got" = "$expected" ] || fail "xdg-mime reports $name as '$got', expected '$expected'"
    echo "$name: $got"
done

echo "== the manual page"
page=$extracted/usr/share/man/man1/zomu.1.gz
gzip -t "$page"
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns about the manual page: $warnings"
whatis=$(lexgrog "$page") || fail "lexgrog finds no NAME line in the manual page"
echo "$whatis"
[[ "$whatis" == *'"zomu - '* ]] || fail "the manual page's NAME line does not describe zomu"
text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | col -b)
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS "WHERE THE RESULTS GO" "EXIT STATUS"; do
    grep -q "^$heading\$" <<<"$text" || fail "the manual page has no $heading section"
done
grep -q 'takes no arguments' <<<"$text" || fail "the manual page does not say that zomu takes no arguments"
grep -q 'Error: ' <<<"$text" || fail "the manual page does not describe the \"Error: \" line"
grep -q "ZOMU $version" <<<"$text" || fail "the manual page does not name ZOMU $version"

echo "== copyright and changelog"
/usr/bin/python3 - "$extracted/usr/share/doc/zomu/copyright" <<'EOF' ||
import sys
from debian import copyright

with open(sys.argv[1], encoding="utf-8") as f:
    parsed = copyright.Copyright(f, strict=True)  # raises on anything that is not the DEP-5 form
standalone = {p.license.synopsis for p in parsed.all_license_paragraphs()}
used = set()
for files in parsed.all_files_paragraphs():
    license = files.license
    if license.text:
        standalone.add(license.synopsis)
    names = license.synopsis.replace(" or ", ",").replace(" and ", ",").split(",")
    used.update(name.strip("() ") for name in names)
missing = used - standalone
assert not missing, f"licences named without their text: {sorted(missing)}"
# The program's own code, then each piece compiled in: its files and the licence Debian gives it.
expected = {
    "*": "Expat",
    "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf": "bitstream-vera",
    "usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf": "bitstream-vera",
    "usr/include/imgui/imgui.h": "Expat",
    "usr/include/imgui/imstb_textedit.h": "public-domain or Expat",
    "usr/include/stb/stb_truetype.h": "public-domain or Expat",
}
for path, license in expected.items():
    paragraph = parsed.find_files_paragraph(path)
    assert paragraph is not None, path
    assert paragraph.license.synopsis == license, (path, paragraph.license.synopsis)
    print(f"{path}: {license}")
EOF
    fail "the copyright file is not as it must be"
zcat "$extracted/usr/share/doc/zomu/changelog.gz" >"$tmp/changelog"
logged=$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)
[ "$logged" = "$version" ] || fail "the changelog's latest entry is $logged, expected $version"

echo "== the program in Xvfb"
/usr/bin/python3 "$here/package_window.py" --zomu "$program" --artifacts "$work/artifacts"

echo "package: all checks passed"
