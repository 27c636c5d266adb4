#!/bin/sh
# Builds the given presets (default: all three) after installing what they need.
set -eu
cd "$(dirname "$0")/.."
. scripts/environment.sh
scripts/setup.sh
for preset in ${*:-native win64 win32}; do
    # The Windows presets link libraries built from Debian's sources, once.
    case $preset in
        win64) scripts/build-libs.sh x86_64 ;;
        win32) scripts/build-libs.sh i686 ;;
    esac
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done
