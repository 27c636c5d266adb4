#!/bin/sh
# Cross-builds the FLAC and WavPack command-line decoders that Quorvane runs
# to turn .flac and .wv sources into WAVs for the encoder (flac.exe,
# wvunpack.exe), from Debian's source packages, as static 64-bit console
# programs.
# Usage: build-lossless.sh [OUTDIR]   (or MPC_TOOLS_DIR=...; default build/tools)
# Debian's full packages, not just upstream's tarballs: Debian's flac adds
# --force-legacy-wave-format, which Quorvane passes (a plain PCM header for
# 24-bit and multichannel FLACs too).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-${MPC_TOOLS_DIR:-$ROOT/build/tools}}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
# Not in $OUT/src: build-musepack.sh takes anything newer there as a change.
WORK=$OUT/lossless
SRC=$WORK/src
SELF=$ROOT/scripts/build-lossless.sh
SHARED=$ROOT/scripts/debian-source.sh

# Up to date when both exes exist and neither these scripts nor the sources
# are newer (the build trees are not looked at: they change while building).
stale() { find "$SELF" "$SHARED" "$SRC" -newer "$1" 2>/dev/null | head -n 1; }
if [ -s "$OUT/flac.exe" ] && [ -s "$OUT/wvunpack.exe" ] &&
   [ -z "$(stale "$OUT/flac.exe")$(stale "$OUT/wvunpack.exe")" ]; then
    echo "build-lossless: $OUT/flac.exe and wvunpack.exe are up to date"
    exit 0
fi

. "$SHARED"
need_packages dpkg-dev cmake make gcc-mingw-w64-x86-64 g++-mingw-w64-x86-64 mingw-w64-x86-64-dev

# Fetched and unpacked beside, and moved into place whole, so that an
# interrupted fetch or unpack is fetched again rather than built.
if [ ! -d "$SRC" ]; then
    rm -rf "$SRC.tmp"
    mkdir -p "$SRC.tmp"
    fetch_source "$SRC.tmp" flac wavpack
    mv "$SRC.tmp" "$SRC"
fi

# The plain (win32-threads) compilers: neither tool uses C++ threads, and
# these need no winpthread.
cat > "$WORK/mingw64.cmake" <<'EOF'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

# build NAME TARGET CMAKE-OPTION...: that tool's target only, not the other
# programs and tests, which would more than double the time on two cores.
# A clean tree each time: a cache made from another source folder (a newer
# Debian revision) stops CMake. Quiet unless it fails: the log's end says why.
build() {
    name=$1 target=$2
    shift 2
    echo "build-lossless: building $name ($target)"
    log=$WORK/build-$name.log
    rm -rf "$WORK/build-$name"
    { cmake -S "$(ls -d "$SRC/$name"-*/ | head -n 1)" -B "$WORK/build-$name" \
          -DCMAKE_TOOLCHAIN_FILE="$WORK/mingw64.cmake" -DCMAKE_BUILD_TYPE=Release \
          -DBUILD_SHARED_LIBS=OFF -DCMAKE_EXE_LINKER_FLAGS=-static "$@" &&
      cmake --build "$WORK/build-$name" --target "$target" --parallel "$(nproc)"
    } >"$log" 2>&1 || { tail -n 30 "$log" >&2; exit 1; }
}
# flac's program target is "flacapp" (its library is "FLAC").
build flac flacapp -DWITH_OGG=OFF -DBUILD_CXXLIBS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF
build wavpack wvunpack -DWAVPACK_BUILD_COOLEDIT_PLUGIN=OFF -DWAVPACK_BUILD_WINAMP_PLUGIN=OFF \
    -DWAVPACK_INSTALL_DOCS=OFF -DWAVPACK_ENABLE_LIBCRYPTO=OFF

# Stripped copies, renamed only once both built, so a failed build never
# looks cached.
x86_64-w64-mingw32-strip -o "$OUT/flac.exe.tmp" "$WORK/build-flac/objs/flac.exe"
x86_64-w64-mingw32-strip -o "$OUT/wvunpack.exe.tmp" "$WORK/build-wavpack/wvunpack.exe"
mv "$OUT/flac.exe.tmp" "$OUT/flac.exe"
mv "$OUT/wvunpack.exe.tmp" "$OUT/wvunpack.exe"
echo "build-lossless: built $OUT/flac.exe and $OUT/wvunpack.exe"
