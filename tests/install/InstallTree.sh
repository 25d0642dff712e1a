#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a scratch prefix and checks what a distribution would look at: every file
# in its place, the desktop entry and the AppStream description valid, no RUNPATH/RPATH in the
# programs, manual pages that render without a warning, and the installed window program pointing
# its About box at the installed documentation.
# Usage: InstallTree.sh CMAKE BUILD_DIR PREFIX APP_ID GUI(0|1) ABOUT_ADDRESS
set -u
cmake=$1
build=$2
prefix=$3
app_id=$4
gui=$5
about=$6

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

for tool in desktop-file-validate appstreamcli readelf strings man; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (scripts/setup installs it)" >&2
        exit 77
    fi
done

rm -rf "$prefix"
if ! "$cmake" --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1; then
    cat "$prefix.log" >&2
    echo "FAIL: cmake --install" >&2
    exit 1
fi

programs="kaleidoweaver-cli"
pages="kaleidoweaver-cli"
expected="bin/kaleidoweaver-cli share/man/man1/kaleidoweaver-cli.1
share/doc/kaleidoweaver/README.md share/doc/kaleidoweaver/LICENSE"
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
        if [ $status -ne 0 ] || printf '%s\n' "$out" | grep -q '^[[:space:]]*[EWI]:'; then
            printf '%s\n' "$out" >&2
            fail "appstreamcli validate $app_id.metainfo.xml"
        fi
        # The whole tree: the launchable desktop entry is there and agrees with the description.
        out=$(appstreamcli validate-tree --no-net --no-color "$prefix" 2>&1)
        status=$?
        if [ $status -ne 0 ] || printf '%s\n' "$out" | grep -q '^[[:space:]]*[EWI]:'; then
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
