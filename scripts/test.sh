#!/bin/sh
# Sets up, builds all three targets and the MusePack tools, and runs every
# test: the native unit tests, the tests under Wine, and the desktop tests of
# the real exe, on a display of their own.
set -eu
cd "$(dirname "$0")/.."
. scripts/environment.sh
scripts/build.sh native win64 win32
scripts/build-musepack.sh
scripts/build-lossless.sh

# One CTest run over both build trees that have tests.
printf 'subdirs("native")\nsubdirs("win64")\n' > build/CTestTestfile.cmake
scripts/with-display.sh ctest --test-dir build --output-on-failure -j2 "$@"
