# Sourced by the scripts that start Wine. Wine maps Windows file names to
# Unix ones through the locale: without a UTF-8 one, no name outside ASCII
# survives. C.UTF-8 is always there on Debian.
case "${LC_ALL:-${LC_CTYPE:-${LANG:-}}}" in
    *[Uu][Tt][Ff]-8* | *[Uu][Tt][Ff]8*) ;;
    *) export LC_ALL=C.UTF-8 ;;
esac
