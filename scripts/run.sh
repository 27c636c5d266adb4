#!/bin/sh
# Sets up, builds Quorvane and the MusePack tools, and starts Quorvane under
# Wine on your display, in build/run: the tools are copied there under the
# names the default settings give them (mppenc.exe, mppdec16.exe), and the
# settings file Quorvane.ini stays there between runs.
# Without a display it runs a short headless demonstration instead.
set -eu
cd "$(dirname "$0")/.."
. scripts/environment.sh
scripts/build.sh native win64
scripts/build-musepack.sh
scripts/build-lossless.sh
mkdir -p build/run
cp build/win64/Quorvane.exe build/run/
cp build/tools/mpcenc.exe build/run/mppenc.exe
cp build/tools/mpcdec.exe build/run/mppdec16.exe
cp build/tools/flac.exe build/tools/wvunpack.exe build/run/

if [ -z "${DISPLAY:-}" ]; then
    echo "run: there is no display (DISPLAY is not set), so here is a short headless demonstration instead."
    exec scripts/with-display.sh python3 scripts/demo.py
fi
# The project's own prefix, whatever the caller has set: it is the one the
# scripts set up.
export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all
cd build/run
echo "run: starting build/run/Quorvane.exe; drop WAV, APE or MPC files on it, right-click for the menu."
exec wine Quorvane.exe
