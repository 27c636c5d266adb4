#!/bin/sh
# Runs a Windows program under Wine for the tests: in the build tree's own
# prefix (made on first use), on $DISPLAY, or on a display of its own when
# there is none.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/utf8-locale.sh"
: "${WINEPREFIX:=$here/build/wineprefix}"
export WINEPREFIX WINEDEBUG=-all
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    flock "$WINEPREFIX.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1'
fi
exec wine "$@"
