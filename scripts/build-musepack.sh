#!/bin/sh
# Cross-builds the MusePack encoder and decoder (mpcenc.exe, mpcdec.exe)
# from Debian's upstream source tarball, as static 64-bit console programs.
# Usage: build-musepack.sh [OUTDIR]   (or MPC_TOOLS_DIR=...; default build/tools)
# Compiles the tools' own sources directly: the upstream autotools build links
# them as GUI programs and the upstream CMake build (FAST_MATH) crashes.
# The patches in scripts/patches/musepack/ are applied to a freshly extracted tree.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-${MPC_TOOLS_DIR:-$ROOT/build/tools}}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
SRC=$OUT/src
SELF=$ROOT/scripts/build-musepack.sh
SHARED=$ROOT/scripts/debian-source.sh
PATCHES=$ROOT/scripts/patches/musepack
CC=x86_64-w64-mingw32-gcc

# The extracted tree records which patches it carries, by content, so that a
# tree extracted without them (or with older ones) is never built as it is.
MARK=.quorvane-patches
patches_sum() { cat "$PATCHES"/*.patch | sha256sum | cut -d' ' -f1; }
src_tree() { ls -d "$SRC"/musepack_src_r* 2>/dev/null | head -n 1 || true; }
patched() { [ -n "$1" ] && [ "$(cat "$1/$MARK" 2>/dev/null)" = "$(patches_sum)" ]; }

# Up to date when both exes exist, the tree carries the current patches,
# and neither these scripts, the patches nor the sources are newer.
EXES="mpcenc.exe mpcdec.exe"
stale() { find "$SELF" "$SHARED" "$PATCHES" "$SRC" -newer "$1" 2>/dev/null | head -n 1; }
fresh=$(patched "$(src_tree)" && echo yes || true)
for e in $EXES; do
    [ -s "$OUT/$e" ] && [ -z "$(stale "$OUT/$e")" ] || fresh=""
done
if [ -n "$fresh" ]; then
    echo "build-musepack: $OUT/mpcenc.exe and mpcdec.exe are up to date"
    exit 0
fi

. "$SHARED"
need_packages dpkg-dev patch gcc-mingw-w64-x86-64 g++-mingw-w64-x86-64 mingw-w64-x86-64-dev

# Only the upstream tarballs are served, not Debian's patch tarballs (without
# --tar-only, apt-get fails on the missing one).
mkdir -p "$SRC"
ls "$SRC"/libmpc_*.orig.tar.* >/dev/null 2>&1 || fetch_source "$SRC" --tar-only musepack-tools

TREE=$(src_tree)
if ! patched "$TREE"; then
    # Extracted afresh: patching a tree again, or one patched otherwise, fails.
    [ -z "$TREE" ] || rm -rf "$TREE"
    tar -xf "$(ls "$SRC"/libmpc_*.orig.tar.* | head -n 1)" -C "$SRC"
    TREE=$(src_tree)
    for p in "$PATCHES"/*.patch; do
        echo "build-musepack: applying $(basename "$p")"
        patch -d "$TREE" -p1 --batch --quiet --no-backup-if-mismatch -i "$p"
    done
    patches_sum > "$TREE/$MARK"
fi

# Source lists as in the tree's mpcenc/ and mpcdec/ Makefile.am (what Debian builds).
# Upstream's prototypes differ from its definitions only in pointer types.
CFLAGS="-O2 -s -static -mconsole -Wno-incompatible-pointer-types -Iinclude"
cd "$TREE"
echo "build-musepack: compiling mpcenc.exe"
$CC $CFLAGS -Ilibmpcenc -Ilibmpcpsy -DTRUE=1 -DFALSE=0 -o "$OUT/mpcenc.exe.tmp" \
    mpcenc/keyboard.c mpcenc/mpcenc.c mpcenc/pipeopen.c mpcenc/stderr.c \
    mpcenc/wave_in.c mpcenc/winmsg.c \
    common/crc32.c common/huffman-bcl.c common/fastmath.c common/tags.c \
    libmpcpsy/*.c libmpcenc/*.c -lwinmm -lm
echo "build-musepack: compiling mpcdec.exe"
$CC $CFLAGS -Ilibwavformat -o "$OUT/mpcdec.exe.tmp" \
    mpcdec/mpcdec.c libmpcdec/*.c common/crc32.c common/huffman-bcl.c \
    libwavformat/*.c -lm
# Renamed only once both built, so a failed build never looks cached.
for e in $EXES; do mv "$OUT/$e.tmp" "$OUT/$e"; done
echo "build-musepack: built $OUT/mpcenc.exe and mpcdec.exe"
