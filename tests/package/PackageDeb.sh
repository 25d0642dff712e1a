#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the Debian package from the build with cpack (into a scratch folder of the build) and checks it
# as a distribution would: the files it holds, its control fields (computed and named dependencies),
# lintian without an error, the desktop entry and AppStream description inside it valid, and the
# programs in it stripped and hardened.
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

for tool in dpkg dpkg-deb dpkg-shlibdeps lintian desktop-file-validate appstreamcli readelf; do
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
if [ ! -f "$deb" ]; then
    ls "$scratch" >&2
    echo "FAIL: cpack made no $(basename "$deb")" >&2
    exit 1
fi

# The files, as dpkg-deb lists them (./usr/...).
listing=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
expected="usr/bin/kaleidoweaver usr/bin/kaleidoweaver-cli
usr/share/applications/$app_id.desktop usr/share/metainfo/$app_id.metainfo.xml
usr/share/icons/hicolor/scalable/apps/kaleidoweaver.svg
usr/share/man/man1/kaleidoweaver.1.gz usr/share/man/man1/kaleidoweaver-cli.1.gz
usr/share/pkgconfig/kaleidoweaver-spi.pc
usr/include/kaleidoweaver/spi.h usr/include/kaleidoweaver/spi_memory.h usr/include/kaleidoweaver/spi_types.h
usr/share/doc/kaleidoweaver/copyright usr/share/doc/kaleidoweaver/changelog.Debian.gz
usr/share/doc/kaleidoweaver/README.md"
for size in 16 22 24 32 48 64 128 256; do
    expected="$expected usr/share/icons/hicolor/${size}x$size/apps/kaleidoweaver.png"
done
for plugin in $plugins; do
    expected="$expected usr/lib/kaleidoweaver/plugins/$plugin.spi"
done
for helper in $helpers; do
    expected="$expected usr/lib/kaleidoweaver/$helper"
done
for file in $expected; do
    printf '%s\n' "$listing" | grep -q -x -F "./$file" || fail "the package lacks /$file"
done
# The copyright file carries the licences: no licence file and no uncompressed manual page beside it.
unexpected=$(printf '%s\n' "$listing" | grep -E '/LICENSE|/man/.*\.[1-9]$')
[ -z "$unexpected" ] || fail "the package holds" $unexpected

# The control fields.
field() {
    dpkg-deb -f "$deb" "$1"
}
[ "$(field Package)" = kaleidoweaver ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version-1" ] || fail "Version is $(field Version)"
[ "$(field Section)" = graphics ] || fail "Section is $(field Section)"
[ "$(field Homepage)" = "$homepage" ] || fail "Homepage is $(field Homepage)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
# Computed from the programs and plug-ins, and the libraries the plug-ins open at their first picture.
for package in libc6 libqt6widgets6 libqt6gui6 libjpeg62-turbo libexif12 libspng0 libwebp7 libgif7 liblcms2-2 \
    libheif1 libjxl0.7 libtiff6 libavif15; do
    printf '%s\n' "$depends" | tr ',' '\n' | grep -q -E "^ *$package( |$)" || fail "Depends lacks $package: $depends"
done
recommends=$(field Recommends)
for alternative in "wine64 | wine" fonts-ipafont-gothic qt6-translations-l10n; do
    printf '%s\n' "$recommends" | tr ',' '\n' | grep -q -x -F " $alternative" ||
        printf '%s\n' "$recommends" | tr ',' '\n' | grep -q -x -F "$alternative" ||
        fail "Recommends lacks $alternative: $recommends"
done

# lintian: no error; warnings are printed for the reader.
lintian_out=$(lintian --allow-root --tag-display-limit 0 "$deb" 2>&1)
printf '%s\n' "$lintian_out"
if printf '%s\n' "$lintian_out" | grep -q '^E:'; then
    fail "lintian reports errors"
fi

# The package's own files: valid desktop entry and AppStream description, stripped and hardened programs.
root="$scratch/root"
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x"
out=$(desktop-file-validate "$root/usr/share/applications/$app_id.desktop" 2>&1)
if [ $? -ne 0 ] || printf '%s\n' "$out" | grep -q -E 'error:|warning:'; then
    printf '%s\n' "$out" >&2
    fail "desktop-file-validate on the packaged $app_id.desktop"
fi
out=$(appstreamcli validate --no-net --no-color "$root/usr/share/metainfo/$app_id.metainfo.xml" 2>&1)
if [ $? -ne 0 ] || printf '%s\n' "$out" | grep -q '^[[:space:]]*[EWI]:'; then
    printf '%s\n' "$out" >&2
    fail "appstreamcli validate on the packaged $app_id.metainfo.xml"
fi
for file in "$root/usr/bin/kaleidoweaver" "$root/usr/bin/kaleidoweaver-cli" "$root/usr/lib/kaleidoweaver/kaleidoweaver-plugin-helper" \
    "$root"/usr/lib/kaleidoweaver/plugins/*.spi; do
    [ -f "$file" ] || continue
    if readelf -S "$file" | grep -q -F '.symtab'; then
        fail "$(basename "$file") is not stripped"
    fi
done
if [ "$hardened" = 1 ]; then
    sh "$check_hardening" --program "$root/usr/bin/kaleidoweaver" "$root/usr/bin/kaleidoweaver-cli" \
        "$root/usr/lib/kaleidoweaver/kaleidoweaver-plugin-helper" \
        --library "$root"/usr/lib/kaleidoweaver/plugins/*.spi || fail "the packaged programs are not hardened"
fi
# The packaged command-line program runs from the extracted tree.
"$root/usr/bin/kaleidoweaver-cli" --version | grep -q -F "$version" ||
    fail "the packaged kaleidoweaver-cli --version does not say $version"

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "package $(basename "$deb"): all checks passed"
