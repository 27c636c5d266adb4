#!/bin/sh
# Builds what the benchmark needs (all three presets: the native xdesk, the
# win64 exe and baselines, the win32 exe for its size; the real encoder, gain
# tool and flac.exe in build/tools) and runs it on a display of its own:
# Quorvane beside our baseline programs, see bench/README.md. Ends with how
# long it all took.
set -eu
cd "$(dirname "$0")/.."
. scripts/environment.sh
began=$(date +%s)
scripts/build.sh native win64 win32
scripts/build-musepack.sh
scripts/build-lossless.sh
PYTHONDONTWRITEBYTECODE=1 scripts/with-display.sh python3 bench/bench.py
echo "bench: $(( $(date +%s) - began )) s in all, build included"
