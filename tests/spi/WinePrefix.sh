#!/bin/sh
# The Windows plug-in tests' own Wine prefix: "make" builds it afresh once per test run, with a Susie
# plug-in folder named in its registry that holds one plug-in (SUSIE_FOLDER and PLUGIN, optional); "end"
# ends its server afterwards. Without Wine both do nothing (the tests then skip and say why); with Wine, a
# prefix that cannot be made fails loudly.
# usage: WinePrefix.sh PREFIX make|end [SUSIE_FOLDER PLUGIN]
set -eu
prefix=$1
action=$2
susie=${3:-}
plugin=${4:-}
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

first_program() {
    for candidate in "$@"; do
        case $candidate in
        /*) [ -x "$candidate" ] && { echo "$candidate"; return; } ;;
        *) command -v "$candidate" 2>/dev/null && return ;;
        esac
    done
    true
}
loader=$(first_program wine64 /usr/lib/wine/wine64 wine)
server=$(first_program wineserver /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver)

if [ -z "$loader" ]; then
    echo "Wine is not installed: the Windows plug-in tests skip"
    exit 0
fi
case $action in
make)
    [ -n "$server" ] && "$server" -k 2>/dev/null || true
    rm -rf "$prefix"
    "$loader" wineboot --init >/dev/null 2>&1 || true
    [ -n "$server" ] && "$server" -w || true
    if [ ! -f "$prefix/system.reg" ] || [ ! -f "$prefix/user.reg" ]; then
        echo "Wine is installed but could not make the prefix $prefix" >&2
        exit 1
    fi
    if [ -n "$susie" ] && [ -f "$plugin" ]; then
        rm -rf "$susie"
        mkdir -p "$susie"
        cp "$plugin" "$susie/"
        # The folder as Wine names it (drive Z: is the root), its backslashes doubled as the registry
        # file writes them; the server has ended, so the file is not rewritten under us.
        windows=$(printf 'Z:%s' "$susie" | sed 's#/#\\\\#g')
        printf '\n[Software\\\\Takechin\\\\Susie\\\\Plug-in] 1700000000\n"Path"="%s"\n' "$windows" >>"$prefix/user.reg"
    fi
    # One server for the whole run (it stays ten minutes after its last client; "end" ends it): a server that
    # ends seconds after its last client could be ending just as the next test's helper connects to it.
    [ -n "$server" ] && "$server" -p600 </dev/null >/dev/null 2>&1 || true
    ;;
end)
    [ -n "$server" ] && "$server" -k 2>/dev/null || true
    ;;
esac
