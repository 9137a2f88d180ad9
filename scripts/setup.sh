#!/usr/bin/env bash
# Installs the Debian packages that the build, the program and the tests need. Quiet and quick when
# everything is there; runs apt-get update only when something is missing.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config clang libclang-rt-14-dev
  # libraries
  liblzma-dev libssl-dev libsdl2-dev libx11-dev libimgui-dev libstb-dev libgl-dev libturbojpeg0-dev
  fonts-dejavu-core libfontconfig-dev
  # tests
  libgtest-dev xz-utils python3 python3-cryptography sox espeak-ng xvfb xdotool python3-xlib imagemagick
  tesseract-ocr tesseract-ocr-eng fonts-wqy-microhei gcc-mingw-w64-x86-64 util-linux alsa-utils
  # the restore fuzz target's sandbox
  bubblewrap
  # benchmarks (peak memory; the plots of the progress benchmark)
  time python3-matplotlib
  # desktop integration checks
  desktop-file-utils appstream shared-mime-info xdg-utils libfile-mimeinfo-perl libglib2.0-bin
  # the Debian package and its checks
  dpkg-dev lintian man-db file python3-debian
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
