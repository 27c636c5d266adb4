#!/bin/sh
# Sets up, builds Quorvane and starts it under Wine on your display, in a
# working folder of its own (build/run) where its settings file stays.
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh win64
mkdir -p build/run
cp build/win64/Quorvane.exe build/run/
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wineprefix}" WINEDEBUG=-all
if [ -z "${DISPLAY:-}" ]; then
    echo "run: no display; built build/run/Quorvane.exe"
    exit 0
fi
cd build/run
exec wine Quorvane.exe
