#!/bin/sh
# Cross-builds the libraries Quorvane links, from Debian's source packages,
# as static libraries with their headers in build/libs/ARCH/{include,lib}:
# TagLib (libtag.a), libsoxr (libsoxr.a), SQLite (libsqlite3.a) and the
# MusePack decoder library (libmpcdec.a).
# Usage: build-libs.sh [ARCH...]   (x86_64, i686; default both)
# With the compilers of cmake/mingw-ARCH.cmake, so that the libraries share
# the program's thread model. apt-get source applies Debian's patches; the
# MusePack tarball is upstream's (Debian serves no patch tarball for it).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=$ROOT/build/libs
SRC=$OUT/src
WORK=$OUT/work
SELF=$ROOT/scripts/build-libs.sh
SHARED=$ROOT/scripts/debian-source.sh
# Ours, on top of Debian's: scripts/patches/<source package>/*.patch.
PATCHES=$ROOT/scripts/patches
JOBS=3 # the machine's cores are shared

# The upstream versions built and tested; another one fails the build until
# it has been tried and the pin moved.
PINS="taglib=1.13 libsoxr=0.1.3 sqlite3=3.40.1 libmpc=0.1~r495"
LIBS="libtag.a libsoxr.a libsqlite3.a libmpcdec.a"

# Shrink it (for size, not speed: the ledger writes a row a file), leave out
# what an embedded database never uses (none of these touches the parser, so
# the amalgamation takes them as it is), and change no SQL result: the native
# build tests against Debian's own libsqlite3. Its reads and writes go by the
# file pointer, not by an OVERLAPPED: under Wine each of those is a round
# trip to its server, beside the next tool's start.
SQLITE_OPTIONS="-Os -DSQLITE_THREADSAFE=1 -DSQLITE_DEFAULT_MEMSTATUS=0 -DSQLITE_WIN32_NO_OVERLAPPED
    -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_OMIT_DEPRECATED -DSQLITE_OMIT_SHARED_CACHE
    -DSQLITE_OMIT_DECLTYPE -DSQLITE_OMIT_JSON -DSQLITE_OMIT_PROGRESS_CALLBACK -DSQLITE_OMIT_UTF16
    -DSQLITE_OMIT_TRACE -DSQLITE_OMIT_COMPLETE -DSQLITE_OMIT_GET_TABLE -DSQLITE_OMIT_AUTHORIZATION
    -DSQLITE_OMIT_TCL_VARIABLE -DSQLITE_OMIT_INCRBLOB"
# Per-function sections, as the program's own code: --gc-sections drops the rest.
SECTIONS="-ffunction-sections -fdata-sections"

ARCHES=${*:-x86_64 i686}
for arch in $ARCHES; do
    case $arch in
        x86_64 | i686) ;;
        *) echo "usage: build-libs.sh [x86_64] [i686]" >&2; exit 2 ;;
    esac
done

# Up to date when the four libraries exist and neither these scripts, the
# toolchain file nor the sources are newer (the build trees are not looked
# at: they change while building).
stale() { find "$SELF" "$SHARED" "$PATCHES/taglib" "$ROOT/cmake/mingw-$2.cmake" "$SRC" -newer "$1" 2>/dev/null | head -n 1; }
fresh() {
    for lib in $LIBS; do
        [ -s "$OUT/$1/lib/$lib" ] && [ -z "$(stale "$OUT/$1/lib/$lib" "$1")" ] || return 1
    done
}
todo=""
for arch in $ARCHES; do
    fresh "$arch" || todo="$todo $arch"
done
if [ -z "$todo" ]; then
    echo "build-libs: the $(echo $ARCHES | sed 's/ / and /g') libraries in build/libs are up to date"
    exit 0
fi

. "$SHARED"
packages="dpkg-dev patch cmake make gcc tcl libutfcpp-dev"
for arch in $todo; do
    deb=$(echo "$arch" | tr _ -)
    packages="$packages gcc-mingw-w64-$deb-posix g++-mingw-w64-$deb-posix mingw-w64-$deb-dev"
done
need_packages $packages

# upstream_version DIR PACKAGE: from the name of its tarball in DIR.
upstream_version() {
    for f in "$1/$2"_*.orig.tar.*; do
        [ -e "$f" ] || continue
        v=${f##*/"$2"_}
        echo "${v%.orig.tar.*}"
        return
    done
}
# The trees record which of our patches they carry, by content, so that one
# unpacked without them (or with older ones) is never built as it is.
MARK=.quorvane-patches
patches_sum() { cat "$PATCHES"/taglib/*.patch | sha256sum | cut -d' ' -f1; }
pinned() {
    for pin in $PINS; do
        [ "$(upstream_version "$1" "${pin%%=*}")" = "${pin#*=}" ] || return 1
    done
    [ "$(cat "$1/taglib-$(ver taglib)/$MARK" 2>/dev/null)" = "$(patches_sum)" ]
}
ver() { for pin in $PINS; do [ "${pin%%=*}" != "$1" ] || echo "${pin#*=}"; done; }

# Fetched and unpacked beside, and moved into place whole, so that an
# interrupted fetch or unpack is fetched again rather than built.
if ! pinned "$SRC"; then
    echo "build-libs: fetching the sources"
    rm -rf "$SRC.tmp"
    mkdir -p "$SRC.tmp"
    log=$OUT/fetch.log
    { fetch_source "$SRC.tmp" taglib libsoxr sqlite3 &&
      fetch_source "$SRC.tmp" --tar-only musepack-tools
    } >"$log" 2>&1 || { tail -n 30 "$log" >&2; exit 1; }
    for pin in $PINS; do
        got=$(upstream_version "$SRC.tmp" "${pin%%=*}")
        if [ "$got" != "${pin#*=}" ]; then
            echo "build-libs: Debian serves ${pin%%=*} ${got:-(nothing)}, but this script builds ${pin#*=};" \
                 "build and test the new one, then move the pin in scripts/build-libs.sh" >&2
            exit 1
        fi
    done
    tar -xf "$(ls "$SRC.tmp"/libmpc_*.orig.tar.*)" -C "$SRC.tmp"
    # TagLib's headers take in <iostream>, whose static set-up brings the
    # whole of iostreams and locales into the program and runs at its start.
    for p in "$PATCHES"/taglib/*.patch; do
        patch -d "$SRC.tmp/taglib-$(ver taglib)" -p1 --batch --quiet --no-backup-if-mismatch -i "$p" >>"$log" 2>&1 ||
            { tail -n 30 "$log" >&2; exit 1; }
    done
    patches_sum > "$SRC.tmp/taglib-$(ver taglib)/$MARK"
    rm -rf "$SRC"
    mv "$SRC.tmp" "$SRC"
fi
TAGLIB=$SRC/taglib-$(ver taglib)
SOXR=$SRC/libsoxr-$(ver libsoxr)
SQLITE=$SRC/sqlite3-$(ver sqlite3)
MPC=$SRC/musepack_src_$(ver libmpc | sed 's/.*~//')

# step LOG COMMAND...: quiet unless it fails; then the log's end says why.
step() {
    log=$1
    shift
    "$@" >"$log" 2>&1 || { tail -n 30 "$log" >&2; exit 1; }
}
started=0
begin() { started=$(date +%s); }
done_in() { echo "build-libs: $1 built in $(($(date +%s) - started)) s"; }

# SQLite's tree is the canonical one; its amalgamation (one sqlite3.c) is
# the same for both arches. Made out of the tree, which stays as fetched.
AMALG=$WORK/sqlite-amalgamation
if [ ! -s "$AMALG/sqlite3.c" ] || [ -n "$(find "$SELF" "$SQLITE" -newer "$AMALG/sqlite3.c" | head -n 1)" ]; then
    begin
    rm -rf "$AMALG" "$AMALG.tmp"
    mkdir -p "$AMALG.tmp"
    amalgamate() (cd "$AMALG.tmp" && "$SQLITE/configure" --disable-tcl && make sqlite3.c)
    step "$WORK/sqlite-amalgamation.log" amalgamate
    mv "$AMALG.tmp" "$AMALG"
    done_in "the SQLite amalgamation"
fi

cmake_lib() { # NAME SOURCE BUILD-TYPE OPTION...: configure, build and install into $stage
    name=$1 source=$2 type=$3
    shift 3
    build_one() {
        cmake -S "$source" -B "$dir/$name" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-$arch.cmake" \
            -DCMAKE_BUILD_TYPE="$type" -DCMAKE_INSTALL_PREFIX="$stage" -DBUILD_SHARED_LIBS=OFF "$@" &&
        cmake --build "$dir/$name" --parallel "$JOBS" &&
        cmake --install "$dir/$name"
    }
    step "$dir/$name.log" build_one "$@"
}

for arch in $todo; do
    CC=$arch-w64-mingw32-gcc-posix
    AR=$arch-w64-mingw32-ar
    # A clean tree each time: a cache made from other sources stops CMake.
    dir=$WORK/$arch
    stage=$dir/stage
    rm -rf "$dir"
    mkdir -p "$stage/include" "$stage/lib"

    # TagLib's speed hardly matters, its size does. Its tests' switch is
    # BUILD_TESTING; Debian's patch takes utf8cpp from libutfcpp-dev.
    begin
    cmake_lib taglib "$TAGLIB" MinSizeRel -DWITH_ZLIB=OFF -DBUILD_TESTING=OFF \
        -DBUILD_EXAMPLES=OFF -DBUILD_BINDINGS=OFF -DCMAKE_CXX_FLAGS="-I/usr/include/utf8cpp $SECTIONS"
    done_in "$arch TagLib"

    # Without the AVX engine (WITH_CR64S): GCC's AVX code on Win64 can spill
    # to misaligned stack slots. The 32-bit engines stay, SSE and plain: the
    # program asks for 20 bits, which they give; the double-precision and
    # variable-rate engines, whose tables are most of the library, go (the
    # engines are named one by one: its CMake forces the variable-rate one
    # on unless it sees the others set).
    begin
    cmake_lib soxr "$SOXR" Release -DWITH_OPENMP=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
        -DWITH_LSR_BINDINGS=OFF -DWITH_CR32=ON -DWITH_CR32S=ON -DWITH_CR64S=OFF -DWITH_CR64=OFF -DWITH_VR32=OFF -DWITH_DEV_TRACE=OFF \
        -DCMAKE_C_FLAGS="$SECTIONS"
    # Its CMake leaves an engine out when its compiler test fails.
    if ! $AR t "$stage/lib/libsoxr.a" | grep -q '^cr32s\.'; then
        echo "build-libs: $arch libsoxr was built without its SSE engine (see $dir/soxr.log)" >&2
        exit 1
    fi
    done_in "$arch libsoxr"

    begin
    sqlite() {
        $CC $SQLITE_OPTIONS $SECTIONS -c "$AMALG/sqlite3.c" -o "$dir/sqlite3.o" &&
        $AR rcs "$stage/lib/libsqlite3.a" "$dir/sqlite3.o" &&
        cp "$AMALG/sqlite3.h" "$stage/include/"
    }
    step "$dir/sqlite.log" sqlite
    done_in "$arch SQLite"

    # The library's sources as in its Makefile.am, but huffman-bcl.c: that
    # one makes the encoder's code tables, and nothing here calls it.
    begin
    mpcdec() {
        mkdir -p "$dir/mpcdec" &&
        for c in "$MPC"/libmpcdec/*.c "$MPC/common/crc32.c"; do
            $CC -O2 $SECTIONS -I"$MPC/include" -c "$c" -o "$dir/mpcdec/$(basename "$c" .c).o" || return 1
        done &&
        $AR rcs "$stage/lib/libmpcdec.a" "$dir"/mpcdec/*.o &&
        cp -R "$MPC/include/mpc" "$stage/include/"
    }
    step "$dir/mpcdec.log" mpcdec
    done_in "$arch libmpcdec"

    # Only headers and libraries: the .pc files and scripts name the stage.
    find "$stage" -mindepth 1 -maxdepth 1 ! -name include ! -name lib -exec rm -rf {} +
    rm -rf "$stage/lib/pkgconfig"
    rm -rf "$OUT/$arch"
    mv "$stage" "$OUT/$arch"
done
echo "build-libs: built the$(echo $todo | sed 's/ / and /g; s/^/ /') libraries in build/libs"
