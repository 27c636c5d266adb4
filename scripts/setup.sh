#!/bin/sh
# Installs what the builds and tests need. Safe to run again: apt-get skips
# what is already there, and nothing is fetched when every package is present.
set -eu

PACKAGES="cmake make g++ googletest
g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-i686-dev mingw-w64-x86-64-dev
wine wine64 xvfb x11-utils xdotool imagemagick libx11-dev libxtst-dev
sox musepack-tools flac wavpack dpkg-dev python3 python3-mutagen xauth fonts-wine fonts-liberation
tesseract-ocr tesseract-ocr-eng
libtag1-dev libsoxr-dev libsqlite3-dev libmpcdec-dev pkg-config"

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
