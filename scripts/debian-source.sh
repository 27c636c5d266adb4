# Sourced by the scripts that build outside tools from Debian's source
# packages (build-musepack.sh, build-lossless.sh, build-libs.sh).

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

# need_packages PKG...: apt-get runs only when one is missing, so that a
# cached build stays quick and works offline.
need_packages() {
    _missing=""
    for _p in "$@"; do
        dpkg-query -W -f='${Status}' "$_p" 2>/dev/null | grep -q "install ok installed" ||
            _missing="$_missing $_p"
    done
    [ -n "$_missing" ] || return 0
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $_missing
}

# fetch_source DIR [OPTION...] PACKAGE...: apt-get source in DIR. A fresh
# machine has no deb-src entry; the one added names the archive (and key)
# that already serves this release, so no other host or key is trusted.
fetch_source() {
    _dir=$1
    shift
    . /etc/os-release
    _stanza=$(awk -v s="$VERSION_CODENAME" 'BEGIN { RS = ""; FS = "\n" }
        $0 ~ /(^|\n)Types:([^\n]* )?deb( |\n|$)/ &&
        $0 ~ ("(^|\n)Suites:([^\n]* )?" s "( |\n|$)") { print; exit }' \
        /etc/apt/sources.list.d/*.sources 2>/dev/null)
    _uris=$(printf '%s\n' "$_stanza" | sed -n 's/^URIs: *//p')
    [ -n "$_uris" ] || { echo "no deb822 entry for $VERSION_CODENAME in /etc/apt/sources.list.d" >&2; return 1; }
    _entry=$(printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\n%s\n' \
        "$_uris" "$VERSION_CODENAME" "$(printf '%s\n' "$_stanza" | grep '^Signed-By:' || true)")
    _list=/etc/apt/sources.list.d/quorvane-src.sources
    if [ "$(cat "$_list" 2>/dev/null)" != "$_entry" ]; then
        printf '%s\n' "$_entry" | $SUDO tee "$_list" >/dev/null
        $SUDO apt-get update -qq
    else
        # The entry may predate the last update of the lists (or they were cleaned).
        for _p in "$@"; do
            case $_p in -*) continue ;; esac
            if [ -z "$(apt-cache showsrc "$_p" 2>/dev/null)" ]; then
                $SUDO apt-get update -qq
                break
            fi
        done
    fi
    (cd "$_dir" && apt-get -q -o APT::Sandbox::User=root source "$@")
}
