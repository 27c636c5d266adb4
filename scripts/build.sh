#!/bin/sh
# Builds the given presets (default: all three) after installing what they need.
set -eu
cd "$(dirname "$0")/.."
. scripts/environment.sh
scripts/setup.sh
for preset in ${*:-native win64 win32}; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done
