#!/bin/sh
# Sets up, builds all three targets and runs every test: the native unit
# tests, the tests under Wine, and the desktop tests of the real exe, on a
# display of their own.
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh native win64 win32

# One CTest run over both build trees that have tests.
printf 'subdirs("native")\nsubdirs("win64")\n' > build/CTestTestfile.cmake

display_file=$(mktemp)
Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$display_file" 2>/dev/null &
xvfb=$!
export WINEPREFIX="$PWD/build/wineprefix"
cleanup() {
    wineserver -k 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    rm -f "$display_file"
}
trap cleanup EXIT
while [ ! -s "$display_file" ]; do sleep 0.1; done
export DISPLAY=":$(cat "$display_file")"

ctest --test-dir build --output-on-failure -j2 "$@"
