#!/bin/sh
# Runs a command on a display of its own (Xvfb), in the build tree's Wine
# prefix, and stops both afterwards.
set -eu
cd "$(dirname "$0")/.."
. scripts/environment.sh
display_file=$(mktemp)
Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$display_file" 2>/dev/null &
xvfb=$!
# The prefix the tests use, whatever the caller has set: the server stopped
# at the end must be the one they started.
export WINEPREFIX="$PWD/build/wineprefix"
cleanup() {
    wineserver -k 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    rm -f "$display_file"
}
trap cleanup EXIT
while [ ! -s "$display_file" ]; do
    kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
export DISPLAY=":$(cat "$display_file")"
"$@"
