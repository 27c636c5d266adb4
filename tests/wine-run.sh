#!/bin/sh
# Runs a Windows program under Wine for the tests: in the build tree's own
# prefix (made on first use), on $DISPLAY, or on a display of its own when
# there is none. In that prefix a program that crashes ends at once, as one
# started by Quorvane does on Windows (which passes its error mode on, where
# Wine does not), instead of waiting on Wine's crash dialog.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/environment.sh"
: "${WINEPREFIX:=$here/build/wineprefix}"
export WINEPREFIX WINEDEBUG=-all
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
# Also in a prefix made before the setting was: the registry reaches user.reg
# once the server writes it out, so it may be set again until then.
if ! grep -qs '"ShowCrashDialog"' "$WINEPREFIX/user.reg"; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    flock "$WINEPREFIX.lock" sh -c '{ [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1; } &&
        { grep -qs "\"ShowCrashDialog\"" "$WINEPREFIX/user.reg" ||
          wine reg add "HKCU\\Software\\Wine\\WineDbg" /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1; }'
fi
exec wine "$@"
