#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the Debian packages from the build with cpack (into a scratch folder of the build) and checks them
# as a distribution would: the files each holds, their control fields (the dependencies computed from the
# libraries the programs link and the plug-ins open, whatever their names on this release), lintian
# without a tag, the desktop entry and AppStream description inside valid, the programs stripped and
# hardened, the Windows helpers stripped, and the pkg-config file naming the folders of wherever the tree is.
# Usage: PackageDeb.sh CPACK BUILD_DIR SCRATCH VERSION APP_ID HOMEPAGE "PLUGINS" "HELPERS" HARDENED(0|1) CHECK_HARDENING
set -u
cpack=$1
build=$2
scratch=$3
version=$4
app_id=$5
homepage=$6
plugins=$7
helpers=$8
hardened=$9
check_hardening=${10}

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

for tool in dpkg dpkg-deb dpkg-shlibdeps dpkg-architecture lintian desktop-file-validate appstreamcli readelf pkg-config; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (scripts/setup installs it)" >&2
        exit 77
    fi
done

rm -rf "$scratch"
mkdir -p "$scratch"
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log" >&2
    echo "FAIL: cpack -G DEB" >&2
    exit 1
fi
deb="$scratch/kaleidoweaver_${version}-1_$(dpkg --print-architecture).deb"
dev="$scratch/kaleidoweaver-dev_${version}-1_all.deb"
for package in "$deb" "$dev"; do
    if [ ! -f "$package" ]; then
        ls "$scratch" >&2
        echo "FAIL: cpack made no $(basename "$package")" >&2
        exit 1
    fi
done

# contents PACKAGE: its files, as dpkg-deb lists them (./usr/...), folders left out.
contents() {
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $NF }'
}
# holds PACKAGE FILE...: every FILE (without ./) is in PACKAGE.
holds() {
    package=$1
    shift
    listing=$(contents "$package")
    for file in "$@"; do
        printf '%s\n' "$listing" | grep -q -x -F "./$file" || fail "$(basename "$package") lacks /$file"
    done
}

# The program's package: everything but the plug-in interface.
expected="usr/bin/kaleidoweaver usr/bin/kaleidoweaver-cli
usr/share/applications/$app_id.desktop usr/share/metainfo/$app_id.metainfo.xml
usr/share/icons/hicolor/scalable/apps/kaleidoweaver.svg
usr/share/man/man1/kaleidoweaver.1.gz usr/share/man/man1/kaleidoweaver-cli.1.gz
usr/share/doc/kaleidoweaver/copyright usr/share/doc/kaleidoweaver/changelog.Debian.gz
usr/share/doc/kaleidoweaver/README.md
usr/share/bash-completion/completions/kaleidoweaver-cli usr/share/zsh/vendor-completions/_kaleidoweaver-cli"
for size in 16 22 24 32 48 64 128 256; do
    expected="$expected usr/share/icons/hicolor/${size}x$size/apps/kaleidoweaver.png"
done
for plugin in $plugins; do
    expected="$expected usr/lib/kaleidoweaver/plugins/$plugin.spi"
done
for helper in $helpers; do
    expected="$expected usr/libexec/kaleidoweaver/$helper"
done
# shellcheck disable=SC2086
holds "$deb" $expected
# The copyright file carries the licences: no licence file and no uncompressed manual page beside it; the
# interface is the -dev package's alone.
unexpected=$(contents "$deb" | grep -E '/LICENSE|/man/.*\.[1-9]$|^\./usr/include/|\.pc$')
[ -z "$unexpected" ] || fail "$(basename "$deb") holds" $unexpected

# The -dev package: the headers, the .pc, its own copyright and changelog (and lintian's overrides), nothing else.
dev_files="usr/include/kaleidoweaver/spi.h usr/include/kaleidoweaver/spi_memory.h usr/include/kaleidoweaver/spi_types.h
usr/share/pkgconfig/kaleidoweaver-spi.pc
usr/share/doc/kaleidoweaver-dev/copyright usr/share/doc/kaleidoweaver-dev/changelog.Debian.gz
usr/share/lintian/overrides/kaleidoweaver-dev"
# shellcheck disable=SC2086
holds "$dev" $dev_files
extra=$(contents "$dev" | sed 's|^\./||' | grep -v -x -F "$(printf '%s\n' $dev_files)")
[ -z "$extra" ] || fail "$(basename "$dev") holds" $extra

# The control fields.
field() {
    dpkg-deb -f "$1" "$2"
}
# has_relation FIELD_TEXT RELATION: the comma-separated FIELD_TEXT has RELATION ("a | b" or a package name,
# with or without a version).
has_relation() {
    printf '%s\n' "$1" | tr ',' '\n' | sed 's/^ *//; s/ *$//; s/ *([^)]*)//g' | grep -q -x -F "$2"
}
[ "$(field "$deb" Package)" = kaleidoweaver ] || fail "Package is $(field "$deb" Package)"
[ "$(field "$dev" Package)" = kaleidoweaver-dev ] || fail "Package is $(field "$dev" Package)"
for package in "$deb" "$dev"; do
    [ "$(field "$package" Version)" = "$version-1" ] || fail "$(basename "$package"): Version is $(field "$package" Version)"
    [ "$(field "$package" Homepage)" = "$homepage" ] || fail "$(basename "$package"): Homepage is $(field "$package" Homepage)"
    [ -n "$(field "$package" Maintainer)" ] || fail "$(basename "$package"): no Maintainer"
done
[ "$(field "$deb" Section)" = graphics ] || fail "Section is $(field "$deb" Section)"
[ "$(field "$dev" Section)" = devel ] || fail "the -dev Section is $(field "$dev" Section)"
[ "$(field "$dev" Architecture)" = all ] || fail "the -dev Architecture is $(field "$dev" Architecture)"
[ "$(field "$deb" Description | head -n 1)" != "$(field "$dev" Description | head -n 1)" ] ||
    fail "both packages have the summary $(field "$deb" Description | head -n 1)"

# Depends: the package of every library that a packaged program or plug-in links, and of every library a
# plug-in opens at its first picture or the core at its first use (shipped-plugins.txt and core-opens.txt: their
# sonames as this build found them), as this system names them; the Japanese font, since the window's texts are Japanese under the C locale.
root="$scratch/root"
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x"
depends=$(field "$deb" Depends)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
# package_of SONAME: the package that holds the library SONAME of this architecture.
package_of() {
    dpkg -S "*/$multiarch/$1" 2>/dev/null | sed -n '1s/[:,].*//p'
}
sonames="$(grep -v '^#' "$build/shipped-plugins.txt" | cut -s -d ' ' -f 2-) $(grep -v '^#' "$build/core-opens.txt")"
for file in "$root/usr/bin"/* "$root/usr/libexec/kaleidoweaver/kaleidoweaver-plugin-helper" "$root"/usr/lib/kaleidoweaver/plugins/*.spi; do
    sonames="$sonames $(readelf -d "$file" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
done
for soname in $(printf '%s\n' $sonames | sort -u); do
    package=$(package_of "$soname")
    if [ -z "$package" ]; then
        fail "no installed package holds $soname"
    elif ! printf '%s\n' "$depends" | tr ',|' '\n\n' | sed 's/ *(.*//; s/^ *//' | grep -q -x -F "$package"; then
        fail "Depends lacks $package (for $soname): $depends"
    fi
done
has_relation "$depends" "fonts-ipafont-gothic | fonts-japanese-gothic" || fail "Depends lacks the Japanese font: $depends"
# Qt's translations are recommended; Wine serves Windows plug-ins only, the 32-bit part the 32-bit ones.
[ "$(field "$deb" Recommends)" = qt6-translations-l10n ] || fail "Recommends is $(field "$deb" Recommends)"
suggests=$(field "$deb" Suggests)
for relation in "wine64 | wine" wine32; do
    has_relation "$suggests" "$relation" || fail "Suggests lacks $relation: $suggests"
done
has_relation "$(field "$dev" Recommends)" kaleidoweaver || fail "the -dev Recommends is $(field "$dev" Recommends)"

# lintian with every tag shown, pedantic ones too: none may be reported.
for package in "$deb" "$dev"; do
    lintian_out=$(lintian --allow-root --tag-display-limit 0 -EvIL +pedantic "$package" 2>&1)
    printf '%s\n' "$lintian_out"
    if printf '%s\n' "$lintian_out" | grep -q '^[EWIPX]:'; then
        fail "lintian reports tags for $(basename "$package")"
    fi
done

# The package's own files: valid desktop entry and AppStream description, stripped and hardened programs.
out=$(desktop-file-validate "$root/usr/share/applications/$app_id.desktop" 2>&1)
if [ $? -ne 0 ] || printf '%s\n' "$out" | grep -q -E 'error:|warning:'; then
    printf '%s\n' "$out" >&2
    fail "desktop-file-validate on the packaged $app_id.desktop"
fi
out=$(appstreamcli validate --no-net --no-color "$root/usr/share/metainfo/$app_id.metainfo.xml" 2>&1)
if [ $? -ne 0 ] || printf '%s\n' "$out" | appstream_findings | grep -q '^[[:space:]]*[EWI]:'; then
    printf '%s\n' "$out" >&2
    fail "appstreamcli validate on the packaged $app_id.metainfo.xml"
fi
for file in "$root/usr/bin/kaleidoweaver" "$root/usr/bin/kaleidoweaver-cli" \
    "$root/usr/libexec/kaleidoweaver/kaleidoweaver-plugin-helper" "$root"/usr/lib/kaleidoweaver/plugins/*.spi; do
    [ -f "$file" ] || continue
    if readelf -S "$file" | grep -q -F '.symtab'; then
        fail "$(basename "$file") is not stripped"
    fi
done
# A PE file's COFF header, after the "PE\0\0" at the offset that the word at 60 gives: the number of symbols is
# its word at 12 (0 once stripped).
coff_symbols() {
    pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
    od -An -tu4 -j$((pe + 16)) -N4 "$1" | tr -d ' '
}
for file in "$root"/usr/libexec/kaleidoweaver/*.exe; do
    [ -f "$file" ] || continue
    [ "$(coff_symbols "$file")" = 0 ] || fail "$(basename "$file") is not stripped ($(coff_symbols "$file") symbols)"
done
if [ "$hardened" = 1 ]; then
    sh "$check_hardening" --program "$root/usr/bin/kaleidoweaver" "$root/usr/bin/kaleidoweaver-cli" \
        "$root/usr/libexec/kaleidoweaver/kaleidoweaver-plugin-helper" \
        --library "$root"/usr/lib/kaleidoweaver/plugins/*.spi || fail "the packaged programs are not hardened"
fi
# The packaged command-line program runs from the extracted tree.
"$root/usr/bin/kaleidoweaver-cli" --version | grep -q -F "$version" ||
    fail "the packaged kaleidoweaver-cli --version does not say $version"

# The .pc names the folders of the tree it lies in, wherever that is (here the extracted one).
dpkg-deb -x "$dev" "$root" || fail "dpkg-deb -x $(basename "$dev")"
pc_variable() {
    dir=$(PKG_CONFIG_PATH="$root/usr/share/pkgconfig" pkg-config --variable="$1" kaleidoweaver-spi) && cd "$dir" && pwd -P
}
[ "$(pc_variable plugindir)" = "$(cd "$root/usr/lib/kaleidoweaver/plugins" && pwd -P)" ] ||
    fail "the packaged kaleidoweaver-spi.pc: plugindir is $(pc_variable plugindir)"
[ "$(pc_variable includedir)" = "$(cd "$root/usr/include" && pwd -P)" ] ||
    fail "the packaged kaleidoweaver-spi.pc: includedir is $(pc_variable includedir)"

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "packages $(basename "$deb") ($(stat -c %s "$deb") bytes), $(basename "$dev") ($(stat -c %s "$dev") bytes): all checks passed"
