#!/bin/sh
# Runs the tests under Wine with an xdesk drop server beside them: a program
# under Wine cannot start a Linux one and wait for it, so the tests ask for
# drags through files in $QV_DROP_DIR instead.
set -eu
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
dir=$QV_DROP_DIR
rm -rf "$dir"
mkdir -p "$dir"
"$XDESK" serve "$dir" >"$dir.log" 2>&1 &
server=$!
trap 'touch "$dir/stop"; wait $server 2>/dev/null || true' EXIT
"$(dirname "$0")/wine-run.sh" "$@"
