#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a scratch prefix and checks what a distribution would look at: every file
# in its place, the desktop entry and the AppStream description valid, no RUNPATH/RPATH in the
# programs, their hardening (PIE, RELRO, immediate binding) when the build added it, manual pages
# that render without a warning, the installed window program pointing its About box at the project's
# address, and the plug-in interface usable through its pkg-config file: a small plug-in is compiled
# against the installed headers with the flags pkg-config gives.
# Usage: InstallTree.sh CMAKE BUILD_DIR PREFIX APP_ID GUI(0|1) ABOUT_ADDRESS HARDENED(0|1) C_COMPILER
set -u
cmake=$1
build=$2
prefix=$3
app_id=$4
gui=$5
about=$6
hardened=$7
cc=$8
here=$(dirname "$0")

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# appstream_findings: appstreamcli's findings read from standard input, less the one that only says that
# AppStream before 1.0 (Debian 12) does not know the developer element, which 1.0 asks for instead of
# developer_name.
appstream_findings() {
    grep -v -E '^[[:space:]]*I: [^ ]+ unknown-tag developer$'
}

for tool in desktop-file-validate appstreamcli readelf strings man pkg-config; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (scripts/setup installs it)" >&2
        exit 77
    fi
done

rm -rf "$prefix" "$prefix.moved"
if ! "$cmake" --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1; then
    cat "$prefix.log" >&2
    echo "FAIL: cmake --install" >&2
    exit 1
fi

programs="kaleidoweaver-cli"
pages="kaleidoweaver-cli"
expected="bin/kaleidoweaver-cli share/man/man1/kaleidoweaver-cli.1
share/doc/kaleidoweaver/README.md share/doc/kaleidoweaver/LICENSE
include/kaleidoweaver/spi.h include/kaleidoweaver/spi_memory.h include/kaleidoweaver/spi_types.h
share/pkgconfig/kaleidoweaver-spi.pc
share/bash-completion/completions/kaleidoweaver-cli share/zsh/vendor-completions/_kaleidoweaver-cli
libexec/kaleidoweaver/kaleidoweaver-plugin-helper"
if [ "$gui" = 1 ]; then
    programs="$programs kaleidoweaver"
    pages="$pages kaleidoweaver"
    expected="$expected bin/kaleidoweaver share/man/man1/kaleidoweaver.1
share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml
share/icons/hicolor/scalable/apps/kaleidoweaver.svg"
    for size in 16 22 24 32 48 64 128 256; do
        expected="$expected share/icons/hicolor/${size}x$size/apps/kaleidoweaver.png"
    done
fi

for file in $expected; do
    [ -f "$prefix/$file" ] || fail "missing $file"
done
# Nothing but the programs in bin/.
for file in "$prefix"/bin/*; do
    case " $programs " in
    *" $(basename "$file") "*) ;;
    *) fail "unexpected file in bin/: $(basename "$file")" ;;
    esac
done

# A PNG's width and height are the big-endian words at bytes 16 and 20.
png_size() {
    od -An -tu1 -j16 -N8 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 "x" $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }'
}
if [ "$gui" = 1 ]; then
    for size in 16 22 24 32 48 64 128 256; do
        icon="$prefix/share/icons/hicolor/${size}x$size/apps/kaleidoweaver.png"
        [ -f "$icon" ] || continue
        got=$(png_size "$icon")
        [ "$got" = "${size}x$size" ] || fail "icon ${size}x$size is $got"
        # From 22 pixels up the icons are rendered from the SVG in full colour with transparency
        # (PNG colour type 6); the hand-drawn 16 pixel one has a palette.
        colour_type=$(od -An -tu1 -j25 -N1 "$icon" | tr -d ' ')
        if [ "$size" -gt 16 ] && [ "$colour_type" != 6 ]; then
            fail "icon ${size}x$size is not in full colour (PNG colour type $colour_type)"
        fi
    done

    desktop="$prefix/share/applications/$app_id.desktop"
    if [ -f "$desktop" ]; then
        # Errors and warnings fail; hints are allowed.
        out=$(desktop-file-validate "$desktop" 2>&1)
        status=$?
        if [ $status -ne 0 ] || printf '%s\n' "$out" | grep -q -E 'error:|warning:'; then
            printf '%s\n' "$out" >&2
            fail "desktop-file-validate $app_id.desktop"
        fi
    fi
    metainfo="$prefix/share/metainfo/$app_id.metainfo.xml"
    if [ -f "$metainfo" ]; then
        # Errors, warnings and infos fail; pedantic hints are allowed.
        out=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1)
        status=$?
        if [ $status -ne 0 ] || printf '%s\n' "$out" | appstream_findings | grep -q '^[[:space:]]*[EWI]:'; then
            printf '%s\n' "$out" >&2
            fail "appstreamcli validate $app_id.metainfo.xml"
        fi
        # The whole tree: the launchable desktop entry is there and agrees with the description.
        out=$(appstreamcli validate-tree --no-net --no-color "$prefix" 2>&1)
        status=$?
        if [ $status -ne 0 ] || printf '%s\n' "$out" | appstream_findings | grep -q '^[[:space:]]*[EWI]:'; then
            printf '%s\n' "$out" >&2
            fail "appstreamcli validate-tree"
        fi
    fi

    # The address is a UTF-16 string literal in the program: the project's web address.
    if ! strings -e l "$prefix/bin/kaleidoweaver" | grep -q -x -F "$about"; then
        fail "installed kaleidoweaver does not carry the About address $about"
    fi
fi

for program in $programs; do
    [ -f "$prefix/bin/$program" ] || continue
    if readelf -d "$prefix/bin/$program" | grep -E -q 'RUNPATH|RPATH'; then
        readelf -d "$prefix/bin/$program" | grep -E 'RUNPATH|RPATH' >&2
        fail "$program has a RUNPATH/RPATH"
    fi
done
if [ "$hardened" = 1 ]; then
    # shellcheck disable=SC2046
    sh "$here/CheckHardening.sh" --program $(for program in $programs; do echo "$prefix/bin/$program"; done) \
        "$prefix/libexec/kaleidoweaver/kaleidoweaver-plugin-helper" \
        --library "$prefix"/lib/kaleidoweaver/plugins/*.spi || fail "installed programs are not hardened"
fi

# The interface headers are under the MIT licence, which their first line says.
for header in spi.h spi_memory.h spi_types.h; do
    file="$prefix/include/kaleidoweaver/$header"
    [ -f "$file" ] || continue
    [ "$(head -n 1 "$file")" = "// SPDX-License-Identifier: MIT" ] || fail "$header does not start with the MIT licence"
done
# A plug-in of one's own, built against the installed tree with the flags of its pkg-config file.
export PKG_CONFIG_PATH="$prefix/share/pkgconfig"
if [ -f "$PKG_CONFIG_PATH/kaleidoweaver-spi.pc" ]; then
    # The .pc names its folders relative to its own: they are this tree's, wherever it lies.
    real() {
        (cd "$1" 2>/dev/null && pwd -P)
    }
    plugindir=$(pkg-config --variable=plugindir kaleidoweaver-spi)
    [ -n "$(real "$plugindir")" ] && [ "$(real "$plugindir")" = "$(real "$prefix/lib/kaleidoweaver/plugins")" ] ||
        fail "kaleidoweaver-spi.pc: plugindir is $plugindir"
    cflags=$(pkg-config --cflags kaleidoweaver-spi) || fail "pkg-config --cflags kaleidoweaver-spi"
    include=${cflags#-I}
    include=${include%% *}
    [ "$(real "$include")" = "$(real "$prefix/include")" ] ||
        fail "kaleidoweaver-spi.pc: Cflags '$cflags' do not name $prefix/include"
    # ... also from a copy of the tree moved elsewhere.
    mv "$prefix" "$prefix.moved"
    moved=$(PKG_CONFIG_PATH="$prefix.moved/share/pkgconfig" pkg-config --variable=plugindir kaleidoweaver-spi)
    [ "$(real "$moved")" = "$(real "$prefix.moved/lib/kaleidoweaver/plugins")" ] ||
        fail "kaleidoweaver-spi.pc of a moved tree: plugindir is $moved"
    mv "$prefix.moved" "$prefix"
    cat >"$prefix.plugin.c" <<'SOURCE'
#include <kaleidoweaver/spi.h>
#include <string.h>

int GetPluginInfo(int index, char* buffer, int buffer_length)
{
    static const char* const info[] = {"00IN", "A plug-in built against the installed interface", "*.none", "None"};
    if (index < 0 || index > 3 || buffer_length <= 0) {
        return 0;
    }
    kw_spi_handle block = kw_spi_alloc(16);
    if (block == NULL || !kw_spi_is_block(block)) {
        return 0;
    }
    kw_spi_free(block);
    strncpy(buffer, info[index], (size_t)buffer_length - 1);
    buffer[buffer_length - 1] = 0;
    return (int)strlen(buffer);
}
SOURCE
    # The flags are split into words on purpose.
    # shellcheck disable=SC2086
    if ! out=$("$cc" -std=c99 -Wall -Werror -shared -fPIC $cflags -o "$prefix.plugin.spi" "$prefix.plugin.c" 2>&1); then
        printf '%s\n' "$out" >&2
        fail "a plug-in does not compile against the installed interface with pkg-config's flags"
    fi
    rm -f "$prefix.plugin.c" "$prefix.plugin.spi"
fi

version=""
if [ -f "$prefix/bin/kaleidoweaver-cli" ]; then
    version=$("$prefix/bin/kaleidoweaver-cli" --version 2>&1) || fail "installed kaleidoweaver-cli --version: $version"
    version=${version#kaleidoweaver-cli }
fi

for page in $pages; do
    file="$prefix/share/man/man1/$page.1"
    [ -f "$file" ] || continue
    # man-db's own check: groff warnings (-ww) go to standard error, the exit status stays 0.
    if ! warnings=$(MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$file" 2>&1 >/dev/null) ||
        [ -n "$warnings" ]; then
        printf '%s\n' "$warnings" >&2
        fail "man page $page.1 renders with warnings"
    fi
    MANWIDTH=80 man -l "$file" 2>/dev/null | grep -q "$page" || fail "man page $page.1 renders empty"
    # The page's header names the version the program reports.
    if [ -n "$version" ] && ! grep -q -F ".TH $(echo "$page" | tr a-z A-Z) 1 \"\" \"Kaleidoweaver $version\"" "$file"; then
        fail "man page $page.1 does not carry version $version"
    fi
done

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "install tree in $prefix: all checks passed"
