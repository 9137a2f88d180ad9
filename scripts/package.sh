#!/usr/bin/env bash
# Builds the Debian package zomu_<version>_<architecture>.deb: installs what is missing, builds the program
# with Debian's hardening flags in a build tree of its own, and has CPack make the package of what
# `cmake --install` installs, the program stripped.
# Usage: scripts/package.sh [--no-setup] [--build-dir DIR] [OUT_DIR]
#   OUT_DIR receives the package (default: this folder); DIR is the build tree (default: build-package).
#   --no-setup leaves the installed software alone (the tests use it); what is missing then fails the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

setup=yes
dir=$root/build-package
out=$root
while [ $# -gt 0 ]; do
    case "$1" in
        --no-setup) setup=no ;;
        --build-dir) dir=$2; shift ;;
        -*) echo "usage: scripts/package.sh [--no-setup] [--build-dir DIR] [OUT_DIR]" >&2; exit 2 ;;
        *) out=$1 ;;
    esac
    shift
done
[ "$setup" = no ] || bash scripts/setup.sh
mkdir -p "$out" "$dir"
out=$(cd "$out" && pwd)
dir=$(cd "$dir" && pwd)

# Debian's flags for a package build, with every hardening feature (bindnow too). CMake reads no
# CPPFLAGS, so the preprocessor's (_FORTIFY_SOURCE) go with the compilers'. They are given on every
# configure, so that a tree configured earlier with other flags is built with these.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)

# Build type None: the flags above alone decide optimisation and debug information.
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DZOMU_GUI=ON -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" >/dev/null
# Standard output carries only the package's path, for scripts to read; the build talks on standard error.
cmake --build "$dir" --target zomu_installed >&2

# CPack stages the installation beside the package it writes, so it works inside the build tree.
staging=$dir/cpack
rm -rf "$staging"
(cd "$dir" && cpack --config CPackConfig.cmake -B "$staging" >/dev/null)
packages=("$staging"/*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || { echo "cpack made no single package" >&2; exit 1; }
name=$(basename "${packages[0]}")
mv -f "${packages[0]}" "$out/$name"
echo "$out/$name"
