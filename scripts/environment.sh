# Sourced by every script that builds, tests or starts the program, so that
# they behave alike from a login shell, cron, a container or `env -i`: what
# they need is set here, never taken on trust from the caller.

# Wine maps Windows file names to Unix ones through the locale: without a
# UTF-8 one, no name outside ASCII survives. A LANG that names UTF-8 counts
# only if that locale is installed; C.UTF-8 always is on Debian.
if [ "$(LC_ALL=${LC_ALL:-${LC_CTYPE:-${LANG:-C}}} locale charmap 2>/dev/null)" != "UTF-8" ]; then
    export LC_ALL=C.UTF-8
fi
unset LANGUAGE

# Wine and the desktop tests keep state under HOME.
if [ -z "${HOME:-}" ]; then
    HOME=$(getent passwd "$(id -u)" | cut -d: -f6)
    export HOME
fi

# What the builds and tests write must be readable by whoever runs them next.
umask 022
